// The application window on real windows of the system (Wine's on an X server: Xvfb under ctest).
#include <gtest/gtest.h>

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include <windows.h>

#include <shellscalingapi.h>

#include "vaelo/application_window.h"

namespace {

using Vaelo::ApplicationWindow;

constexpr auto kPatience = std::chrono::seconds(60);

struct Message {
    std::uint32_t message;
    std::uintptr_t wParam;
    std::intptr_t lParam;
    bool operator==(const Message&) const = default;
};

// Records the messages it is shown, on whichever thread shows them.
class MessageListener final : public ApplicationWindow::Listener {
public:
    bool wantsInput = true;
    bool consumeMessages = false;

    // Runs on the hooked thread inside each message's hand-over, before it is recorded.
    std::function<void(std::uint32_t message)> onMessage;

    bool usesWindowMessageFilter() override { return wantsInput; }
    bool sdlEventFilter(SDL_Event*) override { return false; }
    bool windowMessageFilter(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override {
        if (onMessage) {
            onMessage(message);
        }
        const std::lock_guard lock(mutex_);
        messages_.push_back({message, wParam, lParam});
        seen_.notify_all();
        return consumeMessages;
    }

    bool waitFor(const Message& wanted) {
        std::unique_lock lock(mutex_);
        return seen_.wait_for(lock, kPatience, [&] {
            for (const Message& message : messages_) {
                if (message == wanted) {
                    return true;
                }
            }
            return false;
        });
    }
    bool saw(std::uint32_t message) {
        const std::lock_guard lock(mutex_);
        for (const Message& seen : messages_) {
            if (seen.message == message) {
                return true;
            }
        }
        return false;
    }

private:
    std::mutex mutex_;
    std::condition_variable seen_;
    std::vector<Message> messages_;
};

// A plain window on a thread of its own that takes its messages from the queue until it is
// told to quit. A thread message kProbe tells the test that everything posted before it has
// been taken.
class WindowThread {
public:
    static constexpr UINT kProbe = WM_APP + 100;

    // A hidden window unless `visible`: Wine shows a window on the X server only after a wait.
    explicit WindowThread(bool visible = false) {
        thread_ = std::thread([this, visible] { run(visible); });
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return started_; });
    }
    ~WindowThread() {
        if (thread_.joinable()) {
            PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
            thread_.join();
        }
    }

    HWND window() const { return window_; }
    DWORD threadId() const { return threadId_; }

    // True once the thread has taken every message posted to it before this call.
    bool drained() {
        std::unique_lock lock(mutex_);
        const int wanted = ++probesPosted_;
        if (!PostThreadMessageW(threadId_, kProbe, 0, 0)) {
            return false;
        }
        return changed_.wait_for(lock, kPatience, [&] { return probesTaken_ >= wanted || ended_; }) && !ended_;
    }
    // The exit code of the quit message that ended the loop, once it has ended.
    bool waitForEnd(WPARAM& exitCode) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, kPatience, [&] { return ended_; })) {
            return false;
        }
        exitCode = exitCode_;
        return true;
    }

private:
    void run(bool visible) {
        HWND window = CreateWindowExW(0, L"STATIC", L"window test", WS_OVERLAPPEDWINDOW | (visible ? WS_VISIBLE : 0),
                                      40, 30, 320, 240, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        {
            const std::lock_guard lock(mutex_);
            window_ = window;
            threadId_ = GetCurrentThreadId();
            started_ = true;
        }
        changed_.notify_all();
        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            if (message.hwnd == nullptr && message.message == kProbe) {
                const std::lock_guard lock(mutex_);
                ++probesTaken_;
                changed_.notify_all();
                continue;
            }
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (IsWindow(window)) {
            DestroyWindow(window);
        }
        const std::lock_guard lock(mutex_);
        exitCode_ = message.wParam;
        ended_ = true;
        changed_.notify_all();
    }

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false;
    bool ended_ = false;
    WPARAM exitCode_ = 0;
    HWND window_ = nullptr;
    DWORD threadId_ = 0;
    int probesPosted_ = 0;
    int probesTaken_ = 0;
};

// The system's windows, but a quit request is only counted: the window thread's loop goes on.
class QuitCountingSystem final : public Vaelo::WindowSystem {
public:
    std::atomic<int> quits{0};

    SDL_Window* createWindow(const char* title, int width, int height) override {
        return system_.createWindow(title, width, height);
    }
    void destroyWindow(SDL_Window* window) override { system_.destroyWindow(window); }
    Vaelo::NativeWindow nativeWindow(SDL_Window* window) override { return system_.nativeWindow(window); }
    SDL_Window* sdlWindowOf(Vaelo::NativeWindow window) override { return system_.sdlWindowOf(window); }
    bool isMaximized(Vaelo::NativeWindow window) override { return system_.isMaximized(window); }
    Vaelo::WindowRect windowRect(Vaelo::NativeWindow window) override { return system_.windowRect(window); }
    void setDesktopFullScreen(Vaelo::NativeWindow window, bool on) override {
        system_.setDesktopFullScreen(window, on);
    }
    void maximize(Vaelo::NativeWindow window) override { system_.maximize(window); }
    void restore(Vaelo::NativeWindow window, const Vaelo::WindowRect& rect) override { system_.restore(window, rect); }
    void makeResizable(Vaelo::NativeWindow window) override { system_.makeResizable(window); }
    RefreshRead readRefreshRate(Vaelo::NativeWindow window, int& hertz) override {
        return system_.readRefreshRate(window, hertz);
    }
    void postQuit() override { quits.fetch_add(1); }

private:
    Vaelo::WindowSystem& system_ = Vaelo::WindowSystem::sdl();
};

