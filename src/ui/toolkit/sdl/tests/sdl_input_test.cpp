/*
 * Checks the translation of SDL events in two ways. Table rows feed one made-up event each to the
 * inner handler with a recording target, then compare the logged calls, their order and the
 * returned value; another table checks key codes on their own. The last test sends a sequence of
 * events through the public handler to a real toolkit context and looks at the resulting document
 * state, so its steps depend on one another.
 */
#include "toolkit_input_target.h"
#include "ui_toolkit/core.h"
#include "ui_toolkit/sdl_input.h"
#include "ui_toolkit/testing/recording_render_interface.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

namespace Input = Rml::Input;
using Lines = std::vector<std::string>;

// Logs every call as "<call> <arguments>" and answers `consumes` for what the toolkit would.
class RecordingTarget final : public plixoui::detail::ToolkitInputTarget {
public:
    bool key_down(Input::KeyIdentifier key, int modifiers) override {
        // Keys and modifiers are logged as plain numbers, so the expected lines in the table spell
        // out the toolkit's numeric values.
        return Log("key_down " + std::to_string(key) + " " + std::to_string(modifiers));
    }
    bool key_up(Input::KeyIdentifier key, int modifiers) override {
        return Log("key_up " + std::to_string(key) + " " + std::to_string(modifiers));
    }
    bool text_input(const Rml::String& text) override { return Log("text [" + text + "]"); }
    bool mouse_move(int x, int y, int modifiers) override {
        return Log("move " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(modifiers));
    }
    bool mouse_button_down(int button, int modifiers) override {
        return Log("down " + std::to_string(button) + " " + std::to_string(modifiers));
    }
    bool mouse_button_up(int button, int modifiers) override {
        return Log("up " + std::to_string(button) + " " + std::to_string(modifiers));
    }
    bool mouse_wheel(float delta, int modifiers) override {
        // std::to_string prints a float with six decimals, which is why the expected lines read
        // like "wheel -2.000000 0".
        return Log("wheel " + std::to_string(delta) + " " + std::to_string(modifiers));
    }
    bool mouse_leave() override { return Log("leave"); }
    void set_dimensions(Rml::Vector2i dimensions) override {
        // The answer is dropped here and in capture_mouse, because neither call has a result; the
        // log line is what the tests look at.
        Log("dimensions " + std::to_string(dimensions.x) + " " + std::to_string(dimensions.y));
    }
    void capture_mouse(bool captured) override { Log(captured ? "capture on" : "capture off"); }

    // Public so that a test can set it from its row before the handler runs.
    bool consumes = true;
    Lines log;

private:
    // Records before answering, so the log keeps the calls in the order they arrived whatever the
    // answer is.
    bool Log(const std::string& line) {
        log.push_back(line);
        return consumes;
    }
};

// Like the other builders below, this sets only the type and the fields the handler reads for that
// kind of event.
SDL_Event Key(Uint32 type, SDL_Keycode key, Uint16 mod = KMOD_NONE) {
    SDL_Event event{};
    event.type = type;
    event.key.keysym.sym = key;
    event.key.keysym.mod = mod;
    return event;
}
SDL_Event Text(const char* text) {
    SDL_Event event{};
    event.type = SDL_TEXTINPUT;
    // strncpy fills the rest of the buffer with zeros, so a text shorter than the buffer is
    // terminated. A text as long as the buffer or longer would not be.
    std::strncpy(event.text.text, text, sizeof event.text.text);
    return event;
}
SDL_Event Motion(int x, int y) {
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.x = x;
    event.motion.y = y;
    return event;
}
SDL_Event Button(Uint32 type, Uint8 button) {
    SDL_Event event{};
    event.type = type;
    event.button.button = button;
    return event;
}
SDL_Event Wheel(int y) {
    SDL_Event event{};
    event.type = SDL_MOUSEWHEEL;
    event.wheel.y = y;
    return event;
}
// data1 and data2 matter only for size changes, where they are width and height; other window
// events leave them at 0.
SDL_Event Window(Uint8 window_event, int data1 = 0, int data2 = 0) {
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.event = window_event;
    event.window.data1 = data1;
    event.window.data2 = data2;
    return event;
}
// For events the handler ignores by type alone, so no other field needs a value.
SDL_Event OfType(Uint32 type) {
    SDL_Event event{};
    event.type = type;
    return event;
}

