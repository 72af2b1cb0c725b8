/*
 * Tests ApplicationWindow at three depths: on a fake window system that keeps state and a call
 * log, on SDL's own event filter under the dummy driver, and on a real X11 window. Tests set the
 * fake's fields, call the window and compare the log, so the order of operations is checked along
 * with the result. The recording listener shows which events and messages reached it. SDL's event
 * filter is global to the process, so the fixture that uses it installs one before each test and
 * removes it afterwards.
 */
#include "vaelo/application_window.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <memory>
#include <string>
#include <vector>

#include "test_support/scoped_environment.h"

namespace {

using Vaelo::ApplicationWindow;
using Vaelo::NativeWindow;
using Vaelo::WindowRect;

// A window system that keeps one window's state and logs what was done to it.
class FakeWindowSystem final : public Vaelo::WindowSystem {
public:
    // Invented addresses: the fake compares or returns them and reads nothing through them.
    NativeWindow const window = reinterpret_cast<NativeWindow>(0x1000);
    SDL_Window* created = reinterpret_cast<SDL_Window*>(0x2000);
    // The SDL window the native one belongs to, when SDL has one.
    SDL_Window* sdl = reinterpret_cast<SDL_Window*>(0x2000);
    bool maximized = false;
    // The expected restore strings and the move checks below repeat these numbers.
    WindowRect rect{100, 50, 1280, 720};
    int display = 0;
    bool modeReadable = true;
    int hertz = 60;
    std::vector<std::string> calls;

    SDL_Window* createWindow(const char* title, int width, int height) override {
        calls.push_back(std::string("create ") + title + " " + std::to_string(width) + "x" + std::to_string(height));
        return created;
    }
    void destroyWindow(SDL_Window*) override { calls.push_back("destroy"); }
    // Null for a window this fake did not create, so a wrong handle shows up in the tests.
    NativeWindow nativeWindow(SDL_Window* of) override { return of == created ? window : nullptr; }
    SDL_Window* sdlWindowOf(NativeWindow) override { return sdl; }
    bool isMaximized(NativeWindow) override { return maximized; }
    WindowRect windowRect(NativeWindow) override { return rect; }
    void setDesktopFullScreen(NativeWindow, bool on) override {
        calls.push_back(on ? "full screen" : "windowed");
        // Entering covers the screen and drops the maximized state. Leaving changes only the log,
        // so the former placement comes back only if the window under test calls maximize or
        // restore.
        if (on) {
            maximized = false;
            rect = {0, 0, 1920, 1080};
        }
    }
    void maximize(NativeWindow) override {
        calls.push_back("maximize");
        maximized = true;
    }
    void restore(NativeWindow, const WindowRect& to) override {
        calls.push_back("restore " + std::to_string(to.x) + "," + std::to_string(to.y) + " " +
                        std::to_string(to.width) + "x" + std::to_string(to.height));
        maximized = false;
        rect = to;
    }
    void makeResizable(NativeWindow) override { calls.push_back("resizable"); }
    RefreshRead readRefreshRate(NativeWindow, int& out) override {
        // A missing display is reported before an unreadable mode, and out is written only on
        // success, so a failed read passes no rate on.
        if (display < 0) {
            return RefreshRead::NoDisplay;
        }
        if (!modeReadable) {
            return RefreshRead::NoMode;
        }
        out = hertz;
        return RefreshRead::Read;
    }
    void postQuit() override { calls.push_back("quit"); }
};

class RecordingListener final : public ApplicationWindow::Listener {
public:
    bool wantsInput = true;
    // The one event type the listener claims; SDL_USEREVENT itself passes, so a test can send both
    // kinds.
    Uint32 consumedType = SDL_USEREVENT + 1;
    bool consumeMessages = false;
    std::vector<Uint32> events;
    std::vector<std::uint32_t> messages;