class ApplicationWindowOnWin32 : public testing::Test {
protected:
    void SetUp() override {
        // Wine makes windows only on a desktop that has an X display.
        HWND probe = CreateWindowExW(0, L"STATIC", L"probe", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64, nullptr, nullptr,
                                     GetModuleHandleW(nullptr), nullptr);
        if (probe == nullptr) {
            GTEST_SKIP() << "no desktop to make windows on";
        }
        DestroyWindow(probe);
    }
};

TEST_F(ApplicationWindowOnWin32, TheHookShowsTheListenerTheThreadsMessagesUntilTheWindowGoes) {
    ASSERT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u) << "a window of SDL's own would carry the input instead";
    WindowThread thread;
    ASSERT_NE(thread.window(), nullptr);
    MessageListener listener;
    auto window = std::make_unique<ApplicationWindow>();
    window->setup(thread.window(), &listener, thread.threadId());
    EXPECT_EQ(window->sdlWindow, nullptr);
    ASSERT_NE(window->messageHook, nullptr);

    ASSERT_TRUE(PostMessageW(thread.window(), WM_APP + 1, 7, -9));
    EXPECT_TRUE(listener.waitFor({WM_APP + 1, 7, static_cast<std::intptr_t>(-9)}));

    HHOOK hook = window->messageHook;
    window.reset();
    ASSERT_TRUE(PostMessageW(thread.window(), WM_APP + 2, 0, 0));
    ASSERT_TRUE(thread.drained());
    EXPECT_FALSE(listener.saw(WM_APP + 2));
    // Gone: no longer a hook to remove. (Wine keeps the handle of a hook removed while its
    // thread is inside the hook chain until the thread has left it, hence only now.)
    EXPECT_FALSE(UnhookWindowsHookEx(hook));
}

TEST_F(ApplicationWindowOnWin32, AListenerMayEndTheWindowWhileItHandlesAHookedMessage) {
    // The owner of the window ends it on a close request, as a program shutting down does; its
    // memory is overwritten at once, so that any later read of the window shows.
    WindowThread thread;
    QuitCountingSystem system;
    MessageListener listener;
    alignas(ApplicationWindow) unsigned char storage[sizeof(ApplicationWindow)];
    auto* window = new (storage) ApplicationWindow(system);
    listener.onMessage = [&](std::uint32_t message) {
        if (message == WM_CLOSE) {
            window->~ApplicationWindow();
            std::memset(storage, 0xA5, sizeof(storage));
        }
    };
    window->setup(thread.window(), &listener, thread.threadId());
    const HHOOK hook = window->messageHook;
    ASSERT_NE(hook, nullptr);

    ASSERT_TRUE(PostMessageW(thread.window(), WM_CLOSE, 0, 0));
    ASSERT_TRUE(listener.waitFor({WM_CLOSE, 0, 0}));
    ASSERT_TRUE(thread.drained());
    EXPECT_EQ(system.quits.load(), 1) << "the close the listener did not consume still asks to quit";

    // The hook went with the window; the handle the system kept while the thread was inside the
    // hook chain is gone now that it has left it. (The close ended the native window too: the
    // next message goes to the thread.)
    ASSERT_TRUE(PostThreadMessageW(thread.threadId(), WM_APP + 2, 0, 0));
    ASSERT_TRUE(thread.drained());
    EXPECT_FALSE(listener.saw(WM_APP + 2));
    EXPECT_FALSE(UnhookWindowsHookEx(hook));
}

TEST_F(ApplicationWindowOnWin32, AWindowEndedOnAnotherThreadWaitsForTheMessageItsListenerHandles) {
    WindowThread thread;
    MessageListener listener;
    auto window = std::make_unique<ApplicationWindow>();
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false;
    bool ending = false;
    bool ended = false;
    bool endedWhileInside = false;
    listener.onMessage = [&](std::uint32_t message) {
        if (message != WM_APP + 3) {
            return;
        }
        std::unique_lock lock(mutex);
        inside = true;
        changed.notify_all();
        // Once the other thread has begun to end the window, give it time to finish: it must not.
        changed.wait_for(lock, kPatience, [&] { return ending; });
        endedWhileInside = changed.wait_for(lock, std::chrono::milliseconds(500), [&] { return ended; });
    };
    window->setup(thread.window(), &listener, thread.threadId());
    ASSERT_NE(window->messageHook, nullptr);

    ASSERT_TRUE(PostMessageW(thread.window(), WM_APP + 3, 0, 0));
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, kPatience, [&] { return inside; }));
    }
    std::thread owner([&] {
        {
            const std::lock_guard lock(mutex);
            ending = true;
        }
        changed.notify_all();
        window.reset();
        const std::lock_guard lock(mutex);
        ended = true;
        changed.notify_all();
    });
    owner.join();
    EXPECT_FALSE(endedWhileInside) << "the window ended while its listener was handling its message";
    EXPECT_TRUE(listener.saw(WM_APP + 3));
    ASSERT_TRUE(thread.drained());
}

