#pragma once

// The prompt overlay, the system's one modal dialog: a panel with a header, a body text and up
// to two buttons over a faint veil, in a UI context of its own that is built at UI start-up and
// reused by every prompt. Three kinds: a choice between two buttons, a message with one button,
// and a notice without buttons that its opener closes.
//
// The prompt's state is guarded by ui_mutex, so the openers, the frame that presses its buttons
// and the queries all take the UI's locks in one order. Each action runs at most once per
// opening: a button press takes its action, an opening over a shown prompt takes the replaced
// prompt's cancel action and runs it, and close_prompt takes the cancel action. Actions run
// with no UI lock held by the prompt, so an action may open another prompt.

#include "plixoui/ui_handles.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace plixoui {

class Button;
class Element;
class Label;

enum class PromptColor : std::uint32_t {
    Purple = 0, // 185, 125, 242
    Cyan = 1,   // 23, 214, 232
    Grey = 2,   // 242, 242, 242
    Green = 3,  // 69, 208, 67
    Red = 4,    // 248, 96, 57
    Yellow = 5, // 233, 205, 53
    // Any other value colours the button white.
};

struct PromptState {
    ContextId context_id = kNoContext;
    Label* header_label = nullptr;
    Label* body_label = nullptr;
    Element* button_row = nullptr;
    Button* confirm_button = nullptr; // the left one
    Button* cancel_button = nullptr;  // the right one
    std::function<void()> confirm_action;
    std::function<void()> cancel_action;
    // The element (by id) of the topmost shown context that takes the focus when the prompt
    // hides; empty for none.
    std::string return_focus_id;
};

// Builds the prompt's context at UI start-up. The context captures input and the mouse while
// shown. Escape presses the right-hand button when it shows.
void init_prompt();

// `focus`: 0 the confirm button, 1 the cancel button.
void open_choice_prompt(const std::string& header, const std::string& body, const std::string& confirm_text,
                        const std::string& cancel_text, std::function<void()> confirm_action,
                        std::function<void()> cancel_action, PromptColor confirm_color, PromptColor cancel_color,
                        std::uint8_t focus, const std::string& return_focus_id);
// One button, the right-hand one, which runs `action`.
void open_info_prompt(const std::string& header, const std::string& body, const std::string& button_text,
                      std::function<void()> action, PromptColor color, const std::string& return_focus_id);
// No buttons and no actions: its opener closes it.
void open_notification_prompt(const std::string& header, const std::string& body, const std::string& return_focus_id);
// A body of several lines, one under the other: `lines` joined with "\n", none at the end.
std::string join_prompt_lines(const std::vector<std::string>& lines);
// The most lines of a list a prompt shows: the panel grows with its text and would push its
// buttons out of the window.
inline constexpr std::size_t kMaxPromptListLines = 8;
// `lines` cut to kMaxPromptListLines, those left out counted in a last line "and N more.".
std::vector<std::string> shorten_prompt_list(std::vector<std::string> lines);
// When the prompt is shown: runs its cancel action and hides it.
void close_prompt();
bool is_prompt_open();

// The button handlers: take the action, run it, hide the prompt unless the action opened a prompt
// (the new prompt stays on screen).
void on_prompt_confirm_pressed();
void on_prompt_cancel_pressed();

// The prompt's state; read it under ui_mutex (tests, the inspector).
const PromptState& prompt_state();

} // namespace plixoui