    bool usesWindowMessageFilter() override { return wantsInput; }
    bool sdlEventFilter(SDL_Event* event) override {
        // Recorded before the answer, so claimed events appear in the list too.
        events.push_back(event->type);
        return event->type == consumedType;
    }
    bool windowMessageFilter(std::uint32_t message, std::uintptr_t, std::intptr_t) override {
        messages.push_back(message);
        return consumeMessages;
    }
};

TEST(ApplicationWindow, RefreshRatesEndingInNineRoundUp) {
    // A display at 59.94 Hz can be reported as 59, so a rate whose last digit is 9 goes up by one:
    // 119 gives 120 and 9 gives 10, while 143 and 0 stay.
    const std::pair<int, std::uint32_t> cases[] = {{59, 60},   {119, 120}, {60, 60}, {9, 10},
                                                   {143, 143}, {239, 240}, {0, 0},   {75, 75}};
    for (const auto& [reported, expected] : cases) {
        FakeWindowSystem system;
        system.hertz = reported;
        ApplicationWindow window(system);
        window.detectRefreshRate();
        EXPECT_EQ(window.getRefreshRate(), expected) << reported;
    }
}

TEST(ApplicationWindow, AFailedRefreshReadKeepsTheLastRate) {
    FakeWindowSystem system;
    ApplicationWindow window(system);
    window.detectRefreshRate();
    ASSERT_EQ(window.getRefreshRate(), 60u);

    // The fake's rate changes as well, so a window that took it despite the failure would report
    // 144.
    system.hertz = 144;
    system.display = -1;
    testing::internal::CaptureStderr();
    window.detectRefreshRate();
    // The message tells which step failed: no display here, an unreadable mode below.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "GetMonitorInfo failed.\n");
    EXPECT_EQ(window.getRefreshRate(), 60u);

    system.display = 0;
    system.modeReadable = false;
    testing::internal::CaptureStderr();
    window.detectRefreshRate();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "EnumDisplaySettings failed.\n");
    EXPECT_EQ(window.getRefreshRate(), 60u);
}

