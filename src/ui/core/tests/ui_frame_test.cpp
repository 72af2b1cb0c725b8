// The frame hook over scripted SDL events and a clock the test sets: navigation keys from the
// keyboard, the D-pad and the stick with their repeat, input mode, the menu shortcut, the
// launcher, the toolkit's size, the frame after shutdown, and when the renderer need not draw a
// frame at all.

#include "ui_frame_fixture.h"

#include "../src/ui_internal.h"

#include "plixoui/rml_render_interface_vaelo.h"
#include "plixoui/ui_button.h"
#include "plixoui/ui_toggle.h"
#include "thalvix/count.h"
#include "ui_toolkit/element_document.h"
#include "ui_toolkit/input.h"

#include <functional>
#include <optional>
#include <string>

namespace {

using namespace plixoui_test;
using plixoui::ContextId;
namespace ki = Rml::Input;

struct FrameStep {
    std::vector<SDL_Event> events;
    std::int64_t advance = 0; // clock advance before the frame
    std::vector<int> keys;    // key-downs the shown document receives in that frame
    bool start_scan = false;  // a controller binding scan runs from this frame on
};

struct KeyScript {
    const char* name;
    bool capturing;
    std::vector<std::pair<plixo::GameInput, int>> bindings;
    std::vector<FrameStep> steps;
};

constexpr std::int64_t kMs = kSecond / 1000;

TEST_F(UiFrameTest, NavigationKeysAndTheirRepeat) {
    using events::axis;
    using events::button;
    const std::vector<KeyScript> scripts = {
        {"stick right at 0.6: a press, a repeat after 0.5 s, then every 0.05 s; 0.3 holds; under 0.15 stops",
         true,
         {},
         {{{axis(0, 0.6f)}, 0, {ki::KI_RIGHT}},
          {{}, 499 * kMs, {}},
          {{}, 1 * kMs, {ki::KI_RIGHT}},
          {{}, 49 * kMs, {}},
          {{}, 1 * kMs, {ki::KI_RIGHT}},
          {{axis(0, 0.3f)}, 50 * kMs, {ki::KI_RIGHT}},
          {{axis(0, 0.6f)}, 10 * kMs, {}},
          {{axis(0, 0.1f)}, 40 * kMs, {}},
          {{}, kSecond, {}}}},
        {"a stick that overshoots the centre still stops its repeat",
         true,
         {},
         {{{axis(0, 0.6f)}, 0, {ki::KI_RIGHT}}, {{axis(0, -0.1f)}, kSecond, {}}, {{}, kSecond, {}}}},
        {"left stick up and left; other axes send nothing",
         true,
         {},
         {{{axis(1, -0.7f), axis(0, -0.7f), axis(2, 0.9f)}, 0, {ki::KI_UP, ki::KI_LEFT}}}},
        {"a slow frame catches up one repeat per frame",
         true,
         {},
         {{{button(true, SDL_CONTROLLER_BUTTON_DPAD_RIGHT)}, 0, {ki::KI_RIGHT}},
          {{}, 2 * kSecond, {ki::KI_RIGHT}},
          {{}, 0, {ki::KI_RIGHT}},
          {{button(false, SDL_CONTROLLER_BUTTON_DPAD_RIGHT)}, 0, {}}}},
        {"a D-pad press with no capturing context sends nothing and starts no repeat",
         false,
         {},
         {{{button(true, SDL_CONTROLLER_BUTTON_DPAD_DOWN)}, 0, {}}, {{}, kSecond, {}}}},
        {"menu bindings win over the D-pad, accept over toggle",
         true,
         {{plixo::GameInput::ACCEPT_MENU, SDL_CONTROLLER_BUTTON_DPAD_UP},
          {plixo::GameInput::TOGGLE_MENU, SDL_CONTROLLER_BUTTON_DPAD_UP},
          {plixo::GameInput::APPLY_MENU, SDL_CONTROLLER_BUTTON_Y}},
         {{{button(true, SDL_CONTROLLER_BUTTON_DPAD_UP), button(false, SDL_CONTROLLER_BUTTON_DPAD_UP),
            button(true, SDL_CONTROLLER_BUTTON_Y), button(false, SDL_CONTROLLER_BUTTON_Y)},
           0,
           {ki::KI_RETURN, ki::KI_F}}}},
        {"during a binding scan a release still stops the repeat and nothing reaches the toolkit",
         true,
         {},
         {{{button(true, SDL_CONTROLLER_BUTTON_DPAD_LEFT)}, 0, {ki::KI_LEFT}},
          {{button(false, SDL_CONTROLLER_BUTTON_DPAD_LEFT), button(true, SDL_CONTROLLER_BUTTON_DPAD_UP),
            events::key_down(SDLK_DOWN, SDL_SCANCODE_DOWN)},
           kSecond,
           {},
           true},
          {{}, kSecond, {}}}},
    };

    for (const KeyScript& script : scripts) {
        SCOPED_TRACE(script.name);
        KeyRecorder recorder;
        const ContextId id = make_context(&recorder, script.capturing);
        plixoui::show_context(id);
        for (const auto& [input, button_id] : script.bindings) {
            bind_controller(input, button_id);
        }
        int step_index = 0;
        for (const FrameStep& step : script.steps) {
            SCOPED_TRACE("step " + std::to_string(step_index++));
            if (step.start_scan) {
                plixo::start_binding_scan(plixo::InputDevice::Controller);
            }
            test_time += step.advance;
            for (const SDL_Event& event : step.events) {
                plixoui::queue_ui_event(event);
            }
            frame();
            EXPECT_EQ(recorder.take(), step.keys);
        }
        // Nothing repeats into the next script.
        plixo::stop_binding_scan();
        frame_with(
            {events::button(false, SDL_CONTROLLER_BUTTON_DPAD_UP), events::axis(0, 0.0f), events::axis(1, 0.0f)});
        plixoui::hide_context(id);
        plixoui::destroy_context(id);
        for (auto& saved : saved_bindings) {
            plixo::set_input_binding(saved.input, saved.slot, plixo::InputDevice::Controller, saved.field);
        }
        saved_bindings.clear();
    }
    EXPECT_TRUE(shown_boxes().empty());
}

TEST_F(UiFrameTest, MouseMotionCountsFromAHundredPixels) {
    const ContextId id = make_context(nullptr);
    plixoui::show_context(id);
    // 99 pixels from the start (0, 0) in navigation mode: neither mouse mode nor a new origin.
    frame_with({events::motion(99, 0)});
    EXPECT_FALSE(mouse_mode());
    frame_with({events::motion(60, 80)}); // 100 from (0, 0), 39.05 from (99, 0)
    EXPECT_TRUE(mouse_mode());
    EXPECT_TRUE(shown_boxes().empty());
}

TEST_F(UiFrameTest, ControllerInputKeepsMouseMotionFromSwitchingModes) {
    const ContextId id = make_context(nullptr);
    plixoui::show_context(id);
    frame_with({events::button(true, SDL_CONTROLLER_BUTTON_A)});
    EXPECT_TRUE(TestMenus::controller_active);
    frame_with({events::motion(500, 500)});
    EXPECT_FALSE(mouse_mode());
    frame_with({events::mouse_button_down(500, 500)});
    EXPECT_TRUE(mouse_mode());
    EXPECT_FALSE(TestMenus::controller_active);
    // Keyboard and mouse in one frame: navigation wins.
    frame_with({events::motion(900, 900), events::key_down(SDLK_a, SDL_SCANCODE_A)});
    EXPECT_FALSE(mouse_mode());
}

TEST_F(UiFrameTest, EscapeInGameShowsTheConfigMenuOncePerKeyDown) {
    const ContextId config = make_context(nullptr);
    TestMenus::config = config;
    const SDL_Event escape = events::key_down(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);
    // Before the game starts the shortcut does nothing.
    frame_with({escape});
    EXPECT_FALSE(plixoui::is_context_shown(config));
    set_game_started(true);
    frame_with({escape, escape});
    EXPECT_TRUE(plixoui::is_context_shown(config));
    frame_with({escape});
    plixoui::hide_context(config);
    EXPECT_FALSE(plixoui::is_context_shown(config));
    // The toggle-menu button does the same.
    bind_controller(plixo::GameInput::TOGGLE_MENU, SDL_CONTROLLER_BUTTON_START);
    frame_with({events::button(true, SDL_CONTROLLER_BUTTON_START)});
    EXPECT_TRUE(plixoui::is_context_shown(config));
    // Shown once each time: no "shown twice" box.
    EXPECT_TRUE(shown_boxes().empty());
}

TEST_F(UiFrameTest, LauncherShownOnTheFirstFrameBeforeTheGameStarts) {
    const ContextId launcher = make_context(nullptr);
    TestMenus::launcher = launcher;
    // Shown and drawn into the list through the render interface.
    EXPECT_GT(frame(), 0u);
    EXPECT_TRUE(plixoui::is_context_shown(launcher));
    // Once it is hidden, the next frame brings it back; not once the game has started.
    plixoui::hide_context(launcher);
    frame();
    EXPECT_TRUE(plixoui::is_context_shown(launcher));
    plixoui::hide_context(launcher);
    set_game_started(true);
    EXPECT_EQ(frame(), 0u);
    EXPECT_FALSE(plixoui::is_context_shown(launcher));
}

TEST_F(UiFrameTest, AFrameIsWantedOnlyWhileSomethingMayHaveChanged) {
    // The renderer asks before it draws the same game image again; each change below asks for
    // one frame, which draws it, and then the UI is at rest again.
    KeyRecorder recorder;
    const ContextId id = make_context(&recorder);
    plixoui::show_context(id);
    EXPECT_TRUE(plixoui::ui_frame_changed());
    frame();
    EXPECT_FALSE(plixoui::ui_frame_changed());
    // Asking takes ui_mutex on the frame's thread, which counts as no change.
    EXPECT_FALSE(plixoui::ui_frame_changed());

    struct Case {
        const char* change;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"a key", [] { plixoui::queue_ui_event(events::key_down(SDLK_a, SDL_SCANCODE_A)); }},
        {"a window event", [] {
             SDL_Event exposed{};
             exposed.type = SDL_WINDOWEVENT;
             exposed.window.event = SDL_WINDOWEVENT_EXPOSED;
             plixoui::queue_ui_event(exposed);
         }},
        {"a context hidden elsewhere", [&] { plixoui::hide_context(id); }},
        {"a context shown elsewhere", [&] { plixoui::show_context(id); }},
        {"an element changed with its context open", [&] {
             plixoui::open_context(id);
             plixoui::close_context(id);
         }},
        {"an image queued", [] { plixoui::queue_image_rgba32("frame-test", std::vector<std::uint8_t>(4), 1, 1); }},
    };
    for (const Case& c : cases) {
        c.make();
        EXPECT_TRUE(plixoui::ui_frame_changed()) << c.change;
        frame();
        EXPECT_FALSE(plixoui::ui_frame_changed()) << c.change;
    }

