/*
 * Keeps the ordered list of shown contexts, whose back is the one on top, and decides which of
 * them gets the focus. It also turns controller input into keys, switches between mouse and
 * navigation mode, and walks the element tree in tab order. The free functions that touch ui_state
 * take ui_mutex through UiLock or ToolkitLock, while the UiState methods take neither and expect
 * it held. update_input_mode has to run before update_focus, which reads the input_mode_changed it
 * leaves behind.
 */
#include "plixoui/ui_state.h"

#include "input/bindings.h"
#include "input/sdl_events.h"
#include "plixoui/menu_controller.h"
#include "plixoui/rml_render_interface_vaelo.h"
#include "plixoui/ui_context.h"
#include "ui_internal.h"
#include "ui_toolkit/element_document.h"
#include "ui_toolkit/system_interface_sdl.h"

#include <SDL.h>

#include <algorithm>

namespace plixoui {

using detail::controller_binding_matches;
using detail::UiLock;

std::unique_ptr<UiState> ui_state;
// Recursive, so a thread already inside a UiLock or ToolkitLock can call functions that lock
// again; the depth count in enter_ui_lock builds on this.
std::recursive_mutex ui_mutex;

// An open context holds its own mutex, so it is closed before the wait for ui_mutex and opened
// again under it. That keeps the order ui_mutex first, context second; waiting with the context
// still open could deadlock against a thread that takes them in that order. The destructor
// releases only ui_mutex, so the context is left open for the caller.
ToolkitLock::ToolkitLock() {
    const ContextId open = close_current_context();
    detail::enter_ui_lock();
    if (open != kNoContext) {
        open_context(open);
    }
}

ToolkitLock::~ToolkitLock() {
    detail::leave_ui_lock();
}

UiState::UiState() = default;
UiState::~UiState() = default;

Rml::ElementDocument* load_document(const std::filesystem::path& path) {
    UiLock lock;
    // Callers must expect null: there is no toolkit context to own a document before start-up or
    // after shutdown.
    if (!ui_state || !ui_state->toolkit_context) {
        return nullptr;
    }
    return ui_state->toolkit_context->LoadDocument(path.string());
}

Rml::ElementDocument* create_empty_document() {
    UiLock lock;
    if (!ui_state || !ui_state->toolkit_context) {
        return nullptr;
    }
    return ui_state->toolkit_context->CreateDocument("body");
}

// Shown contexts.

void UiState::add_shown_context(ContextId id) {
    const bool already = std::any_of(shown_contexts.begin(), shown_contexts.end(),
                                     [id](const ShownContext& shown) { return shown.context_id == id; });
    if (already) {
        // The modal box would hold ui_mutex while it waits for the player.
        detail::report_error_outside_ui_lock("Attemped to show the same context twice");
    }
    Rml::ElementDocument* document = get_context_document(id);
    const ContextId prompt = detail::prompt_context_id();
    const auto prompt_shown = std::find_if(shown_contexts.begin(), shown_contexts.end(),
                                           [prompt](const ShownContext& shown) { return shown.context_id == prompt; });
    if (id != prompt && prompt_shown != shown_contexts.end()) {
        // The prompt stays on top and keeps the focus: the player answers it before anything
        // shown under it.
        Rml::ElementDocument* prompt_document = prompt_shown->document;
        // With [A, prompt] shown, adding B gives [A, B, prompt]. The true sets focus_when_on_top,
        // so remove_shown_context can give B the focus it is denied now. The insertion invalidates
        // prompt_shown, which is why the prompt's document was read before it.
        shown_contexts.insert(prompt_shown, {id, document, true});
        document->Show(Rml::ModalFlag::None, Rml::FocusFlag::None);
        prompt_document->PullToFront();
        return;
    }
    shown_contexts.push_back({id, document});
    focus_shown(id, document);
}

void UiState::remove_shown_context(ContextId id) {
    const auto removed =
        std::erase_if(shown_contexts, [id](const ShownContext& shown) { return shown.context_id == id; });
    if (removed == 0) {
        detail::report_error_outside_ui_lock("Attemped to hide a context that isn't shown");
    }
    get_context_document(id)->Hide();
    // A context shown under the prompt takes the focus as it comes on top.
    if (!shown_contexts.empty() && shown_contexts.back().focus_when_on_top) {
        // Cleared first, so the postponed focus is given once. From [B, C, prompt] with both B and
        // C marked, removing the prompt focuses C, and removing C then focuses B. An entry without
        // the mark gets no new focus here.
        shown_contexts.back().focus_when_on_top = false;
        focus_shown(shown_contexts.back().context_id, shown_contexts.back().document);
    }
}

void UiState::focus_shown(ContextId id, Rml::ElementDocument* document) {
    document->PullToFront();
    document->Show(Rml::ModalFlag::None, Rml::FocusFlag::Auto);
    // Runs after Show, so the context's own autofocus element wins over whatever FocusFlag::Auto
    // picked; without one, the toolkit's choice stands.
    if (Element* autofocus = get_context_autofocus_element(id)) {
        autofocus->focus();
    }
}

namespace {

// Changes use ToolkitLock because they may be asked for while the caller has a context open, and
// they look up context data themselves. Without a ui_state the change is silently dropped.
template <typename Change> void change_shown_contexts(Change change) {
    const ToolkitLock lock;
    if (ui_state) {
        change(*ui_state);
    }
}

// Answers false when there is no ui_state, so callers need no check of their own.
template <typename Query> bool query_shown_contexts(Query query) {
    UiLock lock;
    return ui_state && query(*ui_state);
}

bool any_shown_context(const UiState& state, bool (*flag)(ContextId)) {
    return std::any_of(state.shown_contexts.begin(), state.shown_contexts.end(),
                       [flag](const ShownContext& shown) { return flag(shown.context_id); });
}

} // namespace

void show_context(ContextId id) {
    change_shown_contexts([id](UiState& state) { state.add_shown_context(id); });
}

void hide_context(ContextId id) {
    change_shown_contexts([id](UiState& state) { state.remove_shown_context(id); });
}

void hide_all_contexts() {
    UiLock lock;
    if (!ui_state) {
        return;
    }
    // A prompt leaves only as its player or its opener ends it.
    const ContextId prompt = detail::prompt_context_id();
    // The predicate also does the hiding: erase_if calls it once per entry, so each dropped
    // document is hidden exactly once and the prompt's entry keeps its place.
    std::erase_if(ui_state->shown_contexts, [prompt](const ShownContext& shown) {
        if (shown.context_id == prompt) {
            return false;
        }
        shown.document->Hide();
        return true;
    });
}

void detail::hide_every_context() {
    UiLock lock;
    if (!ui_state) {
        return;
    }
    for (const ShownContext& shown : ui_state->shown_contexts) {
        shown.document->Hide();
    }
    ui_state->shown_contexts.clear();
}

bool is_context_shown(ContextId id) {
    return query_shown_contexts([id](const UiState& state) {
        return std::any_of(state.shown_contexts.begin(), state.shown_contexts.end(),
                           [id](const ShownContext& shown) { return shown.context_id == id; });
    });
}

bool any_context_shown() {
    return query_shown_contexts([](const UiState& state) { return !state.shown_contexts.empty(); });
}

bool is_any_context_capturing_input() {
    return query_shown_contexts([](const UiState& state) { return any_shown_context(state, &context_captures_input); });
}

bool is_any_context_capturing_mouse() {
    return query_shown_contexts([](const UiState& state) { return any_shown_context(state, &context_captures_mouse); });
}

// Input mapping.

bool detail::controller_binding_matches(plixo::GameInput input, int button) {
    for (std::size_t slot = 0; slot < plixo::kBindingSlots; ++slot) {
        const plixo::InputField field =
            plixo::get_input_binding(static_cast<int>(input), slot, plixo::InputDevice::Controller);
        // The type is tested as well as the id, because SDL numbers its buttons from 0 and the id
        // in an unset slot could equal a real button.
        if (field.input_type != plixo::InputType::None && field.input_id == button) {
            return true;
        }
    }
    return false;
}

// Bindings are tried before the fixed D-pad keys, so a D-pad up bound to ACCEPT_MENU gives
// SDLK_RETURN and not SDLK_UP. A button bound to several of these actions yields the first one
// tested. 0 means the button stands for no key.
std::int32_t controller_button_to_key(const SDL_Event& event) {
    const int button = event.cbutton.button;
    if (controller_binding_matches(plixo::GameInput::ACCEPT_MENU, button)) {
        return SDLK_RETURN;
    }
    if (controller_binding_matches(plixo::GameInput::APPLY_MENU, button)) {
        return SDLK_f;
    }
    if (controller_binding_matches(plixo::GameInput::TOGGLE_MENU, button)) {
        return SDLK_ESCAPE;
    }
    switch (button) {
    case SDL_CONTROLLER_BUTTON_DPAD_UP:
        return SDLK_UP;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN:
        return SDLK_DOWN;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT:
        return SDLK_LEFT;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT:
        return SDLK_RIGHT;
    default:
        return 0;
    }
}

// Only the sign of the value counts: -0.2 on LEFTX gives SDLK_LEFT, while 0.0 already gives
// SDLK_RIGHT. A caller therefore has to filter out a resting stick first. SDL's Y axis grows
// downwards, hence up for negative values.
std::int32_t stick_axis_to_key(int axis, float value) {
    switch (axis) {
    case SDL_CONTROLLER_AXIS_LEFTX:
        return value < 0.0f ? SDLK_LEFT : SDLK_RIGHT;
    case SDL_CONTROLLER_AXIS_LEFTY:
        return value < 0.0f ? SDLK_UP : SDLK_DOWN;
    default:
        return 0;
    }
}

// Input mode and focus.

namespace {

// The document of the topmost shown context that takes the mouse; null when there is none.
Rml::ElementDocument* topmost_mouse_document(const UiState& state) {
    // Walked from the back, since the last entry is the one on top.
    for (auto shown = state.shown_contexts.rbegin(); shown != state.shown_contexts.rend(); ++shown) {
        if (context_captures_mouse(shown->context_id)) {
            return shown->document;
        }
    }
    return nullptr;
}

} // namespace

void UiState::update_input_mode(bool mouse_input, bool non_mouse_input) {
    // True only for the call in which the mode flips. A call with both arguments false changes no
    // mode, and (true, true) in mouse mode ends in navigation mode.
    input_mode_changed = false;
    // Navigation input wins when both kinds came in one frame.
    if (non_mouse_input) {
        if (mouse_mode) {
            mouse_mode = false;
            input_mode_changed = true;
        }
    } else if (mouse_input && !mouse_mode) {
        mouse_mode = true;
        input_mode_changed = true;
    }
    if (input_mode_changed && !mouse_mode && toolkit_context) {
        // Keys take over: what the pointer lit goes dark, so the one lit element is the focused
        // one, which keys act on. The pointer lights things again when it counts once more.
        toolkit_context->ProcessMouseLeave();
    }
    if (mouse_input || non_mouse_input) {
        input_mode_known = true;
    }
    // Until the first input of either kind arrives, the cursor is left as it is.
    if (input_mode_known) {
        plixo::set_cursor_visible(mouse_mode);
    }
    Rml::ElementDocument* document = topmost_mouse_document(*this);
    if (!document) {
        return;
    }
    Rml::Element* window = document->GetElementById("window");
    if (!window) {
        return;
    }
    // Compared on every call and not just when the mode flips, so a context that came on top since
    // then also gets the right attribute. Testing first avoids setting it again each time.
    const bool active = window->HasAttribute("mouse-active");
    if (mouse_mode && !active) {
        window->SetAttribute("mouse-active", true);
    } else if (!mouse_mode && active) {
        window->RemoveAttribute("mouse-active");
    }
}

void UiState::update_focus(bool, bool non_mouse_input) {
    Rml::ElementDocument* document = topmost_mouse_document(*this);
    if (!document) {
        return;
    }
    // Navigation input repairs a missing or unusable focus. An active controller without new input
    // returns early, so the blur below cannot take its focus away.
    if (controller_active || non_mouse_input) {
        if (!non_mouse_input) {
            return;
        }
        Rml::Element* leaf = document->GetFocusLeafNode();
        // A focused element that is still a valid tab stop keeps the focus; one that was hidden or
        // disabled for focus falls through to the autofocus search.
        if (leaf && can_focus(leaf) == 0) {
            return;
        }
        if (Rml::Element* autofocus = find_autofocus_element(document)) {
            autofocus->Focus(false);
        }
        return;
    }
    // Blurs only in the call that switched to the mouse, so a focus gained later in mouse mode,
    // such as by a click, survives the following calls.
    if (mouse_mode && input_mode_changed) {
        if (Rml::Element* leaf = document->GetFocusLeafNode()) {
            leaf->Blur();
        }
    }
}

void switch_to_mouse_mode() {
    UiLock lock;
    if (!ui_state) {
        return;
    }
    // Same order as for real input: the first call sets input_mode_changed, the second drops the
    // old focus because of it.
    ui_state->update_input_mode(true, false);
    ui_state->update_focus(true, false);
}

// Focus functions.

int can_focus(Rml::Element* element) {
    // 0 means a tab stop, 1 means the element is not one but its descendants may be, and 2 rules
    // out the whole subtree. search_focus_subtree depends on the difference between 1 and 2.
    if (!element->IsVisible() || element->GetProperty<int>(Rml::PropertyId::Focus) == 0) {
        return 2;
    }
    // "tab-index": 0 none, 1 auto.
    return element->GetProperty<int>(Rml::PropertyId::TabIndex) == 1 ? 0 : 1;
}

// Depth-first search that tests an element before its children in both directions. Going backward
// only reverses the order of siblings, so a focusable parent is found before anything inside it.
Rml::Element* search_focus_subtree(Rml::Element* element, bool forward) {
    switch (can_focus(element)) {
    case 0:
        return element;
    case 2:
        return nullptr;
    default:
        break;
    }
    const int count = element->GetNumChildren();
    for (int i = 0; i < count; ++i) {
        Rml::Element* child = element->GetChild(forward ? i : count - 1 - i);
        if (Rml::Element* found = search_focus_subtree(child, forward)) {
            return found;
        }
    }
    return nullptr;
}

namespace {

// The first hit among the parent's children after (in direction order) the child at `index`;
// index -1 searches them all.
Rml::Element* search_children_after(Rml::Element* parent, int index, bool forward) {
    const int count = parent->GetNumChildren();
    if (forward) {
        for (int i = index + 1; i < count; ++i) {
            if (Rml::Element* found = search_focus_subtree(parent->GetChild(i), true)) {
                return found;
            }
        }
    } else {
        // An index of 2 starts at child 1; -1 with four children starts at child 3, the last.
        for (int i = (index < 0 ? count : index) - 1; i >= 0; --i) {
            if (Rml::Element* found = search_focus_subtree(parent->GetChild(i), false)) {
                return found;
            }
        }
    }
    return nullptr;
}

// The -1 for a child that is not among those counted makes search_children_after look through all
// of the parent's children.
int child_index(Rml::Element* parent, Rml::Element* child) {
    for (int i = 0; i < parent->GetNumChildren(); ++i) {
        if (parent->GetChild(i) == child) {
            return i;
        }
    }
    return -1;
}

} // namespace

// Tries the element's own descendants (forward only), then the siblings beyond it, then those
// beyond each ancestor up to the document, and finally wraps round. The result can be the element
// itself when it is the only tab stop, and is null when the search finds none.
Rml::Element* find_next_tab_element(Rml::Element* element, bool forward) {
    if (forward) {
        if (Rml::Element* found = search_children_after(element, -1, true)) {
            return found;
        }
    }
    Rml::Element* document = element->GetOwnerDocument();
    if (!document) {
        // Without an owner document the element acts as the root: the climb is skipped and only
        // its own children are searched.
        document = element;
    }
    Rml::Element* child = element;
    for (Rml::Element* parent = element->GetParentNode(); child != document && parent;
         child = parent, parent = parent->GetParentNode()) {
        if (Rml::Element* found = search_children_after(parent, child_index(parent, child), forward)) {
            return found;
        }
    }
    // The document may be a stop in the cycle too, but not when the search started from it, as it
    // would then find itself before its children.
    if (element != document && can_focus(document) == 0) {
        return document;
    }
    // Wraps round: with tab stops A, B and C under the document, which is not one itself, forward
    // from C gives A and backward from A gives C.
    return search_children_after(document, -1, forward);
}

// Follows the tab order from start until an element has the "autofocus" attribute, so apart from
// start only tab stops are considered. If the walk returns to the first stop, that stop is the
// fallback: with A and B and no attribute it visits A, B, A and returns A. Null means there was no
// tab stop.
Rml::Element* find_autofocus_element(Rml::Element* start) {
    Rml::Element* first = nullptr;
    for (Rml::Element* current = start; current;) {
        if (current->HasAttribute("autofocus")) {
            return current;
        }
        current = find_next_tab_element(current, true);
        if (!first) {
            first = current;
        } else if (current == first) {
            return first;
        }
    }
    return nullptr;
}

} // namespace plixoui