TEST(ApplicationWindow, FullScreenEntersOnceAndLeavesForTheFormerWindow) {
    struct Case {
        const char* name;
        bool maximizedBefore;
        std::vector<std::string> calls;
        WindowRect rectAfter;
    };
    // Both cases log "windowed" before the placement returns, by rectangle or by maximize. The
    // maximized case ends at 1920x1080 because the fake's maximize leaves rect alone.
    const Case cases[] = {
        {"from a normal window", false, {"full screen", "windowed", "restore 100,50 1280x720"}, {100, 50, 1280, 720}},
        {"from a maximized window", true, {"full screen", "windowed", "maximize"}, {0, 0, 1920, 1080}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWindowSystem system;
        system.maximized = c.maximizedBefore;
        ApplicationWindow window(system);
        window.setup(system.window, nullptr, 0);
        window.setFullScreen(false); // already windowed
        window.setFullScreen(true);
        // Repeated calls must add nothing to the log; a second entry could also save the
        // full-screen rectangle as the former window.
        window.setFullScreen(true);
        EXPECT_TRUE(window.fullScreen);
        window.setFullScreen(false);
        window.setFullScreen(false);
        EXPECT_FALSE(window.fullScreen);
        EXPECT_EQ(system.calls, c.calls);
        EXPECT_EQ(system.maximized, c.maximizedBefore);
        EXPECT_EQ(system.rect, c.rectAfter);
    }
}

TEST(ApplicationWindow, EachEntryRemembersTheWindowAsItIsThen) {
    FakeWindowSystem system;
    // The first entry remembers a maximized window; the second must remember the new placement
    // instead of reusing that.
    system.maximized = true;
    ApplicationWindow window(system);
    window.setup(system.window, nullptr, 0);
    window.setFullScreen(true);
    window.setFullScreen(false);
    // The player un-maximises the window and moves it before going full screen again.
    system.restore(system.window, {30, 40, 800, 600});
    // Drops the first round trip and the direct restore above, so only the second round trip is
    // compared.
    system.calls.clear();
    window.setFullScreen(true);
    window.setFullScreen(false);
    EXPECT_EQ(system.calls, (std::vector<std::string>{"full screen", "windowed", "restore 30,40 800x600"}));
    EXPECT_FALSE(system.maximized);
}

TEST(ApplicationWindow, MovesAreSeenOnceAndTheFirstCallCountsAsOne) {
    FakeWindowSystem system;
    ApplicationWindow window(system);
    EXPECT_TRUE(window.detectWindowMoved());
    EXPECT_FALSE(window.detectWindowMoved());
    system.rect.width = 1000; // a resize is no move
    EXPECT_FALSE(window.detectWindowMoved());
    // One pixel is enough: y goes from 50 to 51 while x stays at 100, and both are then kept as
    // the last position.
    system.rect.y = 51;
    EXPECT_TRUE(window.detectWindowMoved());
    EXPECT_EQ(window.lastX, 100);
    EXPECT_EQ(window.lastY, 51);
}

TEST(ApplicationWindow, ACloseMessageTheListenerLeavesQuits) {
    struct Case {
        std::uint32_t message;
        bool consumed;
        bool quits;
    };
    // Quit is posted only for a close message the listener leaves; the last case is left too but
    // is another message, so nothing is posted.
    const Case cases[] = {
        {ApplicationWindow::kCloseMessage, false, true},
        {ApplicationWindow::kCloseMessage, true, false},
        {0x100, false, false},
    };
    for (const Case& c : cases) {
        FakeWindowSystem system;
        RecordingListener listener;
        listener.consumeMessages = c.consumed;
        ApplicationWindow window(system);
        window.setup(system.window, &listener, 0);
        window.windowMessage(c.message, 0, 0);
        // The listener sees the message once, whether or not it claims it.
        EXPECT_EQ(listener.messages, std::vector<std::uint32_t>{c.message});
        EXPECT_EQ(system.calls, c.quits ? std::vector<std::string>{"quit"} : std::vector<std::string>{});
    }
}

TEST(ApplicationWindow, SetupTakesTheSdlWindowOnlyForAListenerThatWantsInput) {
    FakeWindowSystem system;
    RecordingListener listener;
    // The native handle and the listener are kept either way; only the SDL window depends on the
    // listener's wish.
    for (const bool wants : {false, true}) {
        listener.wantsInput = wants;
        ApplicationWindow window(system);
        window.setup(system.window, &listener, 7);
        EXPECT_EQ(window.windowHandle, system.window);
        EXPECT_EQ(window.listener, &listener);
        EXPECT_EQ(window.sdlWindow, wants ? system.sdl : nullptr);
    }
}

TEST(ApplicationWindow, ACreatedWindowIsCentredHdAndDestroyedWithTheObject) {
    FakeWindowSystem system;
    RecordingListener listener;
    listener.wantsInput = false;
    {
        // The block ends the window's life, so that its destructor's call is in the log when it is
        // compared.
        ApplicationWindow window(system);
        window.createWindow("Vaelo", &listener);
        EXPECT_EQ(window.windowHandle, system.window);
        EXPECT_EQ(window.sdlWindow, system.created);
        window.makeResizable();
    }
    EXPECT_EQ(system.calls, (std::vector<std::string>{"create Vaelo 1280x720", "resizable", "destroy"}));

    system.calls.clear();
    {
        ApplicationWindow window(system);
        // setup adopts a window that already exists, so the destructor has nothing of its own to
        // destroy.
        window.setup(system.window, &listener, 0);
    }
    EXPECT_TRUE(system.calls.empty()) << "the host's window is the host's to destroy";
}

// The SDL event filter, on SDL's event queue under the dummy video driver.
class SdlEventFilterTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        sdlWindow_ = SDL_CreateWindow("filter test", 0, 0, 64, 64, 0);
        ASSERT_NE(sdlWindow_, nullptr) << SDL_GetError();
        // Installed before any ApplicationWindow, so it is the filter the window finds and has to
        // pass events on to.
        SDL_SetEventFilter(&previousFilter, &previousSeen_);
        system_.sdl = sdlWindow_;
    }
    void TearDown() override {
        // Removed while previousSeen_ still exists, since the filter writes to it through its
        // userdata.
        SDL_SetEventFilter(nullptr, nullptr);
        SDL_DestroyWindow(sdlWindow_);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    // The filter that was there before the window's: it keeps every event and records it.
    static int SDLCALL previousFilter(void* userdata, SDL_Event* event) {
        // The vector comes from userdata, so this one function can serve as two filters that are
        // told apart by where they record.
        static_cast<std::vector<Uint32>*>(userdata)->push_back(event->type);
        return 1;
    }

    // Pushes an event of `type`; true when it reached the queue.
    static bool push(Uint32 type) {
        SDL_Event event{};
        event.type = type;
        // SDL runs the filter inside this call and returns 1 for a queued event, 0 for a filtered
        // one and a negative number for an error, so only 1 counts as queued.
        const int pushed = SDL_PushEvent(&event);
        // Empties the queue of this type, so no event is left over for the next push.
        SDL_FlushEvent(type);
        return pushed == 1;
    }

    // A member, so the driver is chosen before SetUp starts SDL's video and stays so until
    // TearDown has ended it.
    test_support::ScopedEnvironment driver_{"SDL_VIDEODRIVER", "dummy"};
    SDL_Window* sdlWindow_ = nullptr;
    // The window is SDL's: its input comes through SDL's events.
    FakeWindowSystem system_;
    std::vector<Uint32> previousSeen_;
};