    // A held D-pad repeats: frames are wanted until it is released.
    frame_with({events::button(true, SDL_CONTROLLER_BUTTON_DPAD_DOWN)});
    EXPECT_TRUE(plixoui::ui_frame_changed());
    frame_with({events::button(false, SDL_CONTROLLER_BUTTON_DPAD_DOWN)});
    EXPECT_FALSE(plixoui::ui_frame_changed());

    // A binding scan takes input the UI does not see as events: frames while it runs, and one
    // more after it ends, which takes the scanned input.
    plixo::start_binding_scan(plixo::InputDevice::Keyboard);
    EXPECT_TRUE(plixoui::ui_frame_changed());
    frame();
    EXPECT_TRUE(plixoui::ui_frame_changed());
    plixo::stop_binding_scan();
    EXPECT_TRUE(plixoui::ui_frame_changed());
    frame();
    EXPECT_FALSE(plixoui::ui_frame_changed());

    // An empty screen before the game starts: the next frame shows the launcher, when there is one.
    plixoui::hide_context(id);
    frame();
    EXPECT_FALSE(plixoui::ui_frame_changed());
    TestMenus::launcher = id;
    EXPECT_TRUE(plixoui::ui_frame_changed());
    frame();
    EXPECT_FALSE(plixoui::ui_frame_changed());
    // (Asked from this thread, the query below counts as a change: it takes ui_mutex.)
    EXPECT_TRUE(plixoui::is_context_shown(id));

