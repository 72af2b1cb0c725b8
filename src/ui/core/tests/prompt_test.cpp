// The prompt overlay driven as the program drives it: opened from test code, its buttons pressed
// through the frame with the Return key on the focused button.

#include "plixoui/prompt.h"

#include "plixoui/ui_button.h"
#include "plixoui/ui_label.h"
#include "ui_frame_fixture.h"
#include "ui_toolkit/element_document.h"
#include "ui_toolkit/element_text.h"

#include <array>
#include <string>

namespace {

using namespace plixoui_test;
using plixoui::PromptColor;

class PromptTest : public UiFrameTest {
protected:
    const plixoui::PromptState& prompt() { return plixoui::prompt_state(); }

    // The text the toolkit shows for an element (queued texts arrive with a frame).
    static std::string text_of(const plixoui::Element* element) {
        std::string text;
        for (int i = 0; i < element->element->GetNumChildren(); ++i) {
            if (auto* run = dynamic_cast<Rml::ElementText*>(element->element->GetChild(i))) {
                text += run->GetText();
            }
        }
        return text;
    }
    static bool displayed(const plixoui::Element* element) {
        return element->element->GetProperty<int>(Rml::PropertyId::Display) != 0;
    }
    static Rml::Colourb border(const plixoui::Element* element) {
        return element->element->GetProperty<Rml::Colourb>(Rml::PropertyId::BorderTopColor);
    }
    Rml::Element* focused() { return plixoui::ui_state->toolkit_context->GetFocusElement(); }

    // The player presses the button: focus on it, Return.
    void press(plixoui::Button* button) {
        {
            std::lock_guard lock(plixoui::ui_mutex);
            ASSERT_TRUE(button->element->Focus());
        }
        frame_with({events::key_down(SDLK_RETURN, SDL_SCANCODE_RETURN)});
    }

