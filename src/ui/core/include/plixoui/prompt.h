#pragma once

// The prompt overlay, the system's one modal dialog: a panel with a header, a body text and up
// to two buttons over a faint veil, in a UI context of its own that is built at UI start-up and
// reused by every prompt. Three kinds: a choice between two buttons (a question), a message with
// one button, and a notice without buttons that its opener closes.
//
// One prompt is on screen at a time. A prompt opened while another is shown waits, and prompts
// are shown in the order they were opened, each once the one before it has been answered (a
// button, Escape) or closed by its opener: a question or a message is never answered, cancelled
// or lost because another prompt opened. A notice stays until its opener closes it by the id its
// opening returned (the installer's wait notice, before the installer shows what came of it).
// The prompt stays on top of every other shown context and keeps the focus from them.
//
// The prompt's state is guarded by ui_mutex, so the openers (the main thread, the UI frame, the
// Gfx Thread's glue, a file dialog's caller), the frame that presses its buttons and the queries
// all take the UI's locks in one order. Each action runs at most once per opening: a button
// press takes its action, and close_prompt takes the cancel action of the prompt it names.
// Actions run with no UI lock held by the prompt, so an action may open another prompt, which is
// shown once the prompt whose button ran it has gone.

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

// Names one opening; kNoPrompt for none (an opening while the UI is down, which shows nothing).
using PromptId = std::uint64_t;
inline constexpr PromptId kNoPrompt = 0;

// `focus`: 0 the confirm button, 1 the cancel button.
// `same_question`, when not empty, names a question that every opening of that name asks alike,
// each answer doing the same whichever opening it is given to (the quit question): while one of
// that name is shown or waiting, the opening queues no second copy, runs none of its actions and
// returns the id of the one there. Without a name every opening is a question of its own.
PromptId open_choice_prompt(const std::string& header, const std::string& body, const std::string& confirm_text,
                            const std::string& cancel_text, std::function<void()> confirm_action,
                            std::function<void()> cancel_action, PromptColor confirm_color, PromptColor cancel_color,
                            std::uint8_t focus, const std::string& return_focus_id,
                            const std::string& same_question = {});
// One button, the right-hand one, which runs `action`. `shown`, when set, runs as the message
// comes on screen (at once, or once the prompts before it have gone), with ui_mutex held: it
// must not open or close prompts.
PromptId open_info_prompt(const std::string& header, const std::string& body, const std::string& button_text,
                          std::function<void()> action, PromptColor color, const std::string& return_focus_id,
                          std::function<void()> shown = {});
// No buttons and no actions: its opener closes it.
PromptId open_notification_prompt(const std::string& header, const std::string& body,
                                  const std::string& return_focus_id);
// A body of several lines, one under the other: `lines` joined with "\n", none at the end.
std::string join_prompt_lines(const std::vector<std::string>& lines);
// The most lines of a list a prompt shows: the panel grows with its text and would push its
// buttons out of the window.
inline constexpr std::size_t kMaxPromptListLines = 8;
// `lines` cut to kMaxPromptListLines, those left out counted in a last line "and N more.".
std::vector<std::string> shorten_prompt_list(std::vector<std::string> lines);
// Closes the prompt `id` names, shown or waiting, and runs its cancel action; the next waiting
// prompt takes its place on screen. Nothing when it is gone already (answered, closed, or never
// shown while the UI was down): an opener never closes a prompt it did not open.
void close_prompt(PromptId id);
// A prompt is on screen.
bool is_prompt_open();
// A question or a message is on screen or waiting: the player has yet to answer it.
bool prompt_waits_for_player();
// Runs `task` once no question or message waits for the player: at once when none does, else
// on the thread that answers or closes the last of them, after its action; ui_mutex is not held
// for it by the prompt (the frame that answered holds it). A task still kept when the UI goes,
// goes with it.
void when_no_prompt_waits(std::function<void()> task);

// The button handlers: take the shown prompt's action, run it, then the prompt leaves the screen
// and the next waiting one, if any (one the action opened, say), takes its place.
void on_prompt_confirm_pressed();
void on_prompt_cancel_pressed();

// The state of the prompt on screen; read it under ui_mutex (tests, the inspector).
const PromptState& prompt_state();

} // namespace plixoui