TEST_F(ApplicationWindowOnWin32, ACloseTheListenerLeavesEndsTheThreadsMessageLoop) {
    for (const bool consumed : {false, true}) {
        WindowThread thread;
        MessageListener listener;
        listener.consumeMessages = consumed;
        ApplicationWindow window;
        window.setup(thread.window(), &listener, thread.threadId());
        ASSERT_TRUE(PostMessageW(thread.window(), WM_CLOSE, 0, 0));
        ASSERT_TRUE(listener.waitFor({WM_CLOSE, 0, 0}));
        if (consumed) {
            EXPECT_TRUE(thread.drained()) << "the loop goes on";
        } else {
            WPARAM exitCode = 99;
            ASSERT_TRUE(thread.waitForEnd(exitCode));
            EXPECT_EQ(exitCode, 0u);
        }
    }
}

TEST_F(ApplicationWindowOnWin32, ListenersThatWantNoInputGetNoHook) {
    WindowThread thread;
    MessageListener listener;
    listener.wantsInput = false;
    ApplicationWindow window;
    window.setup(thread.window(), &listener, thread.threadId());
    EXPECT_EQ(window.messageHook, nullptr);
    ASSERT_TRUE(PostMessageW(thread.window(), WM_APP + 1, 0, 0));
    ASSERT_TRUE(thread.drained());
    EXPECT_FALSE(listener.saw(WM_APP + 1));
}

TEST_F(ApplicationWindowOnWin32, CreatesAPerMonitorDpiAwareCentredWindow) {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    MessageListener listener;
    listener.wantsInput = false;
    {
        ApplicationWindow window;
        window.createWindow("Vaelo", &listener);
        ASSERT_NE(window.sdlWindow, nullptr);
        ASSERT_TRUE(IsWindow(window.windowHandle));

        PROCESS_DPI_AWARENESS awareness = PROCESS_DPI_UNAWARE;
        ASSERT_EQ(GetProcessDpiAwareness(nullptr, &awareness), S_OK);
        EXPECT_EQ(awareness, PROCESS_PER_MONITOR_DPI_AWARE);

        // The SDL window gets the place and size of the frame around a centred 1280 x 720 area.
        RECT frame{0, 0, 1280, 720};
        AdjustWindowRectEx(&frame, WS_VISIBLE | WS_OVERLAPPEDWINDOW, FALSE, 0);
        int width = 0;
        int height = 0;
        SDL_GetWindowSize(window.sdlWindow, &width, &height);
        EXPECT_EQ(width, frame.right - frame.left);
        EXPECT_EQ(height, frame.bottom - frame.top);

        testing::internal::CaptureStderr();
        window.detectRefreshRate();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_TRUE(window.detectWindowMoved());
        EXPECT_FALSE(window.detectWindowMoved());
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// From a restored window; the maximised road is the fake window system's case (a window under
// Xvfb, which has no window manager, is maximised only as Wine gets round to it).
TEST_F(ApplicationWindowOnWin32, FullScreenCoversTheMonitorAndLeavesForTheFormerWindow) {
    WindowThread thread(true);
    const HWND handle = thread.window();
    RECT before{};
    GetWindowRect(handle, &before);
    ApplicationWindow window;
    window.setup(handle, nullptr, thread.threadId());

    window.setFullScreen(true);
    window.setFullScreen(true);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(handle, MONITOR_DEFAULTTONEAREST), &monitor));
    RECT full{};
    GetWindowRect(handle, &full);
    EXPECT_TRUE(EqualRect(&full, &monitor.rcMonitor));
    const LONG_PTR fullStyle = GetWindowLongPtrW(handle, GWL_STYLE);
    EXPECT_EQ(fullStyle & (WS_POPUP | WS_VISIBLE), WS_POPUP | WS_VISIBLE);
    EXPECT_EQ(fullStyle & (WS_CAPTION | WS_THICKFRAME), 0);
    EXPECT_FALSE(window.wasMaximized);
    EXPECT_EQ(window.savedRect,
              (Vaelo::WindowRect{before.left, before.top, before.right - before.left, before.bottom - before.top}));

    window.setFullScreen(false);
    RECT after{};
    GetWindowRect(handle, &after);
    EXPECT_TRUE(EqualRect(&after, &before));
    const LONG_PTR style = GetWindowLongPtrW(handle, GWL_STYLE);
    EXPECT_EQ(style & WS_POPUP, 0);
    EXPECT_EQ(style & WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW);
}

} // namespace