// One event and what must come of it. The target's answer and the expected result are separate
// fields because they can differ: a size change returns false even when the target answers true.
struct EventCase {
    const char* name;
    SDL_Event event;
    Uint16 mouse_modifiers; // SDL's modifier state while the event is handled
    bool consumes;          // what the recording target answers
    // Compared as a whole, so a missing call, an extra one or a different order fails the row. An
    // empty list means the target must not be touched.
    Lines expected;
    bool result;
};

// Modifier masks of the toolkit: ctrl 1, shift 2, alt 4, meta 8, caps 16, num 32, scroll 64.
const EventCase kEventCases[] = {
    {"letter_with_modifiers",
     Key(SDL_KEYDOWN, SDLK_f, KMOD_LCTRL | KMOD_RSHIFT | KMOD_CAPS),
     0,
     true,
     {"key_down 17 19"},
     true},
    {"every_modifier",
     Key(SDL_KEYUP, SDLK_a, KMOD_RALT | KMOD_LGUI | KMOD_NUM | KMOD_SCROLL),
     0,
     false,
     {"key_up 12 108"},
     false},
    // Return and keypad Enter type a line feed after the key; the key alone counts as consumed.
    {"return_types_a_line_feed", Key(SDL_KEYDOWN, SDLK_RETURN), 0, true, {"key_down 72 0", "text [\n]"}, true},
    {"keypad_enter_types_a_line_feed",
     Key(SDL_KEYDOWN, SDLK_KP_ENTER),
     0,
     false,
     {"key_down 61 0", "text [\n]"},
     false},
    {"return_released_types_nothing", Key(SDL_KEYUP, SDLK_RETURN), 0, true, {"key_up 72 0"}, true},
    {"text", Text("h\xC3\xA9"), 0, true, {"text [h\xC3\xA9]"}, true},
    {"motion_takes_sdls_modifier_state", Motion(120, 45), KMOD_LSHIFT, false, {"move 120 45 2"}, false},
    {"left_press_captures_the_mouse",
     Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT),
     0,
     true,
     {"capture on", "down 0 0"},
     true},
    {"right_release_lets_it_go",
     Button(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT),
     KMOD_LCTRL,
     true,
     {"capture off", "up 1 1"},
     true},
    {"middle_press", Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_MIDDLE), 0, true, {"capture on", "down 2 0"}, true},
    {"extra_button_after_the_three",
     Button(SDL_MOUSEBUTTONUP, SDL_BUTTON_X1),
     0,
     false,
     {"capture off", "up 3 0"},
     false},
    // SDL's y grows as the wheel turns away from the user; the toolkit scrolls down for positive.
    {"wheel_away_scrolls_up", Wheel(2), 0, true, {"wheel -2.000000 0"}, true},
    {"wheel_towards_scrolls_down", Wheel(-1), KMOD_LALT, true, {"wheel 1.000000 4"}, true},
    {"window_leave", Window(SDL_WINDOWEVENT_LEAVE), 0, true, {"leave"}, true},
    {"window_size", Window(SDL_WINDOWEVENT_SIZE_CHANGED, 1280, 720), 0, true, {"dimensions 1280 720"}, false},
    {"window_size_never_negative", Window(SDL_WINDOWEVENT_SIZE_CHANGED, -5, 300), 0, true, {"dimensions 0 300"}, false},
    {"other_window_events_ignored", Window(SDL_WINDOWEVENT_FOCUS_LOST), 0, true, {}, false},
    {"controller_events_ignored", OfType(SDL_CONTROLLERBUTTONDOWN), 0, true, {}, false},
    {"quit_ignored", OfType(SDL_QUIT), 0, true, {}, false},
};

class SdlEventTest : public ::testing::TestWithParam<EventCase> {};

// For the row every_modifier, right Alt, left GUI, Num Lock and Scroll Lock give 4 + 8 + 32 + 64 =
// 108, so the log must hold "key_up 12 108". The target answers false there, and the handler must
// pass that on.
TEST_P(SdlEventTest, EventBecomesTheseToolkitCalls) {
    const EventCase& row = GetParam();
    RecordingTarget target;
    target.consumes = row.consumes;
    bool result = plixoui::detail::handle_toolkit_input_event(target, row.event, row.mouse_modifiers);
    EXPECT_EQ(target.log, row.expected);
    EXPECT_EQ(result, row.result);
}

