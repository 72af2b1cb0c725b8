// Shown contexts and their error boxes, the navigation keys of controller input, the input mode
// with the "mouse-active" mark, and the focus functions on fixture documents.

#include "../src/ui_internal.h"
#include "plixoui/ui_state.h"
#include "ui_frame_fixture.h"
#include "ui_test_fixture.h"
#include "ui_toolkit/element_document.h"

#include <SDL.h>

#include <string>

namespace {

using namespace plixoui_test;
using plixoui::ContextId;

// Calls the UI's functions directly on UiTest's set-up instead of going through the frame hook;
// the controller bindings a test changes are put back before the base class tears down.
class UiNavigationTest : public UiTest {
protected:
    void TearDown() override {
        for (auto& [input, slot, field] : saved) {
            plixo::set_input_binding(input, slot, plixo::InputDevice::Controller, field);
        }
        UiTest::TearDown();
    }

    std::size_t shown_entries(ContextId id) {
        std::lock_guard lock(plixoui::ui_mutex);
        std::size_t count = 0;
        for (const plixoui::ShownContext& shown : plixoui::ui_state->shown_contexts) {
            count += shown.context_id == id ? 1 : 0;
        }
        return count;
    }

    void bind(plixo::GameInput input, std::size_t slot, int button) {
        const int index = static_cast<int>(input);
        saved.push_back({index, slot, plixo::get_input_binding(index, slot, plixo::InputDevice::Controller)});
        plixo::set_input_binding(index, slot, plixo::InputDevice::Controller,
                                 {plixo::InputType::ControllerButton, button});
    }

