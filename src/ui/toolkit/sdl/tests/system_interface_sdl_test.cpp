/*
 * Checks the SDL system interface against SDL's own state: first the clock and a cursor call with
 * video off, then cursors, clipboard and text input with a window. The fixture starts video and a
 * hidden window and takes both down again. The second test keeps the interface in an inner scope,
 * so that its destructor runs while video is still up and its effect on the cursor can be checked.
 */
#include "ui_toolkit/system_interface_sdl.h"

#include "platform/testing/system.h"
#include "test_support/scoped_environment.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace {

#ifdef _WIN32
constexpr bool kWindowsDesktop = true;
#else
constexpr bool kWindowsDesktop = false;
#endif

TEST(SystemInterfaceSdl, TimeRunsFromConstructionAndCursorsWaitForVideo) {
    SystemInterface_SDL system;
    double first = system.GetElapsedTime();
    double second = system.GetElapsedTime();
    EXPECT_GE(first, 0.0);
    // The upper bound tells a clock that starts near zero from one with a distant origin.
    EXPECT_LT(first, 60.0);
    EXPECT_GE(second, first);
    // The cursor call below is a check only while video is off, so the test stops here if it is
    // on.
    ASSERT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    system.SetMouseCursor("pointer"); // no video yet: nothing to set, nothing made
}

// A real window: on an X server (Xvfb under ctest), skipped where there is none; on Windows on
// the desktop, which Wine shows on an X server too.
class SystemInterfaceSdlInAWindow : public testing::Test {
protected:
    void SetUp() override {
        if ((!kWindowsDesktop || platform::testing::under_wine()) && std::getenv("DISPLAY") == nullptr)
            GTEST_SKIP() << "no X display";
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window = SDL_CreateWindow("ui", 0, 0, 320, 200, SDL_WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
    }
    void TearDown() override {
        // TearDown also runs after a skipped or failed SetUp, so the window may be null and video
        // may be off.
        if (window)
            SDL_DestroyWindow(window);
        if (SDL_WasInit(SDL_INIT_VIDEO) != 0)
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    // Members are built before SetUp runs, so the driver is chosen by the time SDL starts video.
    test_support::ScopedEnvironment driver_{"SDL_VIDEODRIVER", kWindowsDesktop ? "windows" : "x11"};
    SDL_Window* window = nullptr;
};

TEST_F(SystemInterfaceSdlInAWindow, CursorsByNameClipboardAndTextInput) {
    {
        SystemInterface_SDL system;
        system.set_window(window);

        system.SetMouseCursor("pointer");
        SDL_Cursor* pointer = SDL_GetCursor();
        system.SetMouseCursor("");
        SDL_Cursor* arrow = SDL_GetCursor();
        EXPECT_NE(pointer, arrow);
        // An unknown name has to give the same cursor as the empty one.
        system.SetMouseCursor("no-such-cursor");
        EXPECT_EQ(SDL_GetCursor(), arrow);
        system.SetMouseCursor("pointer");
        EXPECT_EQ(SDL_GetCursor(), pointer); // made once, kept
        for (const char* name : {"move", "resize", "cross", "text", "unavailable"}) {
            system.SetMouseCursor(name);
            EXPECT_NE(SDL_GetCursor(), arrow) << name;
        }
        system.SetMouseCursor("");

        system.SetClipboardText("h\xC3\xA9llo");
        char* clipboard = SDL_GetClipboardText();
        EXPECT_STREQ(clipboard, "h\xC3\xA9llo");
        SDL_free(clipboard);
        SDL_SetClipboardText("from SDL");
        Rml::String text;
        system.GetClipboardText(text);
        EXPECT_EQ(text, "from SDL");

        // Text input may already be on once video is up; stopping it makes the next check depend
        // on ActivateKeyboard.
        SDL_StopTextInput();
        system.ActivateKeyboard({10.0f, 20.0f}, 16.0f);
        EXPECT_EQ(SDL_IsTextInputActive(), SDL_TRUE);
        system.DeactivateKeyboard();
        EXPECT_EQ(SDL_IsTextInputActive(), SDL_FALSE);
        system.ActivateKeyboard({std::nanf(""), 1e30f}, -5.0f); // hostile positions are clamped
        system.DeactivateKeyboard();
    }
    // The interface freed its cursors; SDL's default is back in use.
    EXPECT_EQ(SDL_GetCursor(), SDL_GetDefaultCursor());
}

} // namespace