    // Nothing is drawn while the UI is down.
    plixoui::ui_shutdown_hook();
    frame();
    EXPECT_FALSE(plixoui::ui_frame_changed());
}

TEST_F(UiFrameTest, ASlideIsDrawnToItsEndAndOnceMoreWithoutFurtherInput) {
    // The toggle slides on the runtime's host clock, which the test moves.
    struct SetClock : thalvix::HostClock {
        thalvix::SteadyTime now() override { return thalvix::time_base() + elapsed; }
        void sleep_for(std::chrono::nanoseconds) override {}
        std::chrono::nanoseconds elapsed{std::chrono::seconds(1)};
    } clock;
    thalvix::set_host_clock(&clock);
    struct Restore {
        ~Restore() { thalvix::set_host_clock(nullptr); }
    } restore;
    resize(1920, 1080); // one pixel a dp
    const ContextId id = make_context(nullptr);
    plixoui::open_context(id);
    auto* toggle = plixoui::add_resource(id, std::make_unique<plixoui::Toggle>(plixoui::get_context_root_element(id)));
    plixoui::close_context(id);
    plixoui::show_context(id);
    frame();
    frame();
    ASSERT_FALSE(plixoui::ui_frame_changed());
    // Read without ui_mutex, which would count as a change: nothing else runs the UI here.
    const auto knob_left = [&] {
        const Rml::Property* left = toggle->knob->element->GetLocalProperty(Rml::PropertyId::Left);
        return left != nullptr ? left->Get<float>() : -1.0f;
    };
    const auto click_knob = [&] {
        Rml::Element* knob = toggle->knob->element;
        const int x = static_cast<int>(knob->GetAbsoluteLeft() + 10.0f);
        const int y = static_cast<int>(knob->GetAbsoluteTop() + 10.0f);
        frame_with({events::motion(x, y), events::mouse_button_down(x, y), events::mouse_button_up(x, y)});
    };

    // The click's frame starts the slide; nothing else comes from outside, yet each frame of the
    // slide asks for the next, and the frame after the knob arrived is drawn too.
    click_knob();
    EXPECT_TRUE(toggle->get_checked());
    EXPECT_EQ(knob_left(), 4.0f);
    EXPECT_TRUE(plixoui::ui_frame_changed()) << "the slide has begun";
    clock.elapsed += std::chrono::milliseconds(50);
    frame();
    EXPECT_NEAR(knob_left(), 41.0f, 0.01f);
    EXPECT_TRUE(plixoui::ui_frame_changed()) << "half-way";
    clock.elapsed += std::chrono::milliseconds(60);
    frame();
    EXPECT_EQ(knob_left(), 78.0f);
    EXPECT_TRUE(plixoui::ui_frame_changed()) << "the frame after the knob arrived";
    frame();
    EXPECT_FALSE(plixoui::ui_frame_changed()) << "at rest";
    clock.elapsed += std::chrono::seconds(3);
    EXPECT_FALSE(plixoui::ui_frame_changed()) << "still at rest";

    // A context that is hidden keeps its slide for when it is shown again, without frames meanwhile.
    click_knob();
    EXPECT_FALSE(toggle->get_checked());
    plixoui::hide_context(id);
    frame();
    frame();
    EXPECT_FALSE(plixoui::ui_frame_changed());
    EXPECT_EQ(knob_left(), 78.0f);
    plixoui::show_context(id);
    EXPECT_TRUE(plixoui::ui_frame_changed());
    clock.elapsed += std::chrono::milliseconds(200);
    frame();
    EXPECT_EQ(knob_left(), 4.0f);
    // The knob left the pointer, which stood still: the hover the update moved is drawn by the
    // next frame, which asks for the one after it.
    EXPECT_TRUE(plixoui::ui_frame_changed());
    frame();
    EXPECT_TRUE(plixoui::ui_frame_changed());
    frame();
    EXPECT_FALSE(plixoui::ui_frame_changed());
}