    struct Saved {
        int input;
        std::size_t slot;
        plixo::InputField field;
    };
    std::vector<Saved> saved;
};

TEST_F(UiNavigationTest, ShowAndHideFollowTheirRules) {
    const ContextId id = plixoui::create_context();
    Rml::ElementDocument* document = plixoui::get_context_document(id);

    // Shown twice: one box, two entries; one hide removes both without a box.
    plixoui::show_context(id);
    plixoui::show_context(id);
    EXPECT_EQ(shown_boxes(), std::vector<std::string>{"Attemped to show the same context twice"});
    EXPECT_EQ(shown_entries(id), 2u);
    EXPECT_TRUE(document->IsShown());
    plixoui::hide_context(id);
    EXPECT_EQ(shown_entries(id), 0u);
    EXPECT_EQ(shown_boxes().size(), 1u);

    // Hiding one that is not shown: a box, and its document is hidden all the same.
    document->Show();
    plixoui::hide_context(id);
    EXPECT_EQ(shown_boxes().back(), "Attemped to hide a context that isn't shown");
    EXPECT_FALSE(document->IsShown());

    // Nothing is shown at this point: hiding all of an empty list raises no box, unlike
    // hide_context() above. The earlier boxes are cleared so that the check sees only new ones.
    shown_boxes().clear();
    plixoui::hide_all_contexts();
    EXPECT_FALSE(plixoui::any_context_shown());
    EXPECT_TRUE(shown_boxes().empty());

    // A caller with a context open shows another and keeps its own open.
    const ContextId other = plixoui::create_context();
    plixoui::open_context(other);
    plixoui::show_context(id);
    EXPECT_EQ(plixoui::get_current_context(), other);
    plixoui::close_context(other);
    EXPECT_TRUE(plixoui::is_context_shown(id));
}

TEST_F(UiNavigationTest, ErrorBoxesWaitUntilUiMutexIsFree) {
    const ContextId id = plixoui::create_context();
    ::testing::internal::CaptureStdout();
    {
        // Named, so it holds ui_mutex until the closing brace; its release is what lets the
        // waiting box through, and the box is therefore checked again after the block.
        plixoui::detail::UiLock frame; // as the frame holds it while handlers run
        plixoui::show_context(id);
        plixoui::show_context(id);
        // The line is printed at once; the modal box would freeze the frame, so it waits.
        EXPECT_TRUE(shown_boxes().empty());
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[ERROR] Attemped to show the same context twice\n"), std::string::npos);
    EXPECT_EQ(shown_boxes(), std::vector<std::string>{"Attemped to show the same context twice"});
}

TEST_F(UiNavigationTest, QueriesReadTheShownContextsFlags) {
    const ContextId game_overlay = plixoui::create_context();
    plixoui::set_context_captures_input(game_overlay, false);
    plixoui::set_context_captures_mouse(game_overlay, false);
    plixoui::show_context(game_overlay);
    EXPECT_TRUE(plixoui::any_context_shown());
    EXPECT_FALSE(plixoui::is_any_context_capturing_input());
    EXPECT_FALSE(plixoui::is_any_context_capturing_mouse());
    // This context keeps its flags from creation, so the queries turning true shows that a new
    // context captures input and mouse by default, and that one capturing context is enough.
    const ContextId menu = plixoui::create_context();
    plixoui::show_context(menu);
    EXPECT_TRUE(plixoui::is_any_context_capturing_input());
    EXPECT_TRUE(plixoui::is_any_context_capturing_mouse());
    // While the UI is down every query answers false and show does nothing.
    auto state = std::move(plixoui::ui_state);
    EXPECT_FALSE(plixoui::is_context_shown(menu));
    EXPECT_FALSE(plixoui::is_any_context_capturing_input());
    // The menu is already shown in the state set aside, so a show that reached it would raise the
    // shown-twice box; the empty list below rules that out.
    plixoui::show_context(menu);
    plixoui::ui_state = std::move(state);
    EXPECT_TRUE(shown_boxes().empty());
}

TEST_F(UiNavigationTest, ControllerButtonsAndTheStickMapToNavigationKeys) {
    bind(plixo::GameInput::ACCEPT_MENU, 0, SDL_CONTROLLER_BUTTON_A);
    bind(plixo::GameInput::TOGGLE_MENU, 1, SDL_CONTROLLER_BUTTON_A); // accept wins
    // Slot 1 counts as well as slot 0, and bindings come before the D-pad's own meaning: this
    // button gives the F key below, not the left arrow.
    bind(plixo::GameInput::APPLY_MENU, 1, SDL_CONTROLLER_BUTTON_DPAD_LEFT);
    bind(plixo::GameInput::TOGGLE_MENU, 0, SDL_CONTROLLER_BUTTON_START);
    // A none-typed slot with the button's id never matches.
    saved.push_back(
        {static_cast<int>(plixo::GameInput::APPLY_MENU), 0,
         plixo::get_input_binding(static_cast<int>(plixo::GameInput::APPLY_MENU), 0, plixo::InputDevice::Controller)});
    plixo::set_input_binding(static_cast<int>(plixo::GameInput::APPLY_MENU), 0, plixo::InputDevice::Controller,
                             {plixo::InputType::None, SDL_CONTROLLER_BUTTON_B});
    // A key of 0 means that the button has no navigation key. B gives 0 although its id stands in
    // a slot, because that slot's type is None.
    struct Case {
        int button;
        std::int32_t key;
    };
    const Case cases[] = {
        {SDL_CONTROLLER_BUTTON_A, SDLK_RETURN},
        {SDL_CONTROLLER_BUTTON_DPAD_LEFT, SDLK_f},
        {SDL_CONTROLLER_BUTTON_START, SDLK_ESCAPE},
        {SDL_CONTROLLER_BUTTON_DPAD_UP, SDLK_UP},
        {SDL_CONTROLLER_BUTTON_DPAD_DOWN, SDLK_DOWN},
        {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, SDLK_RIGHT},
        {SDL_CONTROLLER_BUTTON_B, 0},
        {SDL_CONTROLLER_BUTTON_X, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plixoui::controller_button_to_key(events::button(true, c.button)), c.key) << c.button;
    }
    // The axis picks a pair of keys and the sign one of the two, with 0.0 counted as positive. No
    // threshold is applied here, so the caller has to decide first whether the stick is far enough
    // out. Axis 2 has no keys.
    EXPECT_EQ(plixoui::stick_axis_to_key(1, -0.7f), SDLK_UP);
    EXPECT_EQ(plixoui::stick_axis_to_key(1, 0.7f), SDLK_DOWN);
    EXPECT_EQ(plixoui::stick_axis_to_key(0, -0.7f), SDLK_LEFT);
    EXPECT_EQ(plixoui::stick_axis_to_key(0, 0.0f), SDLK_RIGHT);
    EXPECT_EQ(plixoui::stick_axis_to_key(2, 0.9f), 0);
}

TEST_F(UiNavigationTest, InputModeMarksTheTopmostMouseContextsWindow) {
    const auto make = [](bool captures_mouse) {
        const ContextId id = plixoui::create_context();
        Rml::ElementDocument* document = plixoui::get_context_document(id);
        auto window = document->CreateElement("div");
        // The mark is looked up on the element with this id, so each document gets one; the id is
        // set before AppendChild() takes ownership of the element.
        window->SetId("window");
        document->AppendChild(std::move(window));
        plixoui::set_context_captures_mouse(id, captures_mouse);
        return id;
    };
    const ContextId menu = make(true);
    const ContextId overlay = make(false);
    plixoui::show_context(menu);
    plixoui::show_context(overlay); // on top, but it leaves the mouse alone
    const auto mark = [](ContextId id) {
        return plixoui::get_context_document(id)->GetElementById("window")->HasAttribute("mouse-active");
    };
    // The first two fields go into update_input_mode(), the last two are the state expected after
    // it. The steps share one state, so each starts from the mode the one before left.
    struct Step {
        bool mouse_input;
        bool non_mouse_input;
        bool mouse_mode;
        bool changed;
    };
    // Mouse input alone turns mouse mode on, and a repeat of it is no change. With both kinds in
    // one step the mode goes off. No input keeps the mode, as does non-mouse input when it is
    // already off.
    const Step steps[] = {
        {false, false, false, false}, {true, false, true, true},    {true, false, true, false},
        {true, true, false, true},    {false, false, false, false}, {false, true, false, false},
    };
    std::lock_guard lock(plixoui::ui_mutex);
    plixoui::UiState& state = *plixoui::ui_state;
    for (const Step& step : steps) {
        state.update_input_mode(step.mouse_input, step.non_mouse_input);
        EXPECT_EQ(state.mouse_mode, step.mouse_mode);
        EXPECT_EQ(state.input_mode_changed, step.changed);
        EXPECT_EQ(mark(menu), step.mouse_mode);
        EXPECT_FALSE(mark(overlay));
    }
    EXPECT_TRUE(state.input_mode_known);
}

// Tab order: a, b, c (d hidden, e unfocusable with a focusable child, f untabbed with a tabbed
// child), g; c carries "autofocus".
const char* const kFocusMarkup = R"(<body>
<div id="a" style="tab-index: auto"/>
<div id="group">
  <div id="b" style="tab-index: auto"/>
  <div id="d" style="tab-index: auto; display: none"/>
  <div id="c" style="tab-index: auto" autofocus=""/>
</div>
<div id="e" style="focus: none"><div id="e1" style="tab-index: auto"/></div>
<div id="f"><div id="f1" style="tab-index: auto"/></div>
<div id="g" style="tab-index: auto"/>
</body>)";

TEST_F(UiNavigationTest, FocusFunctionsWalkTheTabOrder) {
    Rml::ElementDocument* document = plixoui::ui_state->toolkit_context->LoadDocumentFromMemory(kFocusMarkup);
    ASSERT_NE(document, nullptr);
    // Shown without giving focus to anything; the checks below name the element they work on, so
    // none depends on the current focus.
    document->Show(Rml::ModalFlag::None, Rml::FocusFlag::None);
    const auto el = [&](const char* id) { return document->GetElementById(id); };
    // A null result becomes "none", so a search that finds nothing fails the comparison instead of
    // crashing.
    const auto name = [](Rml::Element* element) { return element ? element->GetId() : std::string("none"); };

    // 0 means that the element takes focus itself, 1 that it does not but its subtree may be
    // searched, 2 that the whole subtree is out. So e gives 2 although e1 has a tab index.
    EXPECT_EQ(plixoui::can_focus(el("a")), 0);
    EXPECT_EQ(plixoui::can_focus(el("group")), 1);
    EXPECT_EQ(plixoui::can_focus(el("d")), 2);
    EXPECT_EQ(plixoui::can_focus(el("e")), 2);

    struct Walk {
        const char* from;
        bool forward;
        const char* to;
    };
    // From c forward comes f1: e is passed over with its child, while f is entered for its own.
    // The order wraps, g to a forward and a to g backward. A walk may start outside the order, as
    // from group, which leads to b.
    const Walk walks[] = {
        {"a", true, "b"},  {"b", true, "c"},   {"c", true, "f1"}, {"f1", true, "g"},    {"g", true, "a"},
        {"a", false, "g"}, {"f1", false, "c"}, {"c", false, "b"}, {"group", true, "b"},
    };
    for (const Walk& walk : walks) {
        EXPECT_EQ(name(plixoui::find_next_tab_element(el(walk.from), walk.forward)), walk.to)
            << walk.from << (walk.forward ? " forward" : " backward");
    }
    // Backward, so the search starts at the end of group and meets c before b.
    EXPECT_EQ(name(plixoui::search_focus_subtree(el("group"), false)), "c");
    EXPECT_EQ(name(plixoui::find_autofocus_element(document)), "c");
    // Without the attribute anywhere, the search falls back to the first element of the tab order.
    el("c")->RemoveAttribute("autofocus");
    EXPECT_EQ(name(plixoui::find_autofocus_element(document)), "a");
    document->Hide();
}

TEST_F(UiNavigationTest, NavigationFromAHiddenFocusGoesToTheAutofocusElement) {
    const ContextId id = plixoui::create_context();
    Rml::ElementDocument* document = plixoui::get_context_document(id);
    // The autofocus mark sits on the second element, so landing on y later cannot be mistaken for
    // falling back to the first in tab order.
    document->SetInnerRML(R"(<div id="x" style="tab-index: auto"/><div id="y" style="tab-index: auto" autofocus=""/>)");
    plixoui::show_context(id);
    std::lock_guard lock(plixoui::ui_mutex);
    plixoui::UiState& state = *plixoui::ui_state;
    ASSERT_TRUE(document->GetElementById("x")->Focus());
    // A focused element that can take focus keeps it.
    state.update_focus(false, true);
    EXPECT_EQ(document->GetFocusLeafNode()->GetId(), "x");
    document->GetElementById("x")->SetProperty("display", "none");
    state.update_focus(false, true);
    EXPECT_EQ(document->GetFocusLeafNode()->GetId(), "y");
    // Switching to the mouse blurs it.
    state.update_input_mode(true, false);
    state.update_focus(true, false);
    // The leaf is dereferenced, so some element must still be the focus leaf after the blur; the
    // check is only that it is no longer y.
    EXPECT_NE(document->GetFocusLeafNode()->GetId(), "y");
}

} // namespace