// The row's name becomes part of the test's name, so names in the table must be unique.
INSTANTIATE_TEST_SUITE_P(Rows, SdlEventTest, ::testing::ValuesIn(kEventCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The event is filled by hand because Text() would leave a zero after a short string. The expected
// line holds exactly as many 'x' as the buffer has bytes, so reading on past the end or stopping
// early would both show.
TEST(SdlEvent, TextWithoutItsEndStopsAtTheBuffer) {
    SDL_Event event{};
    event.type = SDL_TEXTINPUT;
    std::memset(event.text.text, 'x', sizeof event.text.text); // no terminating zero
    RecordingTarget target;
    plixoui::detail::handle_toolkit_input_event(target, event, 0);
    EXPECT_EQ(target.log, Lines{"text [" + std::string(sizeof event.text.text, 'x') + "]"});
}

// The ranges that are mapped by offset are checked at their first and last keys, where a shifted
// or broken run would show; F12 and F13 sit on either side of the gap in SDL's codes. The last
// rows must fall through to KI_UNKNOWN, among them the capital 'A', which lies outside the
// lower-case letter range.
TEST(SdlKeys, KeyCodesMapToTheToolkitsIdentifiers) {
    const std::pair<SDL_Keycode, Input::KeyIdentifier> keys[] = {
        {SDLK_a, Input::KI_A},
        {SDLK_z, Input::KI_Z},
        {SDLK_0, Input::KI_0},
        {SDLK_9, Input::KI_9},
        {SDLK_SPACE, Input::KI_SPACE},
        {SDLK_F1, Input::KI_F1},
        {SDLK_F8, Input::KI_F8},
        {SDLK_F12, Input::KI_F12},
        {SDLK_F13, Input::KI_F13},
        {SDLK_F24, Input::KI_F24},
        {SDLK_KP_0, Input::KI_NUMPAD0},
        {SDLK_KP_1, Input::KI_NUMPAD1},
        {SDLK_KP_9, Input::KI_NUMPAD9},
        {SDLK_KP_ENTER, Input::KI_NUMPADENTER},
        {SDLK_KP_PLUS, Input::KI_ADD},
        {SDLK_KP_MINUS, Input::KI_SUBTRACT},
        {SDLK_KP_MULTIPLY, Input::KI_MULTIPLY},
        {SDLK_KP_DIVIDE, Input::KI_DIVIDE},
        {SDLK_KP_PERIOD, Input::KI_DECIMAL},
        {SDLK_SEMICOLON, Input::KI_OEM_1},
        {SDLK_EQUALS, Input::KI_OEM_PLUS},
        {SDLK_COMMA, Input::KI_OEM_COMMA},
        {SDLK_MINUS, Input::KI_OEM_MINUS},
        {SDLK_PERIOD, Input::KI_OEM_PERIOD},
        {SDLK_SLASH, Input::KI_OEM_2},
        {SDLK_BACKQUOTE, Input::KI_OEM_3},
        {SDLK_LEFTBRACKET, Input::KI_OEM_4},
        {SDLK_BACKSLASH, Input::KI_OEM_5},
        {SDLK_RIGHTBRACKET, Input::KI_OEM_6},
        {SDLK_QUOTE, Input::KI_OEM_7},
        {SDLK_BACKSPACE, Input::KI_BACK},
        {SDLK_TAB, Input::KI_TAB},
        {SDLK_RETURN, Input::KI_RETURN},
        {SDLK_ESCAPE, Input::KI_ESCAPE},
        {SDLK_PAGEUP, Input::KI_PRIOR},
        {SDLK_PAGEDOWN, Input::KI_NEXT},
        {SDLK_HOME, Input::KI_HOME},
        {SDLK_END, Input::KI_END},
        {SDLK_LEFT, Input::KI_LEFT},
        {SDLK_UP, Input::KI_UP},
        {SDLK_RIGHT, Input::KI_RIGHT},
        {SDLK_DOWN, Input::KI_DOWN},
        {SDLK_INSERT, Input::KI_INSERT},
        {SDLK_DELETE, Input::KI_DELETE},
        {SDLK_CAPSLOCK, Input::KI_CAPITAL},
        {SDLK_NUMLOCKCLEAR, Input::KI_NUMLOCK},
        {SDLK_SCROLLLOCK, Input::KI_SCROLL},
        {SDLK_LSHIFT, Input::KI_LSHIFT},
        {SDLK_RCTRL, Input::KI_RCONTROL},
        {SDLK_LALT, Input::KI_LMENU},
        {SDLK_LGUI, Input::KI_LWIN},
        {SDLK_APPLICATION, Input::KI_APPS},
        // Keys the toolkit has no identifier for, and codes that are no key.
        {SDLK_MUTE, Input::KI_UNKNOWN},
        {SDLK_AC_BACK, Input::KI_UNKNOWN},
        {'A', Input::KI_UNKNOWN},
        {-1, Input::KI_UNKNOWN},
        {0, Input::KI_UNKNOWN},
    };
    // The key's name and code go into the failure message, since the loop would otherwise not tell
    // which row failed.
    for (const auto& [sdl_key, key] : keys)
        EXPECT_EQ(plixoui::convert_sdl_key(sdl_key), key) << SDL_GetKeyName(sdl_key) << " (" << sdl_key << ")";
}

// The handler on a real context: what SDL delivers edits a text field, clicks and resizes.
TEST(SdlInputOnAContext, EventsReachTheToolkit) {
    // A local that the toolkit reaches through a global pointer, so it has to live until after
    // Shutdown.
    ui_toolkit_testing::RecordingRenderInterface render;
    Rml::SetRenderInterface(render.GetAdaptedInterface());
    ASSERT_TRUE(Rml::Initialise());
    Rml::Context* context = Rml::CreateContext("main", {640, 480});
    // Two blocks of 40 pixels stacked in a 640 by 480 context: the text field on top and the
    // checkbox below. The pointer position used later relies on this layout.
    Rml::ElementDocument* document = context->LoadDocumentFromMemory(
        R"(<body><input id="name" type="text" value="ab" autofocus="" style="display: block; height: 40px; tab-index: auto"/>
<input id="box" type="checkbox" style="display: block; height: 40px"/></body>)");
    ASSERT_NE(document, nullptr);
    document->Show();
    context->Update();
    Rml::Element* name = document->GetElementById("name");
    // Text and key events carry no target of their own and go to the focused element, so the
    // editing steps below mean nothing unless autofocus has worked.
    ASSERT_EQ(context->GetFocusElement(), name);

    // A null context is refused before anything is dereferenced, and the event counts as not
    // consumed.
    EXPECT_FALSE(plixoui::handle_toolkit_input_event(nullptr, Text("x")));
    // The field starts as "ab" with the caret at its end. Typing gives "abc", Left moves the caret
    // before the c, and Backspace removes the b, leaving "ac".
    EXPECT_TRUE(plixoui::handle_toolkit_input_event(context, Text("c")));
    EXPECT_TRUE(plixoui::handle_toolkit_input_event(context, Key(SDL_KEYDOWN, SDLK_LEFT)));
    EXPECT_TRUE(plixoui::handle_toolkit_input_event(context, Key(SDL_KEYDOWN, SDLK_BACKSPACE)));
    plixoui::handle_toolkit_input_event(context, Key(SDL_KEYDOWN, SDLK_RETURN)); // its line feed stays out
    EXPECT_EQ(name->GetAttribute<Rml::String>("value", ""), "ac");

    // The button calls pass no position, so the pointer must be moved first. At y = 60 it is past
    // the first 40-pixel block and inside the second, over the checkbox.
    EXPECT_TRUE(plixoui::handle_toolkit_input_event(context, Motion(10, 60)));
    plixoui::handle_toolkit_input_event(context, Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT));
    plixoui::handle_toolkit_input_event(context, Button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT));
    // Only the presence of the attribute is checked: a press and release on the same box must
    // count as a click and tick it.
    EXPECT_NE(document->GetElementById("box")->GetAttribute("checked"), nullptr);

    // The pointer was still over the checkbox, so a hover element left behind after this event
    // would show up here.
    plixoui::handle_toolkit_input_event(context, Window(SDL_WINDOWEVENT_LEAVE));
    EXPECT_EQ(context->GetHoverElement(), nullptr);
    // The result is not checked because a size change returns false; the new dimensions are the
    // evidence.
    plixoui::handle_toolkit_input_event(context, Window(SDL_WINDOWEVENT_SIZE_CHANGED, 800, 600));
    EXPECT_EQ(context->GetDimensions(), (Rml::Vector2i{800, 600}));

    // The toolkit shuts down while the render interface still exists, and the global pointer is
    // cleared before the local object goes away, so later tests do not find a dangling one.
    Rml::Shutdown();
    Rml::SetRenderInterface(nullptr);
}

} // namespace