TEST_F(UiFrameTest, ToolkitDimensionsSetOncePerSize) {
    const ContextId id = make_context(nullptr);
    plixoui::show_context(id);
    Rml::Context* context = plixoui::ui_state->toolkit_context;
    frame();
    EXPECT_EQ(context->GetDimensions(), Rml::Vector2i(64, 32));
    EXPECT_FLOAT_EQ(context->GetDensityIndependentPixelRatio(), 32.0f / 1080.0f);
    // Same size again: not set again (the mark below stays).
    context->SetDimensions({7, 7});
    frame();
    EXPECT_EQ(context->GetDimensions(), Rml::Vector2i(7, 7));
    resize(80, 48);
    frame();
    EXPECT_EQ(context->GetDimensions(), Rml::Vector2i(80, 48));
}

TEST_F(UiFrameTest, AFrameAfterShutdownOnlyWritesTheHint) {
    frame();
    EXPECT_STREQ(SDL_GetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS), "1");
    plixoui::ui_shutdown_hook();
    plixoui::Menus off = TestMenus::table();
    off.get_background_input_mode = [] { return 1; };
    plixoui::set_menus(off);
    plixoui::queue_ui_event(events::key_down(SDLK_a, SDL_SCANCODE_A));
    EXPECT_EQ(frame(), 0u);
    EXPECT_STREQ(SDL_GetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS), "0");
    // The event waits for the next start-up.
    SDL_Event kept;
    ASSERT_TRUE(plixoui::take_ui_event(kept));
    EXPECT_EQ(kept.type, static_cast<Uint32>(SDL_KEYDOWN));
    // TearDown shuts the UI down again: a second shutdown is harmless.
}

