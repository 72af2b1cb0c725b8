#include "plixoui/prompt.h"

#include "plixoui/ui_button.h"
#include "plixoui/ui_context.h"
#include "plixoui/ui_label.h"
#include "plixoui/ui_state.h"
#include "ui_internal.h"
#include "ui_toolkit/element_document.h"
#include "ui_toolkit/event.h"
#include "ui_toolkit/event_listener.h"
#include "ui_toolkit/input.h"

#include <algorithm>
#include <deque>
#include <utility>

namespace plixoui {

using detail::UiLock;

namespace {

// Guarded by ui_mutex.
PromptState state;

// Escape (a controller's menu button sends it too) presses the right-hand button, the cancel of
// a choice and the one button of a message; a notice without buttons waits for its opener.
class EscapeListener final : public Rml::EventListener {
public:
    void ProcessEvent(Rml::Event& event) override {
        if (event.GetId() != Rml::EventId::Keydown ||
            event.GetParameter<int>("key_identifier", 0) != Rml::Input::KI_ESCAPE) {
            return;
        }
        bool cancel_shown = false;
        {
            UiLock lock;
            cancel_shown =
                state.cancel_button && is_context_shown(state.context_id) && state.cancel_button->element->IsVisible();
        }
        if (cancel_shown) {
            event.StopPropagation();
            on_prompt_cancel_pressed();
        }
    }
};
EscapeListener escape_listener;

Label* create_label(ContextId context, Element* parent, const std::string& text, LabelStyle style) {
    return add_resource(context, std::make_unique<Label>(parent, text, style));
}

Button* create_button(ContextId context, Element* parent, const std::string& text, ButtonStyle style) {
    return add_resource(context, std::make_unique<Button>(parent, text, style));
}

Color prompt_rgb(PromptColor color, std::uint8_t alpha) {
    switch (color) {
    case PromptColor::Purple:
        return {185, 125, 242, alpha};
    case PromptColor::Cyan:
        return {23, 214, 232, alpha};
    case PromptColor::Grey:
        return {242, 242, 242, alpha};
    case PromptColor::Green:
        return {69, 208, 67, alpha};
    case PromptColor::Red:
        return {248, 96, 57, alpha};
    case PromptColor::Yellow:
        return {233, 205, 53, alpha};
    }
    return {255, 255, 255, alpha};
}

void style_prompt_button(Button* button, PromptColor highlight) {
    button->set_min_width(185.0f, Unit::Dp);
    button->set_margin_top(0.0f, Unit::Dp);
    button->set_margin_bottom(0.0f, Unit::Dp);
    button->set_margin_left(12.0f, Unit::Dp);
    button->set_margin_right(12.0f, Unit::Dp);
    button->set_text_align(TextAlign::Center);
    button->set_color({204, 204, 204, 255});
    for (Style* look : {&button->hover_style, &button->focus_style}) {
        look->set_border_color(prompt_rgb(highlight, 255));
        look->set_background_color(prompt_rgb(highlight, 76));
        look->set_color({242, 242, 242, 255});
    }
    button->apply_styles();
}

void set_prompt_button_color(Button* button, PromptColor color) {
    button->set_border_color(prompt_rgb(color, 204));
    button->set_background_color(prompt_rgb(color, 12));
    for (Style* look : {&button->hover_style, &button->focus_style}) {
        look->set_border_color(prompt_rgb(color, 255));
        look->set_background_color(prompt_rgb(color, 76));
    }
    button->disabled_style.set_color({255, 255, 255, 153});
    button->apply_styles();
}

enum class PromptKind { Choice, Info, Notice };

// One opening, from its open call until it has left the screen.
struct PromptRequest {
    PromptId id = kNoPrompt;
    PromptKind kind = PromptKind::Notice;
    std::string header{};
    std::string body{};
    std::string confirm_text{};
    std::string cancel_text{};
    std::function<void()> confirm_action{};
    std::function<void()> cancel_action{};
    PromptColor confirm_color = PromptColor::Green;
    PromptColor cancel_color = PromptColor::Red;
    std::uint8_t focus = 0;
    std::string return_focus_id{};
    std::function<void()> shown{};
    std::string same_question{};
};

// Guarded by ui_mutex, with `state`. The prompt on screen, while the prompt's context is shown;
// kNoPrompt when none is.
PromptId shown_id = kNoPrompt;
PromptKind shown_kind = PromptKind::Notice;
std::string shown_question;
// Opened while another was shown, in the order they were opened.
std::deque<PromptRequest> waiting;
PromptId last_id = kNoPrompt;
// Run once no question or message waits for the player.
std::vector<std::function<void()>> tasks_when_none_waits;

bool on_screen() {
    return shown_id != kNoPrompt && is_context_shown(state.context_id);
}

bool waits_for_player() {
    if (on_screen() && shown_kind != PromptKind::Notice) {
        return true;
    }
    return std::any_of(waiting.begin(), waiting.end(),
                       [](const PromptRequest& request) { return request.kind != PromptKind::Notice; });
}

// The tasks that may run now that a prompt went; run them once the prompt's lock is let go.
std::vector<std::function<void()>> tasks_due() {
    return waits_for_player() ? std::vector<std::function<void()>>{} : std::exchange(tasks_when_none_waits, {});
}

void run_all(const std::vector<std::function<void()>>& tasks) {
    for (const std::function<void()>& task : tasks) {
        task();
    }
}

// The element named by the prompt's return-focus id in the topmost shown context takes the
// focus, so that the player goes on where the prompt was opened.
void return_focus(const UiState& ui, const std::string& id) {
    if (id.empty() || ui.shown_contexts.empty()) {
        return;
    }
    if (Rml::Element* element = ui.shown_contexts.back().document->GetElementById(id)) {
        element->Focus();
    }
}

// Puts `request` on screen in place of the prompt shown before it, if any; its focus goes to the
// button it names. With ui_mutex held and no context open on the calling thread.
void display(PromptRequest request) {
    const bool choice = request.kind == PromptKind::Choice;
    const bool message = request.kind == PromptKind::Info;
    open_context(state.context_id);
    state.header_label->set_text(request.header);
    state.body_label->set_text(request.body);
    state.button_row->set_display(choice || message ? Display::Flex : Display::None);
    state.confirm_button->set_display(choice ? Display::Block : Display::None);
    state.cancel_button->set_display(choice || message ? Display::Block : Display::None);
    if (choice) {
        state.confirm_button->set_text(request.confirm_text);
        set_prompt_button_color(state.confirm_button, request.confirm_color);
    }
    if (choice || message) {
        state.cancel_button->set_text(request.cancel_text);
        set_prompt_button_color(state.cancel_button, request.cancel_color);
    }
    close_context(state.context_id);
    state.confirm_action = std::move(request.confirm_action);
    state.cancel_action = std::move(request.cancel_action);
    state.return_focus_id = std::move(request.return_focus_id);
    shown_id = request.id;
    shown_kind = request.kind;
    shown_question = std::move(request.same_question);

    set_context_autofocus_element(state.context_id, request.focus == 0 ? static_cast<Element*>(state.confirm_button)
                                                                       : static_cast<Element*>(state.cancel_button));
    // In place of the prompt before it, the focus goes to this prompt's own button.
    if (is_context_shown(state.context_id)) {
        ui_state->focus_shown(state.context_id, get_context_document(state.context_id));
    } else {
        ui_state->add_shown_context(state.context_id);
    }
    if (request.shown) {
        request.shown();
    }
}

// The prompt on screen goes; the first waiting one takes its place, or the prompt hides. With
// ui_mutex held and no context open on the calling thread.
void leave_screen() {
    // Whatever of its actions is left goes with it: a button of the next prompt cannot run it.
    state.confirm_action = {};
    state.cancel_action = {};
    shown_id = kNoPrompt;
    if (!waiting.empty()) {
        PromptRequest next = std::move(waiting.front());
        waiting.pop_front();
        display(std::move(next));
        return;
    }
    if (is_context_shown(state.context_id)) {
        ui_state->remove_shown_context(state.context_id);
        return_focus(*ui_state, state.return_focus_id);
    }
}

// The prompt shown or waiting that asks `question` (a name given by its opener), kNoPrompt for
// none. With ui_mutex held, the prompt on screen checked to be on screen.
PromptId asking(const std::string& question) {
    if (question.empty()) {
        return kNoPrompt;
    }
    if (shown_id != kNoPrompt && shown_question == question) {
        return shown_id;
    }
    const auto same = std::find_if(waiting.begin(), waiting.end(),
                                   [&](const PromptRequest& request) { return request.same_question == question; });
    return same != waiting.end() ? same->id : kNoPrompt;
}

// Runs `operation` with ui_mutex held and no context open on this thread; the context it had open
// is open again afterwards.
template <typename Operation> void with_prompt_locked(Operation&& operation) {
    const ContextId previous = close_current_context();
    {
        UiLock lock;
        if (ui_state) {
            operation();
        }
    }
    if (previous != kNoContext) {
        open_context(previous);
    }
}

PromptId open_prompt(PromptRequest request) {
    PromptId id = kNoPrompt;
    with_prompt_locked([&] {
        if (state.context_id == kNoContext) {
            return;
        }
        // A prompt no longer on screen (its context hidden with every other one as the UI went)
        // is no prompt to wait for.
        if (!on_screen()) {
            shown_id = kNoPrompt;
        }
        // The player answers a question once, however often it was asked meanwhile (the window's
        // close button clicked twice): a second copy would only ask it again.
        if (const PromptId same = asking(request.same_question); same != kNoPrompt) {
            id = same;
            return;
        }
        id = request.id = ++last_id;
        waiting.push_back(std::move(request));
        if (shown_id == kNoPrompt) {
            PromptRequest first = std::move(waiting.front());
            waiting.pop_front();
            display(std::move(first));
        }
    });
    return id;
}

void on_prompt_pressed(std::function<void()> PromptState::*action) {
    std::function<void()> taken;
    PromptId pressed = kNoPrompt;
    with_prompt_locked([&] {
        if (on_screen()) {
            taken = std::exchange(state.*action, {});
            pressed = shown_id;
        }
    });
    if (pressed == kNoPrompt) {
        return;
    }
    if (taken) {
        taken();
    }
    // Unless the action closed it itself, the pressed prompt goes now; a prompt the action
    // opened waited behind it and takes its place.
    std::vector<std::function<void()>> due;
    with_prompt_locked([&] {
        if (shown_id == pressed && on_screen()) {
            leave_screen();
            due = tasks_due();
        }
    });
    run_all(due);
}

void build_prompt(ContextId id) {
    UiLock lock;
    open_context(id);
    state.context_id = id;
    Element* root = get_context_root_element(id);

    Element* layer = create_element(id, root);
    layer->set_display(Display::Flex);
    layer->set_flex_direction(FlexDirection::Column);
    layer->set_background_color({0, 0, 0, 0});

    const auto fill_parent = [](Element* element) {
        element->set_position(Position::Absolute);
        element->set_top(0.0f, Unit::Dp);
        element->set_right(0.0f, Unit::Dp);
        element->set_bottom(0.0f, Unit::Dp);
        element->set_left(0.0f, Unit::Dp);
    };
    Element* veil = create_element(id, layer);
    veil->set_background_color({190, 184, 219, 25});
    fill_parent(veil);

    Element* centring = create_element(id, layer);
    centring->set_display(Display::Flex);
    fill_parent(centring);
    centring->set_align_items(AlignItems::Center);
    centring->set_justify_content(JustifyContent::Center);

    Element* panel = create_element(id, centring);
    panel->set_display(Display::Flex);
    panel->set_position(Position::Relative);
    panel->set_flex(1.0f, 1.0f, 100.0f, Unit::Percent);
    panel->set_flex_direction(FlexDirection::Column);
    panel->set_width(100.0f, Unit::Percent);
    panel->set_max_width(700.0f, Unit::Dp);
    panel->set_height_auto();
    panel->set_margin_auto();
    panel->set_border_width(1.1f, Unit::Dp);
    panel->set_border_radius(16.0f, Unit::Dp);
    panel->set_border_color({255, 255, 255, 51});
    panel->set_background_color({8, 7, 13, 229});

    state.header_label = create_label(id, panel, "", LabelStyle::Large);
    state.header_label->set_margin(24.0f, Unit::Dp);
    state.body_label = create_label(id, panel, "", LabelStyle::Small);
    state.body_label->set_margin(24.0f, Unit::Dp);
    state.body_label->set_margin_top(0.0f, Unit::Dp);

    Element* row = create_element(id, panel);
    row->set_display(Display::Flex);
    row->set_flex_direction(FlexDirection::Row);
    row->set_justify_content(JustifyContent::Center);
    row->set_padding_top(24.0f, Unit::Dp);
    row->set_padding_bottom(24.0f, Unit::Dp);
    row->set_padding_left(12.0f, Unit::Dp);
    row->set_padding_right(12.0f, Unit::Dp);
    row->set_border_top_width(1.1f, Unit::Dp);
    row->set_border_top_color({255, 255, 255, 25});
    state.button_row = row;

    state.confirm_button = create_button(id, row, "", ButtonStyle::Primary);
    style_prompt_button(state.confirm_button, PromptColor::Green);
    state.confirm_button->add_pressed_callback(&on_prompt_confirm_pressed);
    state.cancel_button = create_button(id, row, "", ButtonStyle::Primary);
    style_prompt_button(state.cancel_button, PromptColor::Red);
    state.cancel_button->add_pressed_callback(&on_prompt_cancel_pressed);
    get_context_document(id)->AddEventListener(Rml::EventId::Keydown, &escape_listener);

    close_context(id);
}

} // namespace

void init_prompt() {
    build_prompt(create_context());
}

PromptId open_choice_prompt(const std::string& header, const std::string& body, const std::string& confirm_text,
                            const std::string& cancel_text, std::function<void()> confirm_action,
                            std::function<void()> cancel_action, PromptColor confirm_color, PromptColor cancel_color,
                            std::uint8_t focus, const std::string& return_focus_id, const std::string& same_question) {
    return open_prompt({.kind = PromptKind::Choice,
                        .header = header,
                        .body = body,
                        .confirm_text = confirm_text,
                        .cancel_text = cancel_text,
                        .confirm_action = std::move(confirm_action),
                        .cancel_action = std::move(cancel_action),
                        .confirm_color = confirm_color,
                        .cancel_color = cancel_color,
                        .focus = focus,
                        .return_focus_id = return_focus_id,
                        .same_question = same_question});
}

PromptId open_info_prompt(const std::string& header, const std::string& body, const std::string& button_text,
                          std::function<void()> action, PromptColor color, const std::string& return_focus_id,
                          std::function<void()> shown) {
    return open_prompt({.kind = PromptKind::Info,
                        .header = header,
                        .body = body,
                        .cancel_text = button_text,
                        .cancel_action = std::move(action),
                        .cancel_color = color,
                        .focus = 1,
                        .return_focus_id = return_focus_id,
                        .shown = std::move(shown)});
}

PromptId open_notification_prompt(const std::string& header, const std::string& body,
                                  const std::string& return_focus_id) {
    return open_prompt(
        {.kind = PromptKind::Notice, .header = header, .body = body, .return_focus_id = return_focus_id});
}

std::string join_prompt_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        text += (i == 0 ? "" : "\n") + lines[i];
    }
    return text;
}