TEST_F(SdlEventFilterTest, UnconsumedEventsPassToThePreviousFilterAndConsumedOnesAreDropped) {
    RecordingListener listener;
    ApplicationWindow window(system_);
    window.setup(system_.window, &listener, 0);
    window.installSdlEventFilter();
    window.installSdlEventFilter(); // once only: the previous filter is not its own
    EXPECT_TRUE(window.sdlFilterInstalled);
    // Had the second installation chained again, the window's own userdata would be here.
    EXPECT_EQ(window.previousSdlFilterUserdata, &previousSeen_);

    EXPECT_TRUE(push(SDL_USEREVENT));
    EXPECT_FALSE(push(SDL_USEREVENT + 1));
    // Both events reach the listener, but the previous filter sees only the first, since a claimed
    // event goes no further.
    EXPECT_EQ(listener.events, (std::vector<Uint32>{SDL_USEREVENT, SDL_USEREVENT + 1}));
    EXPECT_EQ(previousSeen_, std::vector<Uint32>{SDL_USEREVENT});
}

TEST_F(SdlEventFilterTest, WithoutThePreviousFilterUnconsumedEventsAreKept) {
    // Takes the fixture's filter away, so the window has none to ask and must itself keep what the
    // listener leaves.
    SDL_SetEventFilter(nullptr, nullptr);
    RecordingListener listener;
    ApplicationWindow window(system_);
    window.setup(system_.window, &listener, 0);
    window.installSdlEventFilter();
    EXPECT_EQ(window.previousSdlFilter, nullptr);
    EXPECT_TRUE(push(SDL_USEREVENT));
    EXPECT_FALSE(push(SDL_USEREVENT + 1));
}

TEST_F(SdlEventFilterTest, AListenerThatWantsNoInputSeesNone) {
    RecordingListener listener;
    listener.wantsInput = false;
    ApplicationWindow window(system_);
    window.setup(system_.window, &listener, 0);
    window.installSdlEventFilter();
    EXPECT_FALSE(window.sdlFilterInstalled);
    // This is the type the listener would claim, so its arrival in the queue shows that the
    // listener was not asked.
    EXPECT_TRUE(push(SDL_USEREVENT + 1));
    EXPECT_TRUE(listener.events.empty());
    EXPECT_EQ(previousSeen_, std::vector<Uint32>{SDL_USEREVENT + 1});
}

