// The game window on an X server (Xvfb under ctest), with another X client that drags files onto
// it or asks for the clipboard while a box holds the program, and goes away before the box
// closes. The program answers that client once the main thread takes events in again: the
// answer to a window that no longer exists must not end the program, and a drop made while the
// box was open is told, never installed and never lost without a word.

#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "glue/main_thread_tasks.h"
#include "glue/modal_box.h"
#include "glue/window_callbacks.h"
#include "input/input_hooks.h"
#include "input_state.h"
#include "vaelo/testing/foreign_drag.h"

// Last: Xlib's macros (None, Bool, Status) would clash with names in the headers above.
#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;
using Vaelo::testing::ForeignDrag;
namespace fs = std::filesystem;

// Generous: a loaded machine, and an X server that answers when it gets to it.
constexpr auto kPatience = 60s;

// What the input layer handed on, as the UI would get it.
struct Seen {
    std::mutex lock;
    std::vector<std::vector<fs::path>> drops;
    int told = 0;
};

class ForeignClientOnX11 : public testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) {
            GTEST_SKIP() << "no X display";
        }
        glue::set_main_thread();
        glue::init_sdl_gfx();
        thalvix::WindowHandle handle;
        glue::create_game_window(handle, nullptr);
        window = glue::game_window();

        plixo::InputHooks hooks;
        hooks.drop_files = [this](const std::vector<fs::path>& files) {
            const std::lock_guard guard(seen.lock);
            seen.drops.push_back(files);
        };
        hooks.tell_drop_during_box = [this] {
            const std::lock_guard guard(seen.lock);
            ++seen.told;
        };
        hooks.arrived_during_box = &glue::arrived_during_modal_box;
        hooks.game_has_started = [this] { return game_started.load(); };
        hooks.game_window = [this] { return window; };
        // The UI asks under its lock, which its frame holds while it shows a box.
        hooks.is_any_context_capturing_input = [this] {
            if (report_wait.exchange(false)) {
                const std::lock_guard guard(steps);
                main_thread_waits = true;
                step.notify_all();
            }
            const std::lock_guard guard(ui_lock);
            return false;
        };
        plixo::set_input_hooks(std::move(hooks));
        pump_for(200ms);
    }
    void TearDown() override {
        // A drop still waiting for its files (from a source that never answered) goes too.
        plixo::detail::reset_input_state();
        plixo::set_input_hooks({});
        if (window != nullptr) {
            SDL_DestroyWindow(window);
        }
        SDL_Quit();
    }

    // The main loop's iterations for a while, as the program runs them.
    void pump_for(std::chrono::milliseconds duration) {
        const auto end = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < end) {
            glue::update_gfx(nullptr);
            std::this_thread::sleep_for(1ms);
        }
    }
    // Until `done` holds (checked under the lock of what was seen), at most kPatience.
    template <typename Done> bool pump_until(Done done) {
        const auto end = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < end) {
            glue::update_gfx(nullptr);
            {
                const std::lock_guard guard(seen.lock);
                if (done()) {
                    return true;
                }
            }
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    std::unique_ptr<ForeignDrag> connect() {
        std::string error;
        std::unique_ptr<ForeignDrag> drag = ForeignDrag::connect(error);
        EXPECT_NE(drag, nullptr) << error;
        return drag;
    }

    void drop(ForeignDrag& drag, ForeignDrag::Types types) {
        std::string error;
        EXPECT_TRUE(drag.drop(window, files, types, error)) << error;
    }

    // A drop as at any other time: installed, nothing told.
    void expect_an_ordinary_drop_installs() {
        const std::unique_ptr<ForeignDrag> drag = connect();
        ASSERT_NE(drag, nullptr);
        int told_before = 0;
        {
            const std::lock_guard guard(seen.lock);
            seen.drops.clear();
            told_before = seen.told;
        }
        drop(*drag, ForeignDrag::Types::InMessage);
        std::string error;
        std::thread source([&] { EXPECT_TRUE(drag->deliver(kPatience, error)) << error; });
        EXPECT_TRUE(pump_until([&] { return !seen.drops.empty(); }));
        source.join();
        EXPECT_TRUE(drag->drop_taken());
        const std::lock_guard guard(seen.lock);
        EXPECT_EQ(seen.drops, std::vector<std::vector<fs::path>>{files});
        EXPECT_EQ(seen.told, told_before);
    }

    SDL_Window* window = nullptr;
    std::atomic<bool> game_started{false};
    Seen seen;
    const std::vector<fs::path> files{fs::temp_directory_path() / "dropped mods" / "first mod.pxm",
                                      fs::temp_directory_path() / "dropped mods" / "caf\xC3\xA9.vlz"};

    // The frame's lock stand-in, and the hand-over between the threads of a case.
    std::mutex ui_lock;
    std::atomic<bool> report_wait{false};
    std::mutex steps;
    std::condition_variable step;
    bool main_thread_waits = false;
};