TEST_F(UiFrameTest, AButtonHeldAcrossARestartOfTheUiRepeatsNothingInTheNewOne) {
    KeyRecorder before;
    plixoui::show_context(make_context(&before));
    frame_with({events::button(true, SDL_CONTROLLER_BUTTON_DPAD_DOWN)});
    EXPECT_EQ(before.take(), std::vector<int>{ki::KI_DOWN});
    plixoui::ui_shutdown_hook();
    plixoui::ui_init_hook(&rhi, device.get());

    KeyRecorder after;
    plixoui::show_context(make_context(&after));
    test_time += kSecond;
    frame();
    frame();
    EXPECT_TRUE(after.take().empty());
}

// A menu of three buttons in a column, the middle one its autofocus element, driven by the
// keyboard, the D-pad and the stick through the frame.
// The pointer's highlight yields to keys: the first key takes it away, so only the focused
// button is lit; the pointer lights one again once it counts as the pointer once more.
TEST_F(UiFrameTest, KeysTakeThePointersHighlightAway) {
    resize(640, 360);
    const ContextId id = plixoui::create_context();
    plixoui::open_context(id);
    plixoui::Element* root = plixoui::get_context_root_element(id);
    root->set_flex_direction(plixoui::FlexDirection::Column);
    plixoui::Button* buttons[2];
    for (plixoui::Button*& button : buttons) {
        button = plixoui::add_resource(id, std::make_unique<plixoui::Button>(root, "B", plixoui::ButtonStyle::Primary));
    }
    plixoui::set_context_autofocus_element(id, buttons[0]);
    plixoui::close_context(id);
    plixoui::show_context(id);
    frame();

    Rml::Element* second = buttons[1]->element;
    const int x = static_cast<int>(second->GetAbsoluteLeft() + second->GetClientWidth() / 2.0f);
    const int y = static_cast<int>(second->GetAbsoluteTop() + second->GetClientHeight() / 2.0f);
    frame_with({events::motion(x + 150, y + 150), events::motion(x, y)});
    ASSERT_TRUE(mouse_mode());
    EXPECT_TRUE(second->IsPseudoClassSet("hover"));
    EXPECT_TRUE(buttons[1]->is_style_enabled("hover"));

    frame_with({events::key_down(SDLK_UP, SDL_SCANCODE_UP)});
    EXPECT_FALSE(mouse_mode());
    EXPECT_FALSE(second->IsPseudoClassSet("hover"));
    EXPECT_FALSE(buttons[1]->is_style_enabled("hover"));
    EXPECT_EQ(plixoui::ui_state->toolkit_context->GetFocusElement(), buttons[0]->element);

    frame_with({events::motion(x + 150, y), events::motion(x, y)});
    EXPECT_TRUE(mouse_mode());
    EXPECT_TRUE(buttons[1]->is_style_enabled("hover"));
}