    plixoui::PromptId open_quit(int* confirmed, int* cancelled, const std::string& same_question = {}) {
        return plixoui::open_choice_prompt(
            "Are you sure you want to quit?", "Any progress since your last save will be lost.", "Quit", "Cancel",
            [confirmed] {
                if (confirmed) {
                    ++*confirmed;
                }
            },
            [cancelled] {
                if (cancelled) {
                    ++*cancelled;
                }
            },
            PromptColor::Red, PromptColor::Grey, 1, "", same_question);
    }
};

TEST_F(PromptTest, QuitQuestionShowsItsTextsColoursAndFocus) {
    EXPECT_FALSE(plixoui::is_prompt_open());
    int confirmed = 0;
    int cancelled = 0;
    open_quit(&confirmed, &cancelled);
    frame();
    EXPECT_TRUE(plixoui::is_prompt_open());
    EXPECT_EQ(text_of(prompt().header_label), "Are you sure you want to quit?");
    EXPECT_EQ(text_of(prompt().body_label), "Any progress since your last save will be lost.");
    EXPECT_EQ(text_of(prompt().confirm_button), "Quit");
    EXPECT_EQ(text_of(prompt().cancel_button), "Cancel");
    EXPECT_TRUE(displayed(prompt().confirm_button));
    EXPECT_TRUE(displayed(prompt().cancel_button));
    EXPECT_EQ(focused(), prompt().cancel_button->element);
    // The focused cancel button shows its highlight; the confirm button its red outline.
    EXPECT_EQ(border(prompt().confirm_button), Rml::Colourb(248, 96, 57, 204));
    EXPECT_EQ(border(prompt().cancel_button), Rml::Colourb(242, 242, 242, 255));
    EXPECT_TRUE(plixoui::is_any_context_capturing_input());

    press(prompt().confirm_button);
    EXPECT_EQ(confirmed, 1);
    EXPECT_EQ(cancelled, 0);
    EXPECT_FALSE(plixoui::is_prompt_open());
    // The action was taken: a second press runs nothing and hides nothing.
    plixoui::on_prompt_confirm_pressed();
    EXPECT_EQ(confirmed, 1);
    EXPECT_TRUE(shown_boxes().empty());
}

// A prompt opened while another is on screen waits its turn: the shown one keeps its texts, its
// focus and its actions, whatever the kinds, and the waiting one comes on screen, with its own
// focus, once the player has answered the first (or its opener has closed it: a notice).
TEST_F(PromptTest, APromptOpenedOverAnotherWaitsUntilTheFirstIsAnswered) {
    enum class Kind { Question, Message, Notice };
    struct Case {
        const char* name;
        Kind first;
        Kind second;
    };
    const Case cases[] = {
        {"question over question", Kind::Question, Kind::Question},
        {"message over question", Kind::Message, Kind::Question},
        {"question over message", Kind::Question, Kind::Message},
        // The installer's wait notice, then what came of it.
        {"notice then its result", Kind::Notice, Kind::Message},
        {"question over notice", Kind::Notice, Kind::Question},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::array<int, 2> confirmed{};
        std::array<int, 2> cancelled{};
        const auto open = [&](Kind kind, int which, const char* header) -> plixoui::PromptId {
            const auto confirm = [&confirmed, which] { ++confirmed[which]; };
            const auto cancel = [&cancelled, which] { ++cancelled[which]; };
            switch (kind) {
            case Kind::Question:
                // The second question's focus is on its confirm button, the first's on cancel.
                return plixoui::open_choice_prompt(header, "Body", "Yes", "No", confirm, cancel, PromptColor::Green,
                                                   PromptColor::Red, static_cast<std::uint8_t>(which == 0), "");
            case Kind::Message:
                return plixoui::open_info_prompt(header, "Body", "OK", cancel, PromptColor::Grey, "");
            case Kind::Notice:
                return plixoui::open_notification_prompt(header, "Please Wait", "");
            }
            return plixoui::kNoPrompt;
        };
        const auto focus_of = [&](Kind kind, int which) -> plixoui::Element* {
            if (kind == Kind::Notice) {
                return nullptr;
            }
            return kind == Kind::Question && which == 1 ? static_cast<plixoui::Element*>(prompt().confirm_button)
                                                        : static_cast<plixoui::Element*>(prompt().cancel_button);
        };
        // The player answers: a question with its confirm button, a message with its one button;
        // a notice is closed by its opener.
        const auto answer = [&](Kind kind, plixoui::PromptId id) {
            if (kind == Kind::Notice) {
                plixoui::close_prompt(id);
            } else {
                press(kind == Kind::Question ? prompt().confirm_button : prompt().cancel_button);
            }
        };
        const auto expect_shown = [&](const char* header, Kind kind, int which) {
            frame();
            ASSERT_TRUE(plixoui::is_prompt_open());
            EXPECT_EQ(text_of(prompt().header_label), header);
            EXPECT_EQ(displayed(prompt().cancel_button), kind != Kind::Notice);
            if (plixoui::Element* button = focus_of(kind, which)) {
                EXPECT_EQ(focused(), button->element);
            }
        };

        const plixoui::PromptId first = open(c.first, 0, "First");
        expect_shown("First", c.first, 0);
        const plixoui::PromptId second = open(c.second, 1, "Second");
        EXPECT_NE(second, first);
        // The shown prompt is untouched: nothing ran, the focus did not move.
        expect_shown("First", c.first, 0);
        EXPECT_EQ(confirmed, (std::array<int, 2>{}));
        EXPECT_EQ(cancelled, (std::array<int, 2>{}));
        EXPECT_EQ(plixoui::prompt_waits_for_player(), true);

        answer(c.first, first);
        expect_shown("Second", c.second, 1);
        // Only what the player chose of the first ran; nothing of the second yet.
        EXPECT_EQ(confirmed[0], c.first == Kind::Question ? 1 : 0);
        EXPECT_EQ(cancelled[0], c.first == Kind::Message ? 1 : 0);
        EXPECT_EQ(confirmed[1] + cancelled[1], 0);

        answer(c.second, second);
        EXPECT_FALSE(plixoui::is_prompt_open());
        EXPECT_FALSE(plixoui::prompt_waits_for_player());
        EXPECT_EQ(confirmed[1], c.second == Kind::Question ? 1 : 0);
        EXPECT_EQ(cancelled[1], c.second == Kind::Message ? 1 : 0);
        EXPECT_EQ(confirmed[0] + cancelled[0], c.first == Kind::Notice ? 0 : 1);
    }
    EXPECT_TRUE(shown_boxes().empty());
}

// A question its openers name as the same (the quit question, asked by the window's close button
// and the menu's quit button) is on screen or waiting once, however often it is asked meanwhile:
// one answer serves, and the copies' actions never run. Questions without that name, or of other
// names, each wait their turn, the same texts or not.
TEST_F(PromptTest, AQuestionNamedTheSameIsAskedOnceWhileItIsUp) {
    struct Case {
        const char* name;
        bool notice_first; // the question waits behind a notice, or is on screen
    };
    for (const Case& c : {Case{"shown", false}, Case{"waiting", true}}) {
        SCOPED_TRACE(c.name);
        const plixoui::PromptId notice = c.notice_first
                                             ? plixoui::open_notification_prompt("Installing Mods", "Please Wait", "")
                                             : plixoui::kNoPrompt;
        std::array<int, 3> confirmed{};
        std::array<int, 3> cancelled{};
        const plixoui::PromptId quit = open_quit(&confirmed[0], &cancelled[0], "quit");
        EXPECT_EQ(open_quit(&confirmed[1], &cancelled[1], "quit"), quit);
        const plixoui::PromptId own = open_quit(&confirmed[2], &cancelled[2]);
        EXPECT_NE(own, quit);
        plixoui::close_prompt(notice);

        press(prompt().cancel_button);
        EXPECT_EQ(cancelled, (std::array<int, 3>{1, 0, 0}));
        // The question without the name is the next one, the named one asked once.
        frame();
        ASSERT_TRUE(plixoui::is_prompt_open());
        press(prompt().confirm_button);
        EXPECT_EQ(confirmed, (std::array<int, 3>{0, 0, 1}));
        EXPECT_FALSE(plixoui::is_prompt_open());
        EXPECT_FALSE(plixoui::prompt_waits_for_player());
    }
    // Once answered, the question is asked anew; another name is another question.
    const plixoui::PromptId again = open_quit(nullptr, nullptr, "quit");
    EXPECT_NE(open_quit(nullptr, nullptr, "graphics"), again);
    press(prompt().cancel_button);
    frame();
    EXPECT_TRUE(plixoui::is_prompt_open());
    press(prompt().cancel_button);
    EXPECT_FALSE(plixoui::is_prompt_open());
    EXPECT_TRUE(shown_boxes().empty());
}

// An opener closes the prompt it opened, never another: its notice, shown or still waiting, and
// nothing once that has gone.
TEST_F(PromptTest, CloseNamesWhatItCloses) {
    int cancelled = 0;
    const plixoui::PromptId notice = plixoui::open_notification_prompt("Installing Mods", "Please Wait", "");
    open_quit(nullptr, &cancelled);
    plixoui::close_prompt(notice);
    frame();
    EXPECT_EQ(text_of(prompt().header_label), "Are you sure you want to quit?");
    // The opener closes its notice again (as the installer would after a later step): the
    // question the player has not answered stays, and so does its cancel action.
    plixoui::close_prompt(notice);
    plixoui::close_prompt(plixoui::kNoPrompt);
    EXPECT_TRUE(plixoui::is_prompt_open());
    EXPECT_EQ(cancelled, 0);

    // A waiting notice its opener closes never comes on screen.
    const plixoui::PromptId waiting = plixoui::open_notification_prompt("Waiting", "", "");
    plixoui::close_prompt(waiting);
    press(prompt().cancel_button);
    EXPECT_EQ(cancelled, 1);
    EXPECT_FALSE(plixoui::is_prompt_open());
    EXPECT_TRUE(shown_boxes().empty());
}

// The prompt stays on top: a menu shown while it is up goes under it and leaves it the focus,
// which the menu takes once the prompt has gone (as the launcher shown by Apply); and hiding every
// menu (the launcher's start, the autostart) leaves the prompt on screen.
TEST_F(PromptTest, APromptStaysOnTopOfContextsShownUnderIt) {
    const plixoui::ContextId menu = make_context(nullptr);
    plixoui::open_context(menu);
    plixoui::Button* start =
        plixoui::add_resource(menu, std::make_unique<plixoui::Button>(plixoui::get_context_root_element(menu), "Start",
                                                                      plixoui::ButtonStyle::Primary));
    plixoui::set_context_autofocus_element(menu, start);
    plixoui::close_context(menu);
    int cancelled = 0;
    open_quit(nullptr, &cancelled);
    frame();
    plixoui::show_context(menu);
    frame();
    ASSERT_EQ(plixoui::ui_state->shown_contexts.size(), 2u);
    EXPECT_EQ(plixoui::ui_state->shown_contexts.back().context_id, prompt().context_id);
    EXPECT_EQ(focused(), prompt().cancel_button->element);
    press(prompt().cancel_button);
    EXPECT_EQ(cancelled, 1);
    EXPECT_EQ(focused(), start->element);

    open_quit(nullptr, &cancelled);
    plixoui::hide_all_contexts();
    EXPECT_TRUE(plixoui::is_prompt_open());
    EXPECT_FALSE(plixoui::is_context_shown(menu));
    press(prompt().cancel_button);
    EXPECT_EQ(cancelled, 2);
    EXPECT_FALSE(plixoui::any_context_shown());
    EXPECT_TRUE(shown_boxes().empty());
}

TEST_F(PromptTest, InfoAndNotificationPrompts) {
    int pressed = 0;
    plixoui::open_info_prompt(
        "Info", "Something happened", "OK", [&] { ++pressed; }, static_cast<PromptColor>(6), "");
    frame();
    EXPECT_FALSE(displayed(prompt().confirm_button));
    EXPECT_TRUE(displayed(prompt().cancel_button));
    EXPECT_EQ(text_of(prompt().cancel_button), "OK");
    // A colour outside the table is white.
    {
        std::lock_guard lock(plixoui::ui_mutex);
        prompt().cancel_button->element->Blur();
    }
    frame();
    EXPECT_EQ(border(prompt().cancel_button), Rml::Colourb(255, 255, 255, 204));
    press(prompt().cancel_button);
    EXPECT_EQ(pressed, 1);
    EXPECT_FALSE(plixoui::is_prompt_open());

    const plixoui::PromptId notice = plixoui::open_notification_prompt("Installing Mods", "Please Wait", "");
    frame();
    EXPECT_TRUE(plixoui::is_prompt_open());
    // A notice does not wait for the player.
    EXPECT_FALSE(plixoui::prompt_waits_for_player());
    EXPECT_FALSE(displayed(prompt().button_row));
    EXPECT_FALSE(displayed(prompt().confirm_button));
    EXPECT_FALSE(displayed(prompt().cancel_button));
    plixoui::close_prompt(notice);
    EXPECT_FALSE(plixoui::is_prompt_open());
    EXPECT_EQ(pressed, 1);
    // Closing a hidden prompt does nothing.
    plixoui::close_prompt(notice);
    EXPECT_TRUE(shown_boxes().empty());
}

// Escape presses the right-hand button: the cancel of a choice, the one button of a message.
// A notice has no button and stays until its opener closes it.
TEST_F(PromptTest, EscapePressesTheRightHandButtonWhenThereIsOne) {
    const SDL_Event escape = events::key_down(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);
    int confirmed = 0;
    int cancelled = 0;
    open_quit(&confirmed, &cancelled);
    frame();
    frame_with({escape});
    EXPECT_EQ(cancelled, 1);
    EXPECT_EQ(confirmed, 0);
    EXPECT_FALSE(plixoui::is_prompt_open());

    int pressed = 0;
    plixoui::open_info_prompt(
        "Info", "Something happened", "OK", [&] { ++pressed; }, PromptColor::Green, "");
    frame();
    frame_with({escape});
    EXPECT_EQ(pressed, 1);
    EXPECT_FALSE(plixoui::is_prompt_open());

    const plixoui::PromptId notice = plixoui::open_notification_prompt("Installing Mods", "Please Wait", "");
    frame();
    frame_with({escape});
    EXPECT_TRUE(plixoui::is_prompt_open());
    plixoui::close_prompt(notice);
    EXPECT_EQ(cancelled, 1);
    EXPECT_TRUE(shown_boxes().empty());
}

TEST_F(PromptTest, CloseRunsTheCancelActionOnce) {
    int confirmed = 0;
    int cancelled = 0;
    const plixoui::PromptId quit = open_quit(&confirmed, &cancelled);
    plixoui::close_prompt(quit);
    EXPECT_EQ(cancelled, 1);
    plixoui::on_prompt_cancel_pressed();
    plixoui::close_prompt(quit);
    EXPECT_EQ(cancelled, 1);
    EXPECT_FALSE(plixoui::is_prompt_open());
}

// A prompt a button's action opens waits for the prompt whose button it was, which then goes: the
// follow-up is left for the player to read, and nothing else of the first runs.
TEST_F(PromptTest, AnActionThatOpensAPromptLeavesItShown) {
    int confirmed = 0;
    int cancelled = 0;
    int follow_up = 0;
    plixoui::open_choice_prompt(
        "First", "", "Go", "Stop",
        [&] {
            ++confirmed;
            plixoui::open_info_prompt(
                "Follow-up", "Read me", "OK", [&] { ++follow_up; }, PromptColor::Grey, "");
        },
        [&] { ++cancelled; }, PromptColor::Green, PromptColor::Red, 0, "");
    frame();
    press(prompt().confirm_button);
    EXPECT_EQ(confirmed, 1);
    EXPECT_EQ(cancelled, 0);
    EXPECT_TRUE(plixoui::is_prompt_open());
    frame();
    EXPECT_EQ(text_of(prompt().header_label), "Follow-up");
    EXPECT_EQ(focused(), prompt().cancel_button->element);
    press(prompt().cancel_button);
    EXPECT_EQ(follow_up, 1);
    EXPECT_EQ(cancelled, 0);
    EXPECT_FALSE(plixoui::is_prompt_open());
}

TEST_F(PromptTest, CallerWithAContextOpenKeepsItAndFocusReturns) {
    const plixoui::ContextId menu = plixoui::create_context();
    plixoui::open_context(menu);
    plixoui::Button* quit =
        plixoui::add_resource(menu, std::make_unique<plixoui::Button>(plixoui::get_context_root_element(menu), "Quit",
                                                                      plixoui::ButtonStyle::Primary));
    quit->set_id("config__quit-game-button");
    plixoui::close_context(menu);
    plixoui::show_context(menu);
    frame();

    plixoui::open_context(menu);
    plixoui::open_choice_prompt("Quit?", "", "Quit", "Cancel", {}, {}, PromptColor::Red, PromptColor::Grey, 1,
                                "config__quit-game-button");
    EXPECT_EQ(plixoui::get_current_context(), menu);
    plixoui::close_context(menu);
    frame();
    EXPECT_EQ(focused(), prompt().cancel_button->element);
    press(prompt().cancel_button);
    EXPECT_FALSE(plixoui::is_prompt_open());
    EXPECT_EQ(focused(), quit->element);
}

} // namespace
