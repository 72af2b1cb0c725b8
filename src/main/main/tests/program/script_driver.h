#pragma once

// Scripted sessions of the test build of the program.
//
// The test build ("PellonaPlixoiled_test_game") started with QX_TEST_SCRIPT=<file> runs with its
// real UI on the real renderer (Vulkan, lavapipe under Xvfb) in a 640x360 window, and this
// driver plays the script from the main thread, one step at a time between window pumps. Input
// goes in as SDL events (and an SDL virtual controller), so it takes the program's own input
// path; pictures are read back from the X server (from the screen in the Windows build, run
// under Wine), i.e. what was presented.
//
// Writing a session
// - Put <name>.script in src/main/main/tests/program/ (a restart is a second script,
//   <name>.2.script, run on the same data folder after the first one quit), and add
//       plixo_add_program_session(<name> [ROM] [NO_WINDOWS])
//   in src/main/CMakeLists.txt's test-program section (ROM: the mini-game's ROM is stored in the
//   data folder before the first run; <name>.setup.sh, when there is one, is sourced before the
//   first run to prepare the data folder; the Windows build runs it under Wine unless NO_WINDOWS
//   is given). Run it with `ctest -R ProgramSession.<name>`; the goldens
//   are regenerated with `cmake --build <build> --target program_goldens` (look at them before
//   committing). Sessions run in the default test run and are slow: on lavapipe under ASan a start
//   and an exit of the program take some 10-20 s (the renderer ends only once its ubershader
//   pipelines are built), so prefer one long run to several short ones and keep screenshots few.
// - Navigation: the documents set no nav-up/nav-down, so arrow keys and the d-pad do not move the
//   focus; Tab does. The first key after start only shows the focus (on the autofocus element);
//   Return, or the controller's "a", presses the focused element.
// - One step per line; '#' starts a comment line. Words are split at blanks; "double quotes"
//   keep blanks. $NAME and ${NAME} are replaced by environment variables; the run script sets
//   DATA (the program's data folder), WORK (a scratch folder), ROM (the mini-game's ROM file
//   written there, also when it is not stored) and FIXTURES (this folder).
// - Every input step waits afterwards until two more frames were presented, so the UI has seen
//   it; the next step starts after that. Each waiting step fails after 120 s.
// - Every screen update is drawn and presented, so that frames come while the program is at rest;
//   after "presents changes" the program presents only what it would outside a session (a new
//   picture, or a UI that changed). An input step then waits for one frame, and "pixel" reads the
//   screen as it stands, every 50 ms for up to 30 s; "frames", "click-id", "click-text", "drag-id"
//   and "screenshot" need frames to come: use them after "presents every".
//
// Steps
//   frames N                   wait until N more frames were presented
//   wait-log TEXT              wait until the program's log (QX_LOG) holds TEXT
//   wait COND / expect COND    wait until COND holds / fail unless it holds now; COND is one of
//       game-started           the game was launched
//       prompt-open | prompt-closed
//       shown NAME...          exactly these contexts are shown, bottom to top: launcher,
//                              config, config_sub_menu, prompt, other (a mod's); "nothing" for none
//       tab N                  the configuration menu's active tab
//       focus ID               the focused element has this id
//       visible ID             a shown document has a visible element with this id
//       text TEXT              a shown document has a visible element whose own text is TEXT
//       text-has TEXT          the same with an own text that holds TEXT
//       window-fits            the window, with its frame, lies inside its display's usable
//                              area and has the shape of the program's first window (5:3)
//   key NAME                   press and release a key by SDL key name ("Return", "Escape",
//                              "Down", "F", "Tab"); "shift+Tab", "alt+Return" add modifiers
//   key-down NAME / key-up NAME
//   text TEXT                  text input, as typed
//   mouse-move X Y             in window pixels
//   click X Y                  left button pressed and released there
//   mouse-down X Y / mouse-up X Y
//                              the pointer moved there, then the left button pressed / released
//                              (a drag: mouse-down, mouse-move steps, mouse-up)
//   click-id ID [FX FY]        the same at a point of the element with this id, by fractions
//                              of its box (default 0.5 0.5: the centre)
//   click-text TEXT            the same at the centre of the first shown element whose own text
//                              is TEXT (the prompt's buttons have no ids)
//   drag-id ID FX1 FX2         press at fraction FX1 of the element's width, move, release at FX2
//   wheel DY                   mouse wheel, positive away from the player
//   controller-attach          plugs in an SDL virtual game controller
//   button NAME                press and release a controller button by SDL name ("a", "b",
//                              "start", "dpdown", "leftshoulder")
//   button-down NAME / button-up NAME
//   axis NAME VALUE            a controller axis ("leftx", "lefty", "triggerleft") to -32768..32767
//   choose-file PATH           the next file dialog answers PATH; choose-nothing: it is cancelled
//   choose-after-foreign-drop PATH
//                              while the next file dialog is open, another X client drags PATH
//                              onto the window (the pointer first, the drop 0.2 s later) and quits
//                              0.3 s after the drop without handing the file over, as a drag
//                              source does whose drag the window did not answer in time; then the
//                              dialog is cancelled (Linux only)
//   choose-after-foreign-drops PATH PATH...
//                              the same with one X client per PATH, one after the other, each
//                              drop 0.5 s after the last; the last client stays and hands its
//                              file over once the window asks for it, after the dialog closed
//   drop PATH...               the files (up to 7) dropped on the window, as one drop
//   foreign-drop PATH...       another X client drags the files (up to 7) onto the window and
//                              drops them, as one drop, and stays to hand them over when the
//                              window asks (Linux only). A client that stays (here, or the last
//                              of choose-after-foreign-drops) logs what the window said once it
//                              says the drop is done: "[test] another program's drop of PATH...
//                              was taken" (or "was not taken"); the program's end waits for that
//                              (for up to a minute each)
//   foreign-drop-and-quit PATH another X client drags PATH onto the window, hands it over once the
//                              window asks, and quits without waiting to hear what became of it:
//                              "[test] another program handed PATH over and quit" (Linux only)
//   foreign-drop-twice PATH1 PATH2
//                              another X client drags PATH1 onto the window, hands it over once
//                              the window asks, then drags PATH2 onto it before it heard what
//                              became of the first, and stays: it logs what it hears of PATH2 as
//                              foreign-drop does, then "[test] another program's earlier drop of
//                              PATH1 was taken" (or "was not taken") (Linux only)
//   screenshot NAME [X Y W H | #ID] [tolerance=N]
//                              once the picture is steady (two presented frames alike), compares
//                              the window (or the rectangle, or the element's box) with goldens/NAME.png, each channel
//                              within N (default 0); a mismatch writes NAME.actual.png and
//                              NAME.diff.png into QX_TEST_ARTIFACTS. Screenshots while a focused
//                              option pulses never settle: crop them to the part that matters.
//   presents every | presents changes
//                              every screen update is presented (the default), or only those
//                              the program presents by itself
//   pixel X Y RRGGBB [tolerance=N]
//                              the window's pixel at X Y shows this colour, each channel within
//                              N (default 0); read once per presented frame until it does, and
//                              failed when it has not after as many frames as a screenshot waits
//   expect-json FILE POINTER VALUE
//                              the JSON file's value at the JSON pointer equals VALUE (JSON
//                              text; a word that is not JSON is a string)
//   expect-no-log TEXT         fail if the program's log holds TEXT now
//   expect-log-of FILE TEXT    fail unless FILE, the log of an earlier start of the session
//                              ($WORK/program.<N>.log for the Nth), holds TEXT in a line of the
//                              program's own
//   remember-file FILE / expect-file-unchanged FILE
//                              also across the starts of one session
//   quit                       asks the program to exit
//   window-close               the window manager's request to close the window, as the close
//                              button of its title bar sends it (through the X server; under
//                              Wine, the window's close command)
//
// The last step must make the program exit (quit, window-close, or the player's own way out); a
// program still running 120 s after it fails the run. The driver prints "[test] line N: <step>"
// as each step starts, "[test] script finished" after the last one and "[test] script failed ..."
// when a step fails (and then asks the program to exit); the run script reads those lines.