// The box on the main thread itself (a box told on it, as at start-up), or on the thread that
// draws the UI (the settings' box as the menu closes, the install dialog), which the main thread
// then waits for in the middle of taking events in.
enum class BoxOn { MainThread, FrameThread };

TEST_F(ForeignClientOnX11, ADropFromASourceThatLeftWhileABoxWasOpenIsToldAndNeverEndsTheProgram) {
    struct Case {
        const char* name;
        BoxOn box;
        ForeignDrag::Types types;
        bool source_stays; // the last source stays and hands the files over once the box closed
        int drops;         // each from a source of its own, the earlier ones gone before the box closes
    };
    const Case cases[] = {
        {"box on the main thread", BoxOn::MainThread, ForeignDrag::Types::InMessage, false, 1},
        // The window then reads the offered types from the source's window, which is gone too.
        {"types on the source's window", BoxOn::MainThread, ForeignDrag::Types::OnSourceWindow, false, 1},
        // (The files the earlier cases' drops left on the window are not handed over again.)
        {"box on the frame's thread", BoxOn::FrameThread, ForeignDrag::Types::InMessage, false, 1},
        // The files come once the box has closed: still a drop made while it was open.
        {"the source stays and hands the files over", BoxOn::MainThread, ForeignDrag::Types::InMessage, true, 1},
        // Every drop is told, and none installed: the last source, which now holds what is
        // dropped, answers the window's requests for both drops' files.
        {"two drops, the last source stays", BoxOn::MainThread, ForeignDrag::Types::InMessage, true, 2},
        {"two drops during the install dialog, the last source stays", BoxOn::FrameThread,
         ForeignDrag::Types::InMessage, true, 2},
        {"three drops, every source gone", BoxOn::FrameThread, ForeignDrag::Types::InMessage, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            const std::lock_guard guard(seen.lock);
            seen.told = 0;
            seen.drops.clear();
        }
        std::unique_ptr<ForeignDrag> drag;
        // The drops, one source after the other; all but the one that stays go at once.
        const auto drag_and_drop = [&] {
            for (int i = 0; i < c.drops; ++i) {
                drag = connect();
                ASSERT_NE(drag, nullptr);
                drop(*drag, c.types);
                if (!c.source_stays || i + 1 < c.drops) {
                    drag.reset();
                }
            }
        };
        if (c.box == BoxOn::MainThread) {
            const glue::ModalBoxScope box;
            drag_and_drop();
        } else {
            main_thread_waits = false;
            bool box_open = false;
            bool drag_done = false;
            std::thread frame([&] {
                const std::lock_guard frame_holds(ui_lock);
                const glue::ModalBoxScope box;
                std::unique_lock lock(steps);
                box_open = true;
                step.notify_all();
                step.wait(lock, [&] { return drag_done; });
            });
            {
                std::unique_lock lock(steps);
                step.wait(lock, [&] { return box_open; });
            }
            std::thread other_program([&] {
                {
                    std::unique_lock lock(steps);
                    step.wait(lock, [&] { return main_thread_waits; });
                }
                drag_and_drop();
                const std::lock_guard lock(steps);
                drag_done = true;
                step.notify_all();
            });
            // The first event the main thread hands the UI makes it wait for the frame.
            report_wait = true;
            SDL_Event motion{};
            motion.type = SDL_MOUSEMOTION;
            SDL_PushEvent(&motion);
            glue::update_gfx(nullptr);
            other_program.join();
            frame.join();
        }
        std::string error;
        std::thread source;
        if (drag != nullptr) {
            source = std::thread([&] { EXPECT_TRUE(drag->deliver(kPatience, error)) << error; });
        }
        EXPECT_TRUE(pump_until([&] { return seen.told >= c.drops; }));
        // Whatever else comes of it, within a while.
        pump_for(300ms);
        if (source.joinable()) {
            source.join();
        }
        {
            const std::lock_guard guard(seen.lock);
            EXPECT_EQ(seen.told, c.drops);
            EXPECT_TRUE(seen.drops.empty());
        }
        expect_an_ordinary_drop_installs();
    }
}

// A source that quits before it hands the files over, with no box open: SDL reads the files from
// where sources put them on the window, and finds there what the last drop left.
TEST_F(ForeignClientOnX11, ADropWhoseFilesNeverCameInstallsNothing) {
    expect_an_ordinary_drop_installs();
    {
        const std::lock_guard guard(seen.lock);
        seen.drops.clear();
    }
    std::unique_ptr<ForeignDrag> drag = connect();
    ASSERT_NE(drag, nullptr);
    drop(*drag, ForeignDrag::Types::InMessage);
    drag.reset();
    pump_for(500ms);
    const std::lock_guard guard(seen.lock);
    EXPECT_TRUE(seen.drops.empty());
    EXPECT_EQ(seen.told, 0);
}

