// The game window on an X server (Xvfb under ctest), with another X client that drags files onto
// it or asks for the clipboard, also while a box holds the program, and may go away before the
// box closes. An answer to a window that no longer exists must not end the program; a drop made
// while the box was open is told, never installed and never lost without a word; and the source
// of every drop hears what became of it: taken only when the UI installed its files.

#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "glue/main_thread_tasks.h"
#include "glue/modal_box.h"
#include "glue/window_callbacks.h"
#include "input/input_hooks.h"
#include "input/sdl_events.h"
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
    // Drops told as refused for their source's earlier drop, whose answer it still waited for.
    int told_behind = 0;
    // Where to tell what became of the drops handed over with files, kept while the UI decides.
    std::vector<plixo::DropAnswer> answers;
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
        hooks.drop_files = [this](const std::vector<fs::path>& files, const plixo::DropAnswer& answer) {
            const std::lock_guard guard(seen.lock);
            seen.drops.push_back(files);
            if (!answer) {
                return;
            }
            if (ui_installs) {
                answer(*ui_installs);
            } else {
                seen.answers.push_back(answer);
            }
        };
        hooks.tell_drop_during_box = [this] {
            const std::lock_guard guard(seen.lock);
            ++seen.told;
        };
        hooks.tell_drop_behind_unanswered_drop = [this] {
            const std::lock_guard guard(seen.lock);
            ++seen.told_behind;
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

    // A drop whose files the UI was handed and whose answer it holds (as behind a question), from
    // a source that handed the files over and went on.
    std::unique_ptr<ForeignDrag> drop_held_by_the_ui() {
        ui_installs = std::nullopt;
        std::unique_ptr<ForeignDrag> drag = connect();
        if (drag == nullptr) {
            return nullptr;
        }
        std::size_t held = 0;
        {
            const std::lock_guard guard(seen.lock);
            held = seen.answers.size();
        }
        drop(*drag, ForeignDrag::Types::InMessage);
        std::string error;
        std::thread handing([&] { EXPECT_TRUE(drag->hand_over(kPatience, error)) << error; });
        EXPECT_TRUE(pump_until([&] { return seen.answers.size() > held; }));
        handing.join();
        return drag;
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
        EXPECT_TRUE(drag->drop_welcomed());
        EXPECT_TRUE(drag->drop_taken());
        const std::lock_guard guard(seen.lock);
        EXPECT_EQ(seen.drops, std::vector<std::vector<fs::path>>{files});
        EXPECT_EQ(seen.told, told_before);
    }

    SDL_Window* window = nullptr;
    std::atomic<bool> game_started{false};
    // What the UI stand-in makes of each drop it is handed with files, at once: installed or not;
    // none: it decides later (the answers are kept in `seen`).
    std::optional<bool> ui_installs = true;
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
        {"box on the frame's thread", BoxOn::FrameThread, ForeignDrag::Types::InMessage, false, 1},
        // The source stays, and hears once the box has closed that its drop was not taken; its
        // files are never asked for.
        {"the source stays", BoxOn::MainThread, ForeignDrag::Types::InMessage, true, 1},
        // Every drop is told, and none installed.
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
            EXPECT_FALSE(drag->drop_taken());
            EXPECT_FALSE(drag->files_asked_for());
        }
        {
            const std::lock_guard guard(seen.lock);
            EXPECT_EQ(seen.told, c.drops);
            EXPECT_TRUE(seen.drops.empty());
        }
        expect_an_ordinary_drop_installs();
    }
}

// A source that quits before it hands the files over, with no box open: nothing comes, and
// nothing is installed or told.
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

