// The prompt overlay driven as the program drives it: opened from test code, its buttons pressed
// through the frame with the Return key on the focused button.

#include "plixoui/prompt.h"

#include "plixoui/ui_button.h"
#include "plixoui/ui_label.h"
#include "ui_frame_fixture.h"
#include "ui_toolkit/element_document.h"
#include "ui_toolkit/element_text.h"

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

    void open_quit(int* confirmed, int* cancelled) {
        plixoui::open_choice_prompt(
            "Are you sure you want to quit?", "Any progress since your last save will be lost.", "Quit", "Cancel",
            [confirmed] { ++*confirmed; }, [cancelled] { ++*cancelled; }, PromptColor::Red, PromptColor::Grey, 1, "");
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

TEST_F(PromptTest, OpeningOverAShownPromptCancelsItInPlace) {
    int confirmed = 0;
    int cancelled = 0;
    open_quit(&confirmed, &cancelled);
    frame();
    {
        std::lock_guard lock(plixoui::ui_mutex);
        ASSERT_TRUE(prompt().confirm_button->element->Focus());
    }
    int second_confirmed = 0;
    plixoui::open_choice_prompt(
        "Second", "Body", "Yes", "No", [&] { ++second_confirmed; }, {}, PromptColor::Green, PromptColor::Red, 1, "");
    frame();
    EXPECT_EQ(cancelled, 1);
    EXPECT_TRUE(plixoui::is_prompt_open());
    EXPECT_EQ(text_of(prompt().header_label), "Second");
    // The focus stays where the player had it.
    EXPECT_EQ(focused(), prompt().confirm_button->element);
    press(prompt().confirm_button);
    EXPECT_EQ(second_confirmed, 1);
    EXPECT_EQ(confirmed, 0);
    EXPECT_EQ(cancelled, 1);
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

    plixoui::open_notification_prompt("Installing Mods", "Please Wait", "");
    frame();
    EXPECT_TRUE(plixoui::is_prompt_open());
    EXPECT_FALSE(displayed(prompt().button_row));
    EXPECT_FALSE(displayed(prompt().confirm_button));
    EXPECT_FALSE(displayed(prompt().cancel_button));
    plixoui::close_prompt();
    EXPECT_FALSE(plixoui::is_prompt_open());
    EXPECT_EQ(pressed, 1);
    // Closing a hidden prompt does nothing.
    plixoui::close_prompt();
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

    plixoui::open_notification_prompt("Installing Mods", "Please Wait", "");
    frame();
    frame_with({escape});
    EXPECT_TRUE(plixoui::is_prompt_open());
    plixoui::close_prompt();
    EXPECT_EQ(cancelled, 1);
    EXPECT_TRUE(shown_boxes().empty());
}

TEST_F(PromptTest, CloseRunsTheCancelActionOnce) {
    int confirmed = 0;
    int cancelled = 0;
    open_quit(&confirmed, &cancelled);
    plixoui::close_prompt();
    EXPECT_EQ(cancelled, 1);
    plixoui::on_prompt_cancel_pressed();
    EXPECT_EQ(cancelled, 1);
    EXPECT_FALSE(plixoui::is_prompt_open());
}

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
    // The replaced prompt's cancel action ran; the follow-up stays for the player to read.
    EXPECT_EQ(cancelled, 1);
    EXPECT_TRUE(plixoui::is_prompt_open());
    frame();
    EXPECT_EQ(text_of(prompt().header_label), "Follow-up");
    press(prompt().cancel_button);
    EXPECT_EQ(follow_up, 1);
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