TEST_F(UiFrameTest, ControllerAndKeyboardSequencesMoveTheFocus) {
    const ContextId id = plixoui::create_context();
    std::vector<std::string> ids;
    plixoui::open_context(id);
    plixoui::Element* root = plixoui::get_context_root_element(id);
    root->set_flex_direction(plixoui::FlexDirection::Column);
    plixoui::Button* buttons[3];
    for (int i = 0; i < 3; ++i) {
        buttons[i] =
            plixoui::add_resource(id, std::make_unique<plixoui::Button>(root, "B", plixoui::ButtonStyle::Primary));
        ids.push_back(buttons[i]->id);
    }
    plixoui::set_context_autofocus_element(id, buttons[1]);
    plixoui::close_context(id);
    plixoui::show_context(id);
    frame(); // laid out

    Rml::Context* context = plixoui::ui_state->toolkit_context;
    const auto focused = [&]() -> std::string {
        Rml::Element* element = context->GetFocusElement();
        return element ? element->GetId() : std::string();
    };
    EXPECT_EQ(focused(), ids[1]);

    struct Sequence {
        const char* name;
        std::vector<SDL_Event> events;
        int expected;
    };
    const std::vector<Sequence> sequences = {
        {"down arrow", {events::key_down(SDLK_DOWN, SDL_SCANCODE_DOWN)}, 2},
        {"up arrow twice", {events::key_down(SDLK_UP, SDL_SCANCODE_UP), events::key_down(SDLK_UP, SDL_SCANCODE_UP)}, 0},
        {"D-pad down",
         {events::button(true, SDL_CONTROLLER_BUTTON_DPAD_DOWN),
          events::button(false, SDL_CONTROLLER_BUTTON_DPAD_DOWN)},
         1},
        {"stick down", {events::axis(1, 0.8f), events::axis(1, 0.0f)}, 2},
        {"stick up, held for one repeat", {events::axis(1, -0.8f)}, 1},
    };
    for (const Sequence& sequence : sequences) {
        SCOPED_TRACE(sequence.name);
        for (const SDL_Event& event : sequence.events) {
            plixoui::queue_ui_event(event);
        }
        frame();
        EXPECT_EQ(focused(), ids[static_cast<std::size_t>(sequence.expected)]);
    }
    test_time += kSecond / 2;
    frame(); // the repeat of the held stick
    EXPECT_EQ(focused(), ids[0]);
    frame_with({events::axis(1, 0.0f)});
}

} // namespace