// A source that never answers (it hung) leaves its drop waiting for its files, and the files a
// source that gives no time hands over next cannot be told from that drop's: whichever of the two
// was made during a box, nothing is installed, and the drop that nothing had told of is told.
TEST_F(ForeignClientOnX11, FilesThatMayBeADropsMadeDuringABoxAreNeverInstalled) {
    for (const bool hung_during_box : {false, true}) {
        SCOPED_TRACE(hung_during_box ? "the drop that is never answered made during a box"
                                     : "the drop that answers made during a box");
        {
            const std::lock_guard guard(seen.lock);
            seen.told = 0;
            seen.drops.clear();
        }
        const auto drop_with_box = [&](ForeignDrag& drag, bool during_box) {
            if (during_box) {
                const glue::ModalBoxScope box;
                drop(drag, ForeignDrag::Types::InMessage);
            } else {
                drop(drag, ForeignDrag::Types::InMessage);
            }
            pump_for(200ms);
        };
        // Asked for its files, it never answers, and stays.
        const std::unique_ptr<ForeignDrag> hung = connect();
        ASSERT_NE(hung, nullptr);
        drop_with_box(*hung, hung_during_box);
        const std::unique_ptr<ForeignDrag> drag = connect();
        ASSERT_NE(drag, nullptr);
        drop_with_box(*drag, !hung_during_box);
        std::string error;
        std::thread source([&] { EXPECT_TRUE(drag->deliver(kPatience, error)) << error; });
        // The drop made during a box is told as it is made, and the files are told again.
        EXPECT_TRUE(pump_until([&] { return seen.told >= 2; }));
        pump_for(300ms);
        source.join();
        {
            const std::lock_guard guard(seen.lock);
            EXPECT_EQ(seen.told, 2);
            EXPECT_TRUE(seen.drops.empty());
        }
        plixo::detail::reset_input_state();
    }
}

// Once the game runs nothing dropped is installed, and the drop's source is told that the window
// did not take it: SDL, which hands drops over, had told it that it did. The UI is handed the drop
// without files (it tells the player that mods are installed before the game starts). A drop
// before the game was taken as ever.
TEST_F(ForeignClientOnX11, ADropInTheGameIsRefusedToItsSourceAndHandedOnWithoutFiles) {
    expect_an_ordinary_drop_installs();
    {
        const std::lock_guard guard(seen.lock);
        seen.drops.clear();
    }
    game_started = true;
    pump_for(100ms);
    int drops = 0;
    for (const ForeignDrag::Types types : {ForeignDrag::Types::InMessage, ForeignDrag::Types::OnSourceWindow}) {
        const std::unique_ptr<ForeignDrag> drag = connect();
        ASSERT_NE(drag, nullptr);
        drop(*drag, types);
        ++drops;
        std::string error;
        std::thread source([&] { EXPECT_TRUE(drag->deliver(kPatience, error)) << error; });
        EXPECT_TRUE(pump_until([&] { return static_cast<int>(seen.drops.size()) >= drops; }));
        source.join();
        EXPECT_FALSE(drag->drop_taken());
    }
    // Whatever else comes of them, within a while: no files.
    pump_for(300ms);
    const std::lock_guard guard(seen.lock);
    EXPECT_EQ(seen.drops, std::vector<std::vector<fs::path>>(2));
    EXPECT_EQ(seen.told, 0);
}

// The program owns the clipboard (a text copied in a menu) and another client asks for it while
// a box holds the main thread, then quits: the answer goes to its window, which is gone.
TEST_F(ForeignClientOnX11, AClipboardRequestorThatLeftWhileABoxWasOpenNeverEndsTheProgram) {
    ASSERT_EQ(SDL_SetClipboardText("copied in a menu"), 0) << SDL_GetError();
    pump_for(100ms);
    testing::internal::CaptureStderr();
    {
        const glue::ModalBoxScope box;
        Display* requestor = XOpenDisplay(nullptr);
        ASSERT_NE(requestor, nullptr);
        const Window into = XCreateSimpleWindow(requestor, DefaultRootWindow(requestor), 0, 0, 1, 1, 0, 0, 0);
        XConvertSelection(requestor, XInternAtom(requestor, "CLIPBOARD", False),
                          XInternAtom(requestor, "UTF8_STRING", False), XInternAtom(requestor, "PASTED", False), into,
                          CurrentTime);
        XSync(requestor, False);
        XCloseDisplay(requestor);
    }
    pump_for(500ms);
    const std::string said = testing::internal::GetCapturedStderr();
    // One line for each request of the answer: the text put on the window, and word of it.
    for (const char* request : {"X_ChangeProperty", "X_SendEvent"}) {
        EXPECT_NE(said.find(std::string("[qx] X error ignored: BadWindow (invalid Window parameter) from ") + request +
                            ": window 0x"),
                  std::string::npos)
            << said;
    }
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 2) << said;
    // The program goes on: its window still answers.
    EXPECT_TRUE(SDL_HasClipboardText());
}

} // namespace