#include <SDL_video.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_chooser.h"
#include "ui_toolkit/testing/golden_image.h"

namespace Vaelo::testing {
class ForeignDrag;
}

namespace program_test {

// Other programs that dropped files on the window and stay, each on a thread of its own, to hand
// them over until the window says what became of the drop, which each then logs.
class StayingSources {
public:
    void stay(std::unique_ptr<Vaelo::testing::ForeignDrag> source, std::string dropped);
    // One that goes on as `work` says, on a thread of its own.
    void stay(std::function<void()> work);
    // Waits for every one of them.
    void join();

private:
    std::mutex mutex_;
    std::vector<std::thread> threads_;
};

// Answers each dialog with the next choice the script queued; with none queued, cancelled.
class ScriptedFileChooser final : public platform::FileChooser {
public:
    explicit ScriptedFileChooser(StayingSources& sources) : sources_(sources) {}
    platform::FileChooserResult choose(const platform::FileChooserRequest& request) override;
    void queue_choice(std::filesystem::path path); // empty: cancel
    // While the dialog is open other programs drop `files` on the program's window, each its own
    // file, one after the other; the dialog is cancelled after that. Each quits without handing
    // its file over, but for the last of two or more, which stays and hands it over once asked.
    void queue_foreign_drops(std::vector<std::filesystem::path> files);

private:
    struct Choice {
        std::filesystem::path path;
        std::vector<std::filesystem::path> foreign_drops;
    };
    std::mutex mutex_;
    std::vector<Choice> choices_;
    StayingSources& sources_;
};

struct ScriptStep {
    int line = 0;
    std::string text;               // as written, for messages
    std::vector<std::string> words; // after variable replacement; words[0] is the step's name
};

// Reads a script. False, with `error` naming the line, when a step is unknown or has the wrong
// number of words.
bool parse_script(const std::string& source, std::vector<ScriptStep>& steps, std::string& error);

struct ScriptDriverConfig {
    std::filesystem::path golden_folder;
    std::filesystem::path artifact_folder;
    std::filesystem::path log_file; // QX_LOG; empty: wait-log always times out
    // Where remembered files are kept for later starts of the same session; empty: this run only.
    std::filesystem::path remembered_folder;
};

class ScriptDriver {
public:
    ScriptDriver(std::vector<ScriptStep> steps, ScriptDriverConfig config);
    ~ScriptDriver();

