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

#include <utility>

namespace plixoui {

using detail::UiLock;

namespace {

// Guarded by ui_mutex.
PromptState state;
// Counts the openings, so that a button handler can tell whether its action opened a prompt.
std::uint64_t openings = 0;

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
            cancel_shown = state.cancel_button && is_context_shown(state.context_id) &&
                           state.cancel_button->element->IsVisible();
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

// What an opening changes, filled with the prompt's context open.
struct PromptSetup {
    const std::string& header;
    const std::string& body;
    bool show_confirm;
    bool show_cancel;
    bool show_row;
    const std::string* confirm_text;
    const std::string* cancel_text;
    std::function<void()> confirm_action;
    std::function<void()> cancel_action;
    const PromptColor* confirm_color;
    const PromptColor* cancel_color;
    std::uint8_t focus;
    const std::string& return_focus_id;
};

void open_prompt(PromptSetup setup) {
    // Waiting for ui_mutex with a context open could deadlock against the frame.
    const ContextId previous = close_current_context();
    std::function<void()> replaced;
    bool was_shown = false;
    {
        UiLock lock;
        if (ui_state && state.context_id != kNoContext) {
            replaced = std::exchange(state.cancel_action, {});
            ++openings;
            open_context(state.context_id);
            state.header_label->set_text(setup.header);
            state.body_label->set_text(setup.body);
            state.button_row->set_display(setup.show_row ? Display::Flex : Display::None);
            state.confirm_button->set_display(setup.show_confirm ? Display::Block : Display::None);
            state.cancel_button->set_display(setup.show_cancel ? Display::Block : Display::None);
            if (setup.confirm_text) {
                state.confirm_button->set_text(*setup.confirm_text);
            }
            if (setup.cancel_text) {
                state.cancel_button->set_text(*setup.cancel_text);
            }
            state.confirm_action = std::move(setup.confirm_action);
            state.cancel_action = std::move(setup.cancel_action);
            state.return_focus_id = setup.return_focus_id;
            if (setup.confirm_color) {
                set_prompt_button_color(state.confirm_button, *setup.confirm_color);
            }
            if (setup.cancel_color) {
                set_prompt_button_color(state.cancel_button, *setup.cancel_color);
            }
            close_context(state.context_id);

            set_context_autofocus_element(state.context_id, setup.focus == 0
                                                                ? static_cast<Element*>(state.confirm_button)
                                                                : static_cast<Element*>(state.cancel_button));
            // A prompt opened over a shown one replaces it in place and cancels it; the focus
            // stays where the player had it.
            was_shown = is_context_shown(state.context_id);
            if (!was_shown) {
                ui_state->add_shown_context(state.context_id);
            }
        }
    }
    if (was_shown && replaced) {
        replaced();
    }
    if (previous != kNoContext) {
        open_context(previous);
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

// Hides the prompt unless something else hid it first, or a prompt was opened since the opening
// `opening` (which that prompt replaced: it stays for the player to read).
void hide_prompt(std::uint64_t opening) {
    const ContextId previous = close_current_context();
    {
        UiLock lock;
        if (ui_state && openings == opening && is_context_shown(state.context_id)) {
            ui_state->remove_shown_context(state.context_id);
            return_focus(*ui_state, state.return_focus_id);
        }
    }
    if (previous != kNoContext) {
        open_context(previous);
    }
}

void on_prompt_pressed(std::function<void()> PromptState::*action) {
    std::function<void()> taken;
    std::uint64_t opening;
    {
        const ContextId previous = close_current_context();
        {
            UiLock lock;
            taken = std::exchange(state.*action, {});
            opening = openings;
        }
        if (previous != kNoContext) {
            open_context(previous);
        }
    }
    if (taken) {
        taken();
    }
    hide_prompt(opening);
}

} // namespace

void init_prompt() {
    const ContextId id = create_context();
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

void open_choice_prompt(const std::string& header, const std::string& body, const std::string& confirm_text,
                        const std::string& cancel_text, std::function<void()> confirm_action,
                        std::function<void()> cancel_action, PromptColor confirm_color, PromptColor cancel_color,
                        std::uint8_t focus, const std::string& return_focus_id) {
    open_prompt({header, body, true, true, true, &confirm_text, &cancel_text, std::move(confirm_action),
                 std::move(cancel_action), &confirm_color, &cancel_color, focus, return_focus_id});
}

void open_info_prompt(const std::string& header, const std::string& body, const std::string& button_text,
                      std::function<void()> action, PromptColor color, const std::string& return_focus_id) {
    open_prompt({header,
                 body,
                 false,
                 true,
                 true,
                 nullptr,
                 &button_text,
                 {},
                 std::move(action),
                 nullptr,
                 &color,
                 1,
                 return_focus_id});
}

void open_notification_prompt(const std::string& header, const std::string& body, const std::string& return_focus_id) {
    open_prompt({header, body, false, false, false, nullptr, nullptr, {}, {}, nullptr, nullptr, 0, return_focus_id});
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

void close_prompt() {
    const ContextId previous = close_current_context();
    std::function<void()> cancel;
    {
        UiLock lock;
        if (ui_state && is_context_shown(state.context_id)) {
            // Taken, not copied: a button of the hidden prompt cannot run it a second time.
            cancel = std::exchange(state.cancel_action, {});
            ui_state->remove_shown_context(state.context_id);
            return_focus(*ui_state, state.return_focus_id);
        }
    }
    if (cancel) {
        cancel();
    }
    if (previous != kNoContext) {
        open_context(previous);
    }
}

bool is_prompt_open() {
    UiLock lock;
    return is_context_shown(state.context_id);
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

void detail::forget_prompt() {
    UiLock lock;
    state = PromptState{};
}

} // namespace plixoui