TEST_F(SdlEventFilterTest, ADestroyedWindowPutsThePreviousFilterBack) {
    RecordingListener listener;
    // On the heap, so the test can destroy the window first and then ask SDL which filter is
    // current.
    auto window = std::make_unique<ApplicationWindow>(system_);
    window->setup(system_.window, &listener, 0);
    window->installSdlEventFilter();
    window.reset();

    SDL_EventFilter filter = nullptr;
    void* userdata = nullptr;
    ASSERT_TRUE(SDL_GetEventFilter(&filter, &userdata));
    EXPECT_EQ(filter, &previousFilter);
    EXPECT_EQ(userdata, &previousSeen_);
    // Confirms the pointers by behaviour: the type the listener would claim now gets through and
    // is recorded by the previous filter alone.
    EXPECT_TRUE(push(SDL_USEREVENT + 1));
    EXPECT_TRUE(listener.events.empty());
    EXPECT_EQ(previousSeen_, std::vector<Uint32>{SDL_USEREVENT + 1});
}

TEST_F(SdlEventFilterTest, AFilterInstalledLaterIsLeftInPlace) {
    RecordingListener listener;
    std::vector<Uint32> laterSeen;
    {
        ApplicationWindow window(system_);
        window.setup(system_.window, &listener, 0);
        window.installSdlEventFilter();
        // Same function, other userdata, so the check below rests on the userdata: laterSeen means
        // the destructor left this filter alone, previousSeen_ would mean it had put the older one
        // back over it.
        SDL_SetEventFilter(&previousFilter, &laterSeen);
    }
    SDL_EventFilter filter = nullptr;
    void* userdata = nullptr;
    ASSERT_TRUE(SDL_GetEventFilter(&filter, &userdata));
    EXPECT_EQ(userdata, &laterSeen);
}

#ifndef _WIN32
// The real SDL window system on an X server (Xvfb under ctest); skipped where there is none.
class ApplicationWindowOnX11 : public testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) {
            GTEST_SKIP() << "no X display";
        }
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    void TearDown() override {
        // TearDown also runs after a skip or a failed start, when there is no video subsystem to
        // shut down.
        if (SDL_WasInit(SDL_INIT_VIDEO) != 0) {
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
        }
    }

    // Pins SDL to X11, since on a desktop that offers Wayland too it might choose that.
    test_support::ScopedEnvironment driver_{"SDL_VIDEODRIVER", "x11"};
};

TEST_F(ApplicationWindowOnX11, CreatesACentredResizableVulkanWindowAndReadsTheDisplay) {
    RecordingListener listener;
    Uint32 id = 0;
    {
        ApplicationWindow window;
        window.createWindow("Vaelo", &listener);
        ASSERT_NE(window.sdlWindow, nullptr);
        // The id can still be looked up after the block, where the window pointer would dangle.
        id = SDL_GetWindowID(window.sdlWindow);
        EXPECT_STREQ(SDL_GetWindowTitle(window.sdlWindow), "Vaelo");
        const Uint32 flags = SDL_GetWindowFlags(window.sdlWindow);
        EXPECT_NE(flags & SDL_WINDOW_RESIZABLE, 0u);
        EXPECT_NE(flags & SDL_WINDOW_VULKAN, 0u);
        int width = 0;
        int height = 0;
        SDL_GetWindowSize(window.sdlWindow, &width, &height);
        EXPECT_EQ(width, 1280);
        EXPECT_EQ(height, 720);
        SDL_Rect display{};
        ASSERT_EQ(SDL_GetDisplayBounds(0, &display), 0);
        int x = 0;
        int y = 0;
        SDL_GetWindowPosition(window.sdlWindow, &x, &y);
        // Centred means half of the spare space on each side: a 1920x1080 display at 0,0 gives x =
        // 320 and y = 180.
        EXPECT_EQ(x, display.x + (display.w - 1280) / 2);
        EXPECT_EQ(y, display.y + (display.h - 720) / 2);

        testing::internal::CaptureStderr();
        window.detectRefreshRate();
        // Silence shows that a rate was read; its value depends on the machine and is not checked.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_TRUE(window.detectWindowMoved());
        EXPECT_FALSE(window.detectWindowMoved());
    }
    // SDL no longer knows the id, so the window was destroyed along with its object.
    EXPECT_EQ(SDL_GetWindowFromID(id), nullptr);
}
#endif

} // namespace
