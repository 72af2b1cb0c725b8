// X protocol errors on an X server (Xvfb under ctest): those about a window of another client that
// is gone are told and ignored, every other one still reaches the handler that was there before.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/window_system.h"

// Last: Xlib's macros (None, Bool, Status) would clash with names in the headers above.
#include <X11/Xlib.h>

namespace {

struct Passed {
    int error_code;
    int request_code;
};
std::vector<Passed> passed_on;

int record_error(Display*, XErrorEvent* error) {
    passed_on.push_back({error->error_code, error->request_code});
    return 0;
}

class ErrorsAboutGoneWindows : public testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) {
            GTEST_SKIP() << "no X display";
        }
        passed_on.clear();
        before = XSetErrorHandler(&record_error);
        platform::ignore_errors_about_gone_windows();
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
    }
    void TearDown() override {
        if (display != nullptr) {
            XCloseDisplay(display);
        }
        XSetErrorHandler(before);
    }

    // A window of `owner` that is gone by the time this returns.
    static Window gone_window(Display* owner) {
        const Window window = XCreateSimpleWindow(owner, DefaultRootWindow(owner), 0, 0, 1, 1, 0, 0, 0);
        XDestroyWindow(owner, window);
        XSync(owner, False);
        return window;
    }

    void send_to(Window window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        XSendEvent(display, window, False, NoEventMask, &event);
        XSync(display, False);
    }

    XErrorHandler before = nullptr;
    Display* display = nullptr;
};

TEST_F(ErrorsAboutGoneWindows, AreToldOnceAndIgnoredWhileEveryOtherErrorPassesOn) {
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    const Window others = gone_window(other);
    testing::internal::CaptureStderr();
    send_to(others);
    // A window used as a drawable.
    Window root = 0;
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
    unsigned border = 0;
    unsigned depth = 0;
    XGetGeometry(display, others, &root, &x, &y, &width, &height, &border, &depth);
    const std::string said = testing::internal::GetCapturedStderr();
    XCloseDisplay(other);
    EXPECT_TRUE(passed_on.empty());
    char expected[320];
    std::snprintf(expected, sizeof expected,
                  "[qx] X error ignored: BadWindow (invalid Window parameter) from X_SendEvent: window 0x%lx of "
                  "another X client is gone\n"
                  "[qx] X error ignored: BadDrawable (invalid Pixmap or Window parameter) from X_GetGeometry: "
                  "window 0x%lx of another X client is gone\n",
                  others, others);
    EXPECT_EQ(said, expected);

    // The connection's own window that is gone is a fault of the program; so is any other error.
    // Installing again chains to the same handler, not to itself.
    platform::ignore_errors_about_gone_windows();
    send_to(gone_window(display));
    XGetAtomName(display, static_cast<Atom>(0x7FFFFFF));
    XSync(display, False);
    ASSERT_EQ(passed_on.size(), 2u);
    EXPECT_EQ(passed_on[0].error_code, BadWindow);
    EXPECT_EQ(passed_on[0].request_code, 25); // X_SendEvent
    EXPECT_EQ(passed_on[1].error_code, BadAtom);
}

} // namespace