    // Main thread, after each window pump: runs as many steps as can finish now.
    void tick(SDL_Window* window);
    // The present thread, once per image, after the UI was drawn into it and before it is
    // presented (the image before it was presented by then).
    void on_frame_presented() { presented_.fetch_add(1, std::memory_order_acq_rel); }
    // The present thread, for each screen update: whether it is drawn whatever changed.
    bool presents_every_update() const { return every_update_.load(std::memory_order_acquire); }

    ScriptedFileChooser& file_chooser() { return chooser_; }
    bool finished() const { return done_; }
    // As the program ends: the other programs that stay have heard what became of their drops.
    void join_staying_sources() { sources_.join(); }

private:
    enum class Outcome { Done, Wait, Failed };
    using Clock = std::chrono::steady_clock;

    Outcome run_step(const ScriptStep& step);
    Outcome wait_or_expect(const ScriptStep& step, bool wait);
    bool condition_holds(const std::vector<std::string>& words, std::string& actual);
    Outcome screenshot(const ScriptStep& step);
    Outcome pixel(const ScriptStep& step);
    Outcome compare_json(const ScriptStep& step);
    bool log_contains(const std::string& text);
    bool window_fits(std::string& actual);

    void push_key(const std::string& name, bool down);
    void push_mouse_motion(int x, int y);
    void push_mouse_button(int x, int y, bool down);
    // A point of an element by fractions of its box: `target` is an id, or "text:" and its text.
    bool element_point(const std::string& target, float fx, float fy, int& x, int& y, std::string& error);
    bool attach_controller(std::string& error);
    // Hands what was pushed to the program now and makes the next step wait for two frames.
    void deliver_input();
    void fail(const std::string& message);
    std::uint64_t presented() const { return presented_.load(std::memory_order_acquire); }

    std::vector<ScriptStep> steps_;
    std::chrono::steady_clock::time_point created_ = std::chrono::steady_clock::now();
    ScriptDriverConfig config_;
    std::size_t next_ = 0;
    bool done_ = false;
    bool failed_ = false;
    SDL_Window* window_ = nullptr;
    std::atomic<std::uint64_t> presented_{0};
    std::atomic<bool> every_update_{true};
    std::uint64_t settle_until_ = 0;
    std::chrono::steady_clock::time_point settle_start_;

    // The step in progress.
    bool step_started_ = false;
    Clock::time_point step_start_;
    std::uint64_t step_frames_ = 0;
    int step_tries_ = 0;
    // The frame count at the step's start, then at its last read of the screen.
    std::uint64_t step_read_frames_ = 0;
    ui_toolkit_testing::Image step_image_;
    Clock::time_point last_log_read_;

    StayingSources sources_;
    ScriptedFileChooser chooser_{sources_};
    std::map<std::string, std::string> remembered_files_;
    int mouse_x_ = 0;
    int mouse_y_ = 0;
    void* controller_ = nullptr; // SDL_Joystick*
};

} // namespace program_test