std::vector<std::string> shorten_prompt_list(std::vector<std::string> lines) {
    if (lines.size() > kMaxPromptListLines) {
        const std::size_t more = lines.size() - kMaxPromptListLines;
        lines.resize(kMaxPromptListLines);
        lines.push_back("and " + std::to_string(more) + " more.");
    }
    return lines;
}

void close_prompt(PromptId id) {
    if (id == kNoPrompt) {
        return;
    }
    std::function<void()> cancel;
    std::vector<std::function<void()>> due;
    with_prompt_locked([&] {
        if (id == shown_id && on_screen()) {
            // Taken, not copied: a button of the prompt cannot run it a second time.
            cancel = std::exchange(state.cancel_action, {});
            leave_screen();
        } else {
            const auto closed = std::find_if(waiting.begin(), waiting.end(),
                                             [id](const PromptRequest& request) { return request.id == id; });
            if (closed == waiting.end()) {
                return;
            }
            cancel = std::move(closed->cancel_action);
            waiting.erase(closed);
        }
        due = tasks_due();
    });
    if (cancel) {
        cancel();
    }
    run_all(due);
}

bool is_prompt_open() {
    UiLock lock;
    return is_context_shown(state.context_id);
}

bool prompt_waits_for_player() {
    UiLock lock;
    return ui_state && waits_for_player();
}

void when_no_prompt_waits(std::function<void()> task) {
    {
        UiLock lock;
        if (ui_state && waits_for_player()) {
            tasks_when_none_waits.push_back(std::move(task));
            return;
        }
    }
    task();
}

void on_prompt_confirm_pressed() {
    on_prompt_pressed(&PromptState::confirm_action);
}

void on_prompt_cancel_pressed() {
    on_prompt_pressed(&PromptState::cancel_action);
}

const PromptState& prompt_state() {
    return state;
}

ContextId detail::prompt_context_id() {
    return state.context_id;
}

void detail::forget_prompt() {
    UiLock lock;
    // The prompts go with their context, their actions unrun, and what waited for their answers.
    state = PromptState{};
    shown_id = kNoPrompt;
    shown_question.clear();
    waiting.clear();
    tasks_when_none_waits.clear();
}

} // namespace plixoui