// A source that never answers the request for its files (it hung) is told that its drop was not
// taken once it had time enough; a drop made meanwhile from another source is installed all the
// same, and nothing is told.
TEST_F(ForeignClientOnX11, ASourceThatHungIsToldNoInTimeAndHoldsNoOtherDropUp) {
    plixo::detail::reset_input_state();
    plixo::detail::state().drop_files_timeout = 300ms;
    pump_for(100ms);
    const std::unique_ptr<ForeignDrag> hung = connect();
    ASSERT_NE(hung, nullptr);
    drop(*hung, ForeignDrag::Types::InMessage);
    std::string error;
    std::thread hanging([&] { EXPECT_TRUE(hung->hang_until_done(kPatience, error)) << error; });
    pump_for(100ms);
    expect_an_ordinary_drop_installs();
    // Its answer comes once it had time enough, whether or not the main thread takes events in.
    hanging.join();
    EXPECT_TRUE(hung->files_asked_for());
    EXPECT_FALSE(hung->drop_taken());
    pump_for(100ms);
    const std::lock_guard guard(seen.lock);
    EXPECT_EQ(seen.drops, std::vector<std::vector<fs::path>>{files});
    EXPECT_EQ(seen.told, 0);
}

// The source of a drop the UI was handed hears what the UI made of it: taken only when its files
// were installed, also when the UI decides later on another thread (the player answers a question
// on the frame's thread); a drop the UI still holds when the window closes is not taken, and an
// answer after that changes nothing.
TEST_F(ForeignClientOnX11, ADropsSourceHearsWhatTheUiMadeOfIt) {
    struct Case {
        const char* name;
        std::optional<bool> installed_at_once;
        bool installed_later;
        bool window_closes; // before the UI decides
        bool taken;
    };
    const Case cases[] = {
        {"installed", true, false, false, true},
        {"refused by the installer", false, false, false, false},
        {"installed once the player answered", std::nullopt, true, false, true},
        {"cancelled once the player answered", std::nullopt, false, false, false},
        {"still waiting when the window closes", std::nullopt, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            const std::lock_guard guard(seen.lock);
            seen.drops.clear();
            seen.answers.clear();
        }
        ui_installs = c.installed_at_once;
        const std::unique_ptr<ForeignDrag> drag = connect();
        ASSERT_NE(drag, nullptr);
        drop(*drag, ForeignDrag::Types::OnSourceWindow);
        std::string error;
        std::thread source([&] { EXPECT_TRUE(drag->deliver(kPatience, error)) << error; });
        EXPECT_TRUE(pump_until([&] { return !seen.drops.empty(); }));
        plixo::DropAnswer answer;
        {
            const std::lock_guard guard(seen.lock);
            EXPECT_EQ(seen.drops, std::vector<std::vector<fs::path>>{files});
            EXPECT_EQ(seen.answers.size(), c.installed_at_once ? 0u : 1u);
            if (!seen.answers.empty()) {
                answer = seen.answers.front();
            }
        }
        if (c.window_closes) {
            plixo::stop_taking_drops();
        }
        if (answer) {
            std::thread([&] { answer(c.installed_later); }).join();
        }
        source.join();
        EXPECT_TRUE(drag->files_asked_for());
        EXPECT_EQ(drag->drop_taken(), c.taken);
    }
}

// Drops in a row while the UI holds the answer of the first (it waits behind a question): the
// program the last one came from hears only what became of that one. From one program that drags
// again before its first drop is answered, it could not tell the answers apart: the later drop is
// refused at once and never installed; from another program that came after the first quit, it
// may have the first's window id, which is then no longer the first's.
TEST_F(ForeignClientOnX11, TheLastSourceHearsOnlyWhatBecameOfItsOwnDrop) {
    struct Case {
        const char* name;
        bool first_quits; // after handing its files over; the second drop comes from another program
    };
    for (const Case& c : {Case{"the same program drags again", false}, Case{"another program", true}}) {
        SCOPED_TRACE(c.name);
        {
            const std::lock_guard guard(seen.lock);
            seen.drops.clear();
            seen.answers.clear();
        }
        std::unique_ptr<ForeignDrag> first = drop_held_by_the_ui();
        ASSERT_NE(first, nullptr);
        std::unique_ptr<ForeignDrag> other;
        if (c.first_quits) {
            first.reset();
            other = connect();
            ASSERT_NE(other, nullptr);
        }
        ForeignDrag& second = c.first_quits ? *other : *first;
        drop(second, ForeignDrag::Types::InMessage);
        std::string error;
        std::atomic<bool> heard{false};
        std::thread source([&] {
            EXPECT_TRUE(second.deliver(kPatience, error)) << error;
            heard = true;
        });
        EXPECT_TRUE(pump_until([&] { return heard || seen.drops.size() == 2; }));
        pump_for(200ms);
        std::vector<plixo::DropAnswer> answers;
        {
            const std::lock_guard guard(seen.lock);
            answers = seen.answers;
        }
        // The first is not installed, the second is, when the UI was handed it.
        ASSERT_GE(answers.size(), 1u);
        answers[0](false);
        const bool second_installed = answers.size() == 2;
        if (second_installed) {
            answers[1](true);
        }
        source.join();
        EXPECT_EQ(second.drop_taken(), second_installed);
        if (!c.first_quits) {
            // Refused at once, its files never asked for, and told; then the source hears what
            // became of the first.
            EXPECT_FALSE(second_installed);
            EXPECT_FALSE(second.drop_welcomed());
            EXPECT_FALSE(second.files_asked_for());
            EXPECT_TRUE(second.deliver(kPatience, error)) << error;
            EXPECT_FALSE(second.drop_taken());
        }
        const std::lock_guard guard(seen.lock);
        EXPECT_EQ(seen.told_behind, c.first_quits ? 0 : 1);
        EXPECT_EQ(seen.told, 0);
        seen.told_behind = 0;
    }
    ui_installs = true;
    expect_an_ordinary_drop_installs();
}

// The answer of a drop that becomes known while a later drag of its source is over the window
// waits until that drag has left: the source would take it for the later drag's. That drag is
// told that its drop would not be taken.
TEST_F(ForeignClientOnX11, AnAnswerWaitsWhileALaterDragOfItsSourceIsOverTheWindow) {
    const std::unique_ptr<ForeignDrag> drag = drop_held_by_the_ui();
    ASSERT_NE(drag, nullptr);
    std::string error;
    ASSERT_TRUE(drag->drag_over(window, files, ForeignDrag::Types::InMessage, error)) << error;
    plixo::take_in_drops();
    {
        const std::lock_guard guard(seen.lock);
        seen.answers.front()(true);
    }
    plixo::take_in_drops();
    EXPECT_FALSE(drag->deliver(0ms, error));
    EXPECT_FALSE(drag->drop_welcomed());
    ASSERT_TRUE(drag->leave(error)) << error;
    EXPECT_TRUE(drag->deliver(kPatience, error)) << error;
    EXPECT_TRUE(drag->drop_taken());
    {
        const std::lock_guard guard(seen.lock);
        EXPECT_EQ(seen.told_behind, 0);
    }
    ui_installs = true;
    expect_an_ordinary_drop_installs();
}

// A drag of no files (a text) is told that its drop would not be taken, and its drop that it was
// not, with no word to the UI.
TEST_F(ForeignClientOnX11, ADragOfNoFilesIsToldNoAndComesToNothing) {
    const std::unique_ptr<ForeignDrag> drag = connect();
    ASSERT_NE(drag, nullptr);
    drop(*drag, ForeignDrag::Types::NoFiles);
    std::string error;
    std::thread source([&] { EXPECT_TRUE(drag->deliver(kPatience, error)) << error; });
    pump_for(300ms);
    source.join();
    EXPECT_FALSE(drag->drop_welcomed());
    EXPECT_FALSE(drag->files_asked_for());
    EXPECT_FALSE(drag->drop_taken());
    const std::lock_guard guard(seen.lock);
    EXPECT_TRUE(seen.drops.empty());
    EXPECT_EQ(seen.told, 0);
}

// Once the game runs nothing dropped is installed, and the drop's source is told that the window
// did not take it, its files never asked for. The UI is handed the drop without files (it tells
// the player that mods are installed before the game starts). A drop before the game was taken as
// ever.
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
        EXPECT_TRUE(drag->drop_welcomed());
        EXPECT_FALSE(drag->files_asked_for());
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
