/*
 * Runs a test script against the live program: parse_script turns the text into steps, and tick,
 * called again and again, works through them until one has to wait. Steps push input into SDL's
 * queue, queue answers for file dialogs, or look at the UI, the log, files and the window's
 * pixels. run_step answers Done, Wait or Failed; a waiting step is tried again at the next tick
 * until the step timeout, and a failure asks the program to exit. After input, tick holds the next
 * step back until enough frames were counted. Drag sources that must outlast their step wait on
 * threads kept by StayingSources.
 */
#include "script_driver.h"

#include <SDL.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string_view>
#include <thread>
#include <utility>

#include "glue/modal_box.h"
#include "glue/window_callbacks.h"
#include "input/sdl_events.h"
#include "menus/config_menu.h"
#include "plixo/runtime_services.h"
#include "plixoui/menu_controller.h"
#include "plixoui/prompt.h"
#include "plixoui/ui_context.h"
#include "plixoui/ui_state.h"
#include "ui_toolkit/element_document.h"
#include "ui_toolkit/element_tab_set.h"
#include "ui_toolkit/element_text.h"
#include "vaelo/testing/foreign_drag.h"
#include "vaelo/testing/window_close_request.h"
#include "window_capture.h"

namespace program_test {

namespace {

// Generous: the game's first frame waits for lavapipe to build the pipelines of its draws, which
// under ASan on a loaded machine has taken over 30 s.
constexpr auto kStepTimeout = std::chrono::seconds(120);
// Begins the line the driver logs as each step starts.
constexpr std::string_view kStepLinePrefix = "[test] line ";
// Frames an input step leaves the UI: the first may have started before the input arrived.
constexpr std::uint64_t kSettleFrames = 2;
// Screenshot reads until two in a row are alike.
constexpr int kScreenshotTries = 20;
// Pixel reads while only changes are presented: the screen as it stands, this often, so many times.
constexpr auto kRestingReadInterval = std::chrono::milliseconds(50);
// 600 reads 50 ms apart end after about 30 s, well inside the step timeout, so a pixel that never
// matches fails with the colour that was seen instead of as a plain wait.
constexpr int kRestingReads = 600;

// How many words may follow a step's name, both bounds included. parse_script enforces them, so
// run_step can read w[1] up to w[min_args] without looking at the size; words beyond that need a
// size check.
struct StepShape {
    const char* name;
    std::size_t min_args;
    std::size_t max_args;
};

// A step added here also needs its branch in run_step: a name known only to this table parses and
// then fails when it is run. Steps that take one text, such as wait-log, need quotes around a text
// with spaces, as the limit counts words after splitting.
constexpr StepShape kSteps[] = {
    {"frames", 1, 1},
    {"wait-log", 1, 1},
    {"wait", 1, 8},
    {"expect", 1, 8},
    {"key", 1, 1},
    {"key-down", 1, 1},
    {"key-up", 1, 1},
    {"text", 1, 1},
    {"mouse-move", 2, 2},
    {"click", 2, 2},
    {"mouse-down", 2, 2},
    {"mouse-up", 2, 2},
    {"click-id", 1, 3},
    {"click-text", 1, 1},
    {"drag-id", 3, 3},
    {"wheel", 1, 1},
    {"controller-attach", 0, 0},
    {"button", 1, 1},
    {"button-down", 1, 1},
    {"button-up", 1, 1},
    {"axis", 2, 2},
    {"choose-file", 1, 1},
    {"choose-after-foreign-drop", 1, 1},
    {"choose-after-foreign-drops", 2, 7},
    {"drop", 1, 8},
    {"foreign-drop", 1, 7},
    {"foreign-drop-and-quit", 1, 1},
    {"foreign-drop-twice", 2, 2},
    {"choose-nothing", 0, 0},
    {"screenshot", 1, 6},
    {"pixel", 3, 4},
    {"presents", 1, 1},
    {"expect-json", 3, 3},
    {"expect-no-log", 1, 1},
    {"expect-log-of", 2, 2},
    {"remember-file", 1, 1},
    {"expect-file-unchanged", 1, 1},
    {"quit", 0, 0},
    {"window-close", 0, 0},
};

// First words that wait and expect accept. They are checked while parsing, so a misspelt one fails
// before anything runs; the words after them are checked in condition_holds. A name added here
// without a branch there would end up in that function's last case and be treated as visible.
constexpr const char* kConditions[] = {"game-started", "prompt-open", "prompt-closed", "shown",    "tab",
                                       "focus",        "visible",     "text",          "text-has", "window-fits"};

// Puts environment values in place of $NAME and ${NAME}; an unset variable leaves nothing. With
// DIR=/tmp/a, both $DIR/x and ${DIR}/x give /tmp/a/x. A dollar that ends the line, has no name or
// brace after it, or opens a brace that is not closed stays as written. Values are not expanded
// again.
std::string expand_variables(const std::string& line) {
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '$' || i + 1 >= line.size()) {
            out += line[i];
            continue;
        }
        std::size_t start = i + 1;
        std::size_t end = start;
        const bool braced = line[start] == '{';
        if (braced) {
            end = line.find('}', start);
            if (end == std::string::npos) {
                out += line[i];
                continue;
            }
            ++start;
        } else {
            while (end < line.size() && (std::isalnum(static_cast<unsigned char>(line[end])) || line[end] == '_')) {
                ++end;
            }
            if (end == start) {
                out += line[i];
                continue;
            }
        }
        const char* value = std::getenv(line.substr(start, end - start).c_str());
        out += value != nullptr ? value : "";
        // The loop's own ++i then steps past the last character used: the closing brace, or the
        // last letter of a bare name. For $AB at index 0, start is 1 and end is 3, so i becomes 2
        // and reading goes on at 3.
        i = braced ? end : end - 1;
    }
    return out;
}

// Splits at white space outside double quotes. Quotes are dropped and do not end a word, so a"b
// c"d becomes the single word ab cd, and "" gives an empty word because a quote alone sets
// in_word. A quote cannot be escaped. False means that a quote was still open at the end of the
// line.
bool split_words(const std::string& line, std::vector<std::string>& words) {
    std::string word;
    bool in_word = false;
    bool quoted = false;
    for (const char c : line) {
        if (c == '"') {
            quoted = !quoted;
            in_word = true;
        } else if (!quoted && std::isspace(static_cast<unsigned char>(c))) {
            if (in_word) {
                words.push_back(std::move(word));
                // A string that was moved from holds an unspecified value, so it is cleared before
                // the next word is gathered in it.
                word.clear();
                in_word = false;
            }
        } else {
            word += c;
            in_word = true;
        }
    }
    if (in_word) {
        words.push_back(std::move(word));
    }
    return !quoted;
}

// Accepts a whole decimal number with an optional sign: 12 and -3 pass, 12px and an empty text do
// not. value is written only on success, so a caller's default survives a refusal.
bool parse_int(const std::string& text, int& value) {
    char* end = nullptr;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0') {
        return false;
    }
    value = static_cast<int>(parsed);
    return true;
}

// The whole text must be a number, as in parse_int, but here value is overwritten even when the
// text is refused, so callers must look at the result before they use it.
bool parse_float(const std::string& text, float& value) {
    char* end = nullptr;
    value = std::strtof(text.c_str(), &end);
    return !text.empty() && *end == '\0';
}

// ok tells whether the file could be opened, so an existing empty file is a success with empty
// contents. Binary mode keeps the bytes as they are, which the comparison in expect-file-unchanged
// relies on.
std::string read_file(const std::filesystem::path& path, bool& ok) {
    std::ifstream file(path, std::ios::binary);
    ok = static_cast<bool>(file);
    std::stringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

// Which menu a shown context is, by the menus' own ids.
std::string context_name(plixoui::ContextId id) {
    // Each getter is tested before it is called, as it may not be set. The names returned are the
    // words a script writes after the shown condition, so renaming one breaks the scripts that use
    // it.
    const plixoui::Menus& menus = plixoui::menus();
    if (menus.get_launcher_context_id && id == menus.get_launcher_context_id()) {
        return "launcher";
    }
    if (menus.get_config_context_id && id == menus.get_config_context_id()) {
        return "config";
    }
    if (menus.get_config_sub_menu_context_id && id == menus.get_config_sub_menu_context_id()) {
        return "config_sub_menu";
    }
    if (id == plixoui::prompt_state().context_id) {
        return "prompt";
    }
    return "other";
}

// The first visible element, in document order, whose own text is `text` (or, when `part`, holds
// it).
Rml::Element* find_by_text(Rml::Element* element, const std::string& text, bool part = false) {
    // Text is a child node of its own in the UI toolkit, so a match returns the element around it,
    // which is the one with a box to click. The search goes depth first, and each run of text is
    // compared separately: words split over two nested elements do not match as one.
    for (int i = 0; i < element->GetNumChildren(); ++i) {
        Rml::Element* child = element->GetChild(i);
        const auto* run = dynamic_cast<const Rml::ElementText*>(child);
        if (run != nullptr) {
            const std::string& own = run->GetText();
            // Blanks at both ends are trimmed for the exact comparison: a run holding OK between
            // spaces matches OK, but not O unless part is set. A run made of blanks alone matches
            // nothing.
            const std::size_t first = own.find_first_not_of(" \t\n");
            const bool matches = first != std::string::npos &&
                                 (part ? own.find(text) != std::string::npos
                                       : own.substr(first, own.find_last_not_of(" \t\n") - first + 1) == text);
            // A match inside an invisible element does not end the search, so a hidden copy of a
            // label cannot stand in for the visible one further on.
            if (matches && element->IsVisible()) {
                return element;
            }
            continue;
        }
        if (Rml::Element* found = find_by_text(child, text, part)) {
            return found;
        }
    }
    return nullptr;
}

// Whether a line of the log that is not the driver's own line for a step (which quotes TEXT when
// the step names it) holds TEXT.
bool holds_program_line(const std::string& log, const std::string& text) {
    // Each hit is traced back to the start of its line to see whose line it is. A hit in one of
    // the driver's step lines only moves the search on, since the program may have written the
    // same text later.
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
        const std::size_t line_start = log.rfind('\n', at);
        const std::size_t begin = line_start == std::string::npos ? 0 : line_start + 1;
        if (log.compare(begin, kStepLinePrefix.size(), kStepLinePrefix) != 0) {
            return true;
        }
    }
    return false;
}

// Joins the words from index from on with spaces; nothing left gives an empty string. Passing 1
// leaves out a step's name.
std::string join(const std::vector<std::string>& words, std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < words.size(); ++i) {
        out += (out.empty() ? "" : " ") + words[i];
    }
    return out;
}

// Other programs' drags onto the window while a dialog holds the program: the pointer comes
// first, which the main thread takes in and then waits for the dialog's thread (it holds the UI),
// each drop a moment after the one before, and each program quits before the dialog closes, but
// for the last when `last_stays`: it stays to hand its files over once the window asks for them,
// and is returned for that.
std::unique_ptr<Vaelo::testing::ForeignDrag> drop_from_other_programs(const std::vector<std::filesystem::path>& files,
                                                                      bool last_stays) {
    using namespace std::chrono_literals;
    using Vaelo::testing::ForeignDrag;
    // Stays null unless last_stays is set and the last file's drop went through. A drop that fails
    // is logged and the remaining files are still tried, so one failure does not end the sequence.
    std::unique_ptr<ForeignDrag> staying;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::filesystem::path& file = files[i];
        std::string error;
        // Captures error by reference, so it prints whatever the call that has just failed wrote
        // there.
        const auto could_not_drop = [&] {
            std::printf("[test] another program could not drop %s on the window: %s\n", file.string().c_str(),
                        error.c_str());
            std::fflush(stdout);
        };
        // A connection per file lets each drop come from a separate source. Only the first one
        // hovers beforehand, and the null test has to come first because the calls after it use
        // drag.
        std::unique_ptr<ForeignDrag> drag = ForeignDrag::connect(error);
        if (drag == nullptr || (i == 0 && !drag->hover(glue::game_window(), error))) {
            could_not_drop();
            continue;
        }
        std::this_thread::sleep_for(200ms);
        if (!drag->drop(glue::game_window(), {file}, ForeignDrag::Types::InMessage, error)) {
            could_not_drop();
            continue;
        }
        std::this_thread::sleep_for(300ms);
        if (last_stays && i + 1 == files.size()) {
            std::printf("[test] another program dropped %s on the window and stays\n", file.string().c_str());
            staying = std::move(drag);
        } else {
            // The source is destroyed before the line is printed, so a test that reads "quit" in
            // the log knows it is gone.
            drag.reset();
            std::printf("[test] another program dropped %s on the window and quit\n", file.string().c_str());
        }
        std::fflush(stdout);
    }
    return staying;
}

} // namespace

// Answers a file dialog from the queue without showing one, oldest choice first. An empty queue or
// an empty path comes back as cancelled. The title and the filters are printed before the answer,
// so that a script can check in the log what the dialog would have offered.
platform::FileChooserResult ScriptedFileChooser::choose(const platform::FileChooserRequest& request) {
    std::string offered;
    for (const platform::FileChooserFilter& filter : request.filters) {
        offered += (offered.empty() ? "" : ", ") + filter.name + " (" + join(filter.extensions, 0) + ")";
    }
    std::printf("[test] file dialog titled '%s' offers: %s\n", request.title.c_str(),
                offered.empty() ? "every file" : offered.c_str());
    Choice choice;
    {
        // The lock covers only the taking of the choice. The drops further down sleep for several
        // hundred milliseconds each, and holding the mutex through them would block a script step
        // that wants to queue another choice.
        std::lock_guard lock(mutex_);
        if (choices_.empty()) {
            std::printf("[test] a file dialog opened with no choice queued: cancelled\n");
            std::fflush(stdout);
            return {};
        }
        choice = std::move(choices_.front());
        choices_.erase(choices_.begin());
    }
    if (!choice.foreign_drops.empty()) {
        // Only a choice with several files keeps its last source alive; with a single file the
        // source quits after its drop.
        std::unique_ptr<Vaelo::testing::ForeignDrag> staying =
            drop_from_other_programs(choice.foreign_drops, choice.foreign_drops.size() > 1);
        if (staying != nullptr) {
            // It hears what became of its drop once the dialog has closed.
            sources_.stay(std::move(staying), choice.foreign_drops.back().string());
        }
        // A dialog used for drops is answered as cancelled, so the files can reach the program
        // only through the window.
        choice.path.clear();
    }
    std::printf("[test] file dialog answered: %s\n", choice.path.empty() ? "cancelled" : choice.path.string().c_str());
    std::fflush(stdout);
    if (choice.path.empty()) {
        return {};
    }
    return {true, {std::move(choice.path)}};
}

namespace {

// Logs what the window said of the drop `what` names ("drop of PATH"), once it says it is done.
void log_what_became_of(Vaelo::testing::ForeignDrag& source, const std::string& what) {
    std::string error;
    // Blocks for up to 60 s, which is why it is called from work on StayingSources' threads and
    // not from tick, where it would hold up the script.
    if (source.deliver(std::chrono::seconds(60), error)) {
        std::printf("[test] another program's %s was %s\n", what.c_str(), source.drop_taken() ? "taken" : "not taken");
    } else {
        std::printf("[test] another program got no word that its %s was done: %s\n", what.c_str(), error.c_str());
    }
    std::fflush(stdout);
}

} // namespace

// std::function needs a callable that can be copied, which a lambda holding a unique_ptr is not,
// so ownership moves into a shared_ptr. The source then lives as long as the work that waits on
// it.
void StayingSources::stay(std::unique_ptr<Vaelo::testing::ForeignDrag> source, std::string dropped) {
    stay([source = std::shared_ptr(std::move(source)), dropped = std::move(dropped)] {
        log_what_became_of(*source, "drop of " + dropped);
    });
}

// The work starts at once on its own thread, and join has to collect it later: destroying a
// std::thread that is still joinable terminates the process. The lock keeps the vector whole when
// two threads add work at the same time.
void StayingSources::stay(std::function<void()> work) {
    const std::lock_guard lock(mutex_);
    threads_.emplace_back(std::move(work));
}

// Swaps the list out under the lock and joins outside it, so work added meanwhile is not blocked
// by a slow thread. A second call finds an empty list and joins nothing twice; threads added after
// the swap are left for a later call.
void StayingSources::join() {
    std::vector<std::thread> threads;
    {
        const std::lock_guard lock(mutex_);
        threads.swap(threads_);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

// Each dialog uses up one entry, in the order queued. An empty path, as choose-nothing queues it,
// stands for a cancelled dialog.
void ScriptedFileChooser::queue_choice(std::filesystem::path path) {
    std::lock_guard lock(mutex_);
    choices_.push_back({std::move(path), {}});
}

// The entry's path stays empty: choose makes the drops while the dialog counts as open and then
// cancels it.
void ScriptedFileChooser::queue_foreign_drops(std::vector<std::filesystem::path> files) {
    std::lock_guard lock(mutex_);
    choices_.push_back({{}, std::move(files)});
}

// Reads one step per line and stops at the first error, which names the line. Blank lines and
// lines starting with # are skipped but still counted, so the numbers match the script as an
// editor shows it. On failure steps may already hold the lines before the error, so use it only
// when the result is true.
bool parse_script(const std::string& source, std::vector<ScriptStep>& steps, std::string& error) {
    std::istringstream lines(source);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#') {
            continue;
        }
        ScriptStep step;
        step.line = number;
        // text keeps the line as written, because the log and the failure messages quote it; words
        // hold the form with variables filled in, which run_step works on. Trimming \r as well
        // lets scripts with Windows line ends through.
        step.text = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
        if (!split_words(expand_variables(step.text), step.words)) {
            error = "line " + std::to_string(number) + ": unterminated quote";
            return false;
        }
        const auto shape = std::find_if(std::begin(kSteps), std::end(kSteps),
                                        [&](const StepShape& s) { return step.words[0] == s.name; });
        if (shape == std::end(kSteps)) {
            error = "line " + std::to_string(number) + ": unknown step \"" + step.words[0] + "\"";
            return false;
        }
        const std::size_t args = step.words.size() - 1;
        if (args < shape->min_args || args > shape->max_args) {
            error = "line " + std::to_string(number) + ": \"" + step.words[0] + "\" takes " +
                    std::to_string(shape->min_args) + " to " + std::to_string(shape->max_args) + " words after it";
            return false;
        }
        // Reading words[1] relies on the count check above: wait and expect both require at least
        // one word.
        if ((step.words[0] == "wait" || step.words[0] == "expect") &&
            std::find_if(std::begin(kConditions), std::end(kConditions),
                         [&](const char* c) { return step.words[1] == c; }) == std::end(kConditions)) {
            error = "line " + std::to_string(number) + ": unknown condition \"" + step.words[1] + "\"";
            return false;
        }
        steps.push_back(std::move(step));
    }
    if (steps.empty()) {
        error = "the script has no steps";
        return false;
    }
    return true;
}

ScriptDriver::ScriptDriver(std::vector<ScriptStep> steps, ScriptDriverConfig config)
    : steps_(std::move(steps)), config_(std::move(config)) {}

// The driver owns the joystick handle that attach_controller opened; it is null in a run that
// attached none.
ScriptDriver::~ScriptDriver() {
    if (controller_ != nullptr) {
        SDL_JoystickClose(static_cast<SDL_Joystick*>(controller_));
    }
}

// Goes as far through the script as it can without waiting: several steps may finish in one call,
// and the loop leaves at the first that waits or fails, or while input settles. Progress is kept
// in members, so the next call carries on from there. The window is stored first because the steps
// address their events to it and read its pixels.
void ScriptDriver::tick(SDL_Window* window) {
    window_ = window;
    // The script's input comes after any box or dialog that has closed by now, as a player's
    // would: what the window held when it closed is taken in first.
    glue::take_in_input_after_modal_boxes();
    if (done_) {
        // A script ends with a step that makes the program exit; a program that stays is
        // asked to go, and the run fails.
        if (!failed_ && Clock::now() - step_start_ > kStepTimeout) {
            std::printf("[test] script failed after its last line: the program did not exit\n");
            std::fflush(stdout);
            // Besides recording the result, failed_ keeps later ticks from printing the message
            // and asking for the exit again.
            failed_ = true;
            plixo::request_exit();
        }
        return;
    }
    while (next_ < steps_.size()) {
        // The frame count set by deliver_input is checked before the next step is logged or its
        // clock started, so time spent settling does not count towards that step's timeout but has
        // a limit of its own.
        if (presented() < settle_until_) {
            if (Clock::now() - settle_start_ > kStepTimeout) {
                fail("no frame was presented after the input for " + std::to_string(kStepTimeout.count()) + " s");
            }
            return;
        }
        const ScriptStep& step = steps_[next_];
        if (!step_started_) {
            // data() serves as a C string here, which holds only because the view spans a whole
            // literal and its ending zero. The same prefix is how holds_program_line tells these
            // lines apart, so both must change together.
            std::printf("%s%d at %.1f s: %s\n", kStepLinePrefix.data(), step.line,
                        std::chrono::duration<double>(Clock::now() - created_).count(), step.text.c_str());
            std::fflush(stdout);
            step_started_ = true;
            step_start_ = Clock::now();
            // Taken once per step and not at each retry: frames, click-id and pixel count from
            // this value, and moving it on every tick would keep them waiting until the timeout.
            step_frames_ = presented();
            step_read_frames_ = step_frames_;
            step_tries_ = 0;
            step_image_ = {};
        }
        const Outcome outcome = run_step(step);
        // fail has already set done_ and asked for the exit, so next_ stays on the failed step and
        // later ticks take the branch at the top.
        if (outcome == Outcome::Failed) {
            return;
        }
        if (outcome == Outcome::Wait) {
            if (Clock::now() - step_start_ > kStepTimeout) {
                fail("still waiting after " + std::to_string(kStepTimeout.count()) + " s");
            }
            return;
        }
        step_started_ = false;
        if (++next_ == steps_.size()) {
            std::printf("[test] script finished\n");
            std::fflush(stdout);
            done_ = true;
            // From now on step_start_ times the program's exit, which the done_ branch above holds
            // to the step timeout.
            step_start_ = Clock::now();
        }
    }
}

// Ends the run for good. The message quotes steps_[next_], so it must be called before next_ moves
// on; when input does not settle in time, the step named is the one about to start. Setting
// failed_ along with done_ keeps tick from reporting a second failure while the program shuts
// down.
void ScriptDriver::fail(const std::string& message) {
    const ScriptStep& step = steps_[next_];
    std::printf("[test] script failed at line %d (%s): %s\n", step.line, step.text.c_str(), message.c_str());
    std::fflush(stdout);
    done_ = true;
    failed_ = true;
    plixo::request_exit();
}

void ScriptDriver::deliver_input() {
    // Call after the events were pushed. Pumping comes before the count is read, so frames counted
    // during the pump do not shorten the wait. At a count of 40 the next step may start at 42 when
    // every update is presented, and at 41 when only changes are.
    plixo::pump_sdl_events();
    // Only changes presented: the input is one, and no frame comes before it.
    settle_until_ = presented() + (presents_every_update() ? kSettleFrames : 1);
    settle_start_ = Clock::now();
}

// A step that returned Wait is run again from the top, so a branch may wait only before it pushes
// input; otherwise the input would be sent twice. What has to survive between tries is kept in the
// step_ members. Failed must follow a call to fail, since tick itself reports nothing for it.
ScriptDriver::Outcome ScriptDriver::run_step(const ScriptStep& step) {
    const std::vector<std::string>& w = step.words;
    const std::string& name = w[0];
    int a = 0;
    int b = 0;
    if (name == "frames") {
        if (!parse_int(w[1], a)) {
            fail("not a number: " + w[1]);
            return Outcome::Failed;
        }
        // Counts from the step's start: frames 3 begun at a count of 50 is done at 53.
        return presented() >= step_frames_ + static_cast<std::uint64_t>(a) ? Outcome::Done : Outcome::Wait;
    }
    if (name == "wait-log") {
        // The whole log is searched, so a line the program wrote before this step began counts
        // too.
        return log_contains(w[1]) ? Outcome::Done : Outcome::Wait;
    }
    if (name == "wait" || name == "expect") {
        return wait_or_expect(step, name == "wait");
    }
    if (name == "key" || name == "key-down" || name == "key-up") {
        // Only the part after the last plus sign is looked up, so Ctrl+S is checked as S. Checking
        // here keeps push_key from sending an event with no key in it.
        if (SDL_GetKeyFromName(w[1].substr(w[1].rfind('+') == std::string::npos ? 0 : w[1].rfind('+') + 1).c_str()) ==
            SDLK_UNKNOWN) {
            fail("unknown key " + w[1]);
            return Outcome::Failed;
        }
        // key passes both tests and so sends a press followed by a release; key-down and key-up
        // each pass one.
        if (name != "key-up") {
            push_key(w[1], true);
        }
        if (name != "key-down") {
            push_key(w[1], false);
        }
        deliver_input();
        return Outcome::Done;
    }
    if (name == "text") {
        // SDL hands text over in pieces of at most 31 bytes.
        for (std::size_t at = 0; at < w[1].size(); at += 31) {
            SDL_Event event{};
            event.type = SDL_TEXTINPUT;
            event.text.timestamp = SDL_GetTicks();
            event.text.windowID = SDL_GetWindowID(window_);
            // The event starts zeroed and its last byte is left alone, so the text is ended by a
            // zero. A text of 70 bytes goes out as three events of 31, 31 and 8 bytes.
            std::strncpy(event.text.text, w[1].substr(at, 31).c_str(), sizeof(event.text.text) - 1);
            SDL_PushEvent(&event);
        }
        deliver_input();
        return Outcome::Done;
    }
    if (name == "mouse-move" || name == "click" || name == "mouse-down" || name == "mouse-up") {
        if (!parse_int(w[1], a) || !parse_int(w[2], b)) {
            fail("not a position: " + w[1] + " " + w[2]);
            return Outcome::Failed;
        }
        // The pointer is moved first in all four steps, so the button event lands where the UI
        // already believes the pointer to be.
        push_mouse_motion(a, b);
        if (name == "click" || name == "mouse-down") {
            push_mouse_button(a, b, true);
        }
        if (name == "click" || name == "mouse-up") {
            push_mouse_button(a, b, false);
        }
        deliver_input();
        return Outcome::Done;
    }
    if (name == "click-id" || name == "click-text" || name == "drag-id") {
        // A document shown by the step before may not be laid out yet: its boxes are read once
        // two frames were presented after this step began.
        if (presented() < step_frames_ + 2) {
            return Outcome::Wait;
        }
        // Fractions of the element's box, 0 at the left or top and 1 at the right or bottom.
        // Without any in the script a click goes to the middle.
        float fx = 0.5f;
        float fy = 0.5f;
        float fx_end = 0.5f;
        if (name == "click-id" && w.size() == 4 && (!parse_float(w[2], fx) || !parse_float(w[3], fy))) {
            fail("not fractions: " + w[2] + " " + w[3]);
            return Outcome::Failed;
        }
        if (name == "click-id" && w.size() == 3) {
            fail("click-id takes both fractions or neither");
            return Outcome::Failed;
        }
        if (name == "drag-id" && (!parse_float(w[2], fx) || !parse_float(w[3], fx_end))) {
            fail("not fractions: " + w[2] + " " + w[3]);
            return Outcome::Failed;
        }
        std::string error;
        int x = 0;
        int y = 0;
        // The text: prefix makes element_point look for a visible text; without it the target is
        // taken as an element's id.
        if (!element_point(name == "click-text" ? "text:" + w[1] : w[1], fx, fy, x, y, error)) {
            fail(error);
            return Outcome::Failed;
        }
        push_mouse_motion(x, y);
        push_mouse_button(x, y, true);
        if (name == "drag-id") {
            int end_x = 0;
            // Looks up the same element with the same fy, so a drag runs along the horizontal
            // only, from fraction fx to fx_end of the width.
            if (!element_point(w[1], fx_end, fy, end_x, y, error)) {
                fail(error);
                return Outcome::Failed;
            }
            constexpr int kDragSteps = 4;
            // Moves in equal parts so that the UI sees a drag under way and not one jump: from 100
            // to 300 the stops are 150, 200, 250 and 300. Multiplying before dividing keeps short
            // distances from being rounded away and makes the last stop exactly end_x.
            for (int i = 1; i <= kDragSteps; ++i) {
                push_mouse_motion(x + (end_x - x) * i / kDragSteps, y);
            }
            x = end_x;
        }
        push_mouse_button(x, y, false);
        deliver_input();
        return Outcome::Done;
    }
    if (name == "wheel") {
        if (!parse_int(w[1], a)) {
            fail("not a number: " + w[1]);
            return Outcome::Failed;
        }
        SDL_Event event{};
        event.type = SDL_MOUSEWHEEL;
        event.wheel.timestamp = SDL_GetTicks();
        event.wheel.windowID = SDL_GetWindowID(window_);
        event.wheel.y = a;
        event.wheel.preciseY = static_cast<float>(a);
        event.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
        // The wheel turns where the last pushed motion left the pointer, so a script picks what to
        // scroll with a mouse-move before it.
        event.wheel.mouseX = mouse_x_;
        event.wheel.mouseY = mouse_y_;
        SDL_PushEvent(&event);
        deliver_input();
        return Outcome::Done;
    }
    if (name == "controller-attach") {
        std::string error;
        if (!attach_controller(error)) {
            fail(error);
            return Outcome::Failed;
        }
        deliver_input();
        return Outcome::Done;
    }
    if (name == "button" || name == "button-down" || name == "button-up") {
        const SDL_GameControllerButton button = SDL_GameControllerGetButtonFromString(w[1].c_str());
        if (button == SDL_CONTROLLER_BUTTON_INVALID) {
            fail("unknown controller button " + w[1]);
            return Outcome::Failed;
        }
        if (controller_ == nullptr) {
            fail("no controller attached (controller-attach)");
            return Outcome::Failed;
        }
        auto* joystick = static_cast<SDL_Joystick*>(controller_);
        if (name != "button-up") {
            SDL_JoystickSetVirtualButton(joystick, button, SDL_PRESSED);
            // The press must reach SDL's event queue before the release replaces it.
            plixo::pump_sdl_events();
        }
        if (name != "button-down") {
            SDL_JoystickSetVirtualButton(joystick, button, SDL_RELEASED);
        }
        deliver_input();
        return Outcome::Done;
    }
    if (name == "axis") {
        const SDL_GameControllerAxis axis = SDL_GameControllerGetAxisFromString(w[1].c_str());
        if (axis == SDL_CONTROLLER_AXIS_INVALID || !parse_int(w[2], a) || a < -32768 || a > 32767) {
            fail("unknown axis or value: " + w[1] + " " + w[2]);
            return Outcome::Failed;
        }
        if (controller_ == nullptr) {
            fail("no controller attached (controller-attach)");
            return Outcome::Failed;
        }
        // The range check above makes the narrowing to Sint16 exact. SDL keeps the value until it
        // is set again, so a script returns the stick to rest with another axis step of 0.
        SDL_JoystickSetVirtualAxis(static_cast<SDL_Joystick*>(controller_), axis, static_cast<Sint16>(a));
        deliver_input();
        return Outcome::Done;
    }
    if (name == "drop") {
        // As the window system hands SDL a drop: its beginning, each file, its end.
        const auto push_drop = [this](Uint32 type, const std::string* file) {
            SDL_Event event{};
            event.type = type;
            event.drop.timestamp = SDL_GetTicks();
            event.drop.windowID = SDL_GetWindowID(window_);
            // The program frees it, as it frees SDL's own.
            event.drop.file = file != nullptr ? SDL_strdup(file->c_str()) : nullptr;
            SDL_PushEvent(&event);
        };
        push_drop(SDL_DROPBEGIN, nullptr);
        for (std::size_t i = 1; i < w.size(); ++i) {
            push_drop(SDL_DROPFILE, &w[i]);
        }
        push_drop(SDL_DROPCOMPLETE, nullptr);
        deliver_input();
        return Outcome::Done;
    }
    if (name == "foreign-drop") {
        const std::vector<std::filesystem::path> files(w.begin() + 1, w.end());
        std::string error;
        std::unique_ptr<Vaelo::testing::ForeignDrag> drag = Vaelo::testing::ForeignDrag::connect(error);
        // All the files travel in a single drop, unlike the foreign drops made during a dialog,
        // which use one source per file.
        if (drag == nullptr || !drag->drop(window_, files, Vaelo::testing::ForeignDrag::Types::InMessage, error)) {
            fail("another program could not drop on the window: " + error);
            return Outcome::Failed;
        }
        // Word of the drop comes later, so the source is passed on to a thread that waits for it
        // and logs the outcome, while the script goes on.
        sources_.stay(std::move(drag), join(w, 1));
        deliver_input();
        return Outcome::Done;
    }
    if (name == "foreign-drop-and-quit" || name == "foreign-drop-twice") {
        std::string error;
        std::unique_ptr<Vaelo::testing::ForeignDrag> drag = Vaelo::testing::ForeignDrag::connect(error);
        if (drag == nullptr || !drag->drop(window_, {w[1]}, Vaelo::testing::ForeignDrag::Types::InMessage, error)) {
            fail("another program could not drop on the window: " + error);
            return Outcome::Failed;
        }
        // The second file, if any, is dropped once the first was handed over.
        const std::string second = name == "foreign-drop-twice" ? w[2] : std::string();
        // Everything is captured by value because the thread outlives this call and with it the
        // locals and w. The lambda is mutable so that it can release the source itself.
        sources_.stay([source = std::shared_ptr(std::move(drag)), first = w[1], second, window = window_]() mutable {
            std::string error;
            if (!source->hand_over(std::chrono::seconds(60), error)) {
                std::printf("[test] another program could not hand %s over: %s\n", first.c_str(), error.c_str());
            } else if (second.empty()) {
                // Gone before the line says so.
                source.reset();
                std::printf("[test] another program handed %s over and quit\n", first.c_str());
            } else if (!source->drop(window, {second}, Vaelo::testing::ForeignDrag::Types::InMessage, error)) {
                std::printf("[test] another program could not drop %s on the window: %s\n", second.c_str(),
                            error.c_str());
            } else {
                // One wait for each of the two drops: the first outcome is logged for the second
                // file, the next one for the first.
                log_what_became_of(*source, "drop of " + second);
                log_what_became_of(*source, "earlier drop of " + first);
            }
            std::fflush(stdout);
        });
        deliver_input();
        return Outcome::Done;
    }
    if (name == "choose-file") {
        // Queue the choice before the step that opens the dialog, as a dialog that finds the queue
        // empty is cancelled. Nothing was put in, so there are no frames to wait for.
        chooser_.queue_choice(w[1]);
        return Outcome::Done;
    }
    if (name == "choose-after-foreign-drop" || name == "choose-after-foreign-drops") {
        chooser_.queue_foreign_drops({w.begin() + 1, w.end()});
        return Outcome::Done;
    }
    if (name == "choose-nothing") {
        chooser_.queue_choice({});
        return Outcome::Done;
    }
    if (name == "screenshot") {
        return screenshot(step);
    }
    if (name == "pixel") {
        return pixel(step);
    }
    if (name == "presents") {
        // Checked only when the step runs, as the table of steps knows how many words there are
        // but not which ones are allowed.
        if (w[1] != "every" && w[1] != "changes") {
            fail("presents takes every or changes");
            return Outcome::Failed;
        }
        every_update_.store(w[1] == "every", std::memory_order_release);
        return Outcome::Done;
    }
    if (name == "expect-json") {
        return compare_json(step);
    }
    if (name == "expect-no-log") {
        // stdio may still hold lines printed a moment ago; flushing puts them in the file before
        // it is read.
        std::fflush(stdout);
        std::fflush(stderr);
        bool ok = false;
        const std::string log = config_.log_file.empty() ? std::string() : read_file(config_.log_file, ok);
        // ok is also false when no log file is configured, so the step fails instead of passing on
        // a log it never saw.
        if (!ok) {
            fail("cannot read the log");
            return Outcome::Failed;
        }
        // The driver's own lines name the text too; only the program's count.
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);) {
            // rfind at position 0 tests for a prefix. Only step lines are passed over: other lines
            // that start with [test], such as those about file dialogs, still count.
            if (line.rfind("[test] line ", 0) != 0 && line.find(w[1]) != std::string::npos) {
                fail("the log holds it: " + line);
                return Outcome::Failed;
            }
        }
        return Outcome::Done;
    }
    if (name == "expect-log-of") {
        bool ok = false;
        const std::string log = read_file(w[1], ok);
        if (!ok) {
            fail("cannot read " + w[1]);
            return Outcome::Failed;
        }
        // Looks once at a log given by its path and does not wait, so the text has to be there
        // when the step starts.
        if (!holds_program_line(log, w[2])) {
            fail(w[1] + " holds no line of the program's with it");
            return Outcome::Failed;
        }
        return Outcome::Done;
    }
    if (name == "remember-file" || name == "expect-file-unchanged") {
        bool ok = false;
        const std::string contents = read_file(w[1], ok);
        if (!ok) {
            fail("cannot read " + w[1]);
            return Outcome::Failed;
        }
        // Kept in the run's scratch folder too, so that a later start of the program can compare.
        std::string kept_name = w[1];
        // Turns the path into one file name: /saves/a.cfg becomes _saves_a.cfg. Left as it is, an
        // absolute path joined with / would replace the folder, and the kept copy would be written
        // over the very file being watched.
        std::replace(kept_name.begin(), kept_name.end(), '/', '_');
        const std::filesystem::path kept =
            config_.remembered_folder.empty() ? std::filesystem::path() : config_.remembered_folder / kept_name;
        if (name == "remember-file") {
            remembered_files_[w[1]] = contents;
            if (!kept.empty()) {
                std::filesystem::create_directories(config_.remembered_folder);
                std::ofstream(kept, std::ios::binary) << contents;
            }
            return Outcome::Done;
        }
        // What this process remembered comes first. The copy on disk is read only when there is
        // none in memory, and is then stored in the map so that later checks need no second read.
        auto remembered = remembered_files_.find(w[1]);
        if (remembered == remembered_files_.end() && !kept.empty()) {
            bool read = false;
            std::string earlier = read_file(kept, read);
            if (read) {
                remembered = remembered_files_.emplace(w[1], std::move(earlier)).first;
            }
        }
        if (remembered == remembered_files_.end()) {
            fail("the file was not remembered before");
            return Outcome::Failed;
        }
        if (remembered->second != contents) {
            fail("the file changed; it now holds:\n" + contents);
            return Outcome::Failed;
        }
        return Outcome::Done;
    }
    if (name == "quit") {
        // Done at once, without waiting for the exit. As the last step, it leaves tick to check
        // that the program really goes within the step timeout.
        plixo::request_exit();
        return Outcome::Done;
    }
    if (name == "window-close") {
        std::string error;
        if (!Vaelo::testing::requestWindowClose(window_, error)) {
            fail(error);
            return Outcome::Failed;
        }
        return Outcome::Done;
    }
    fail("unknown step");
    return Outcome::Failed;
}

// condition_holds describes the present state in actual, which becomes the message when expect
// fails. expect looks once; wait comes back at each tick until the condition holds or the step
// times out.
ScriptDriver::Outcome ScriptDriver::wait_or_expect(const ScriptStep& step, bool wait) {
    std::string actual;
    const std::vector<std::string> condition(step.words.begin() + 1, step.words.end());
    if (condition_holds(condition, actual)) {
        return Outcome::Done;
    }
    // A condition with the wrong words can never come true, so even wait fails on it at once. The
    // prefix is the only sign of that, so a message about misuse in condition_holds has to start
    // with these two words.
    if (wait && actual.rfind("bad condition", 0) != 0) {
        return Outcome::Wait;
    }
    fail(actual);
    return Outcome::Failed;
}

// words[0] is the condition and the rest its arguments. actual is filled before the outcome is
// returned and means something only when the result is false.
bool ScriptDriver::condition_holds(const std::vector<std::string>& words, std::string& actual) {
    const std::string& what = words[0];
    if (what == "game-started") {
        actual = "the game has not started";
        return plixo::game_has_started();
    }
    if (what == "prompt-open" || what == "prompt-closed") {
        const bool open = plixoui::is_prompt_open();
        actual = open ? "the prompt is open" : "no prompt is open";
        return open == (what == "prompt-open");
    }
    if (what == "window-fits") {
        return window_fits(actual);
    }
    if (what == "tab") {
        int expected = 0;
        if (words.size() != 2 || !parse_int(words[1], expected)) {
            actual = "bad condition: tab takes one number";
            return false;
        }
        std::lock_guard lock(plixoui::ui_mutex);
        Rml::ElementTabSet* tabset = plixo::menus::get_config_tabset();
        // -1 stands for a missing tab set, so a wait for tab 0 does not pass before the config
        // menu has its tabs.
        const int active = tabset != nullptr ? tabset->GetActiveTab() : -1;
        actual = "the active tab is " + std::to_string(active);
        return active == expected;
    }
    std::lock_guard lock(plixoui::ui_mutex);
    if (!plixoui::ui_state) {
        actual = "the UI is not up";
        return false;
    }
    const plixoui::UiState& state = *plixoui::ui_state;
    if (what == "shown") {
        std::vector<std::string> names;
        for (const plixoui::ShownContext& shown : state.shown_contexts) {
            names.push_back(context_name(shown.context_id));
        }
        // Names, number and order must all agree with shown_contexts: with both the launcher and a
        // prompt shown, "shown launcher" does not hold. The single word nothing stands for the
        // empty list.
        std::vector<std::string> expected(words.begin() + 1, words.end());
        if (expected == std::vector<std::string>{"nothing"}) {
            expected.clear();
        }
        actual = "shown: " + (names.empty() ? std::string("nothing") : join(names, 0));
        return names == expected;
    }
    // Has to come before the conditions below, all of which read words[1].
    if (words.size() != 2) {
        actual = "bad condition: " + what + " takes one id";
        return false;
    }
    if (what == "focus") {
        Rml::Element* focused = state.toolkit_context ? state.toolkit_context->GetFocusElement() : nullptr;
        actual = "the focus is on " + (focused ? "\"" + focused->GetId() + "\"" : std::string("nothing"));
        return focused != nullptr && focused->GetId() == words[1];
    }
    if (what == "text" || what == "text-has") {
        const bool part = what == "text-has";
        actual = std::string("no shown document has a visible element ") +
                 (part ? "whose own text holds \"" : "with the text \"") + words[1] + "\"";
        // Every shown document is searched and one match is enough, so the text may also sit in a
        // document beneath another one.
        for (const plixoui::ShownContext& shown : state.shown_contexts) {
            if (shown.document != nullptr && find_by_text(shown.document, words[1], part) != nullptr) {
                return true;
            }
        }
        return false;
    }
    // visible
    actual = "no shown document has a visible element \"" + words[1] + "\"";
    for (const plixoui::ShownContext& shown : state.shown_contexts) {
        Rml::Element* element = shown.document ? shown.document->GetElementById(words[1]) : nullptr;
        if (element != nullptr && element->IsVisible()) {
            return true;
        }
    }
    return false;
}

// Holds when the window, frame included, lies within the display's usable area and has the
// expected proportions. The message lists all the numbers, so a failed check can be worked out
// from the log alone.
bool ScriptDriver::window_fits(std::string& actual) {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    SDL_GetWindowPosition(window_, &x, &y);
    SDL_GetWindowSize(window_, &width, &height);
    // The frame a window manager adds around it; none without one.
    int top = 0;
    int left = 0;
    int bottom = 0;
    int right = 0;
    if (SDL_GetWindowBordersSize(window_, &top, &left, &bottom, &right) != 0) {
        top = left = bottom = right = 0;
    }
    SDL_Rect usable{};
    if (SDL_GetDisplayUsableBounds(SDL_GetWindowDisplayIndex(window_), &usable) != 0) {
        actual = std::string("the display's usable area is unknown: ") + SDL_GetError();
        return false;
    }
    char text[200];
    std::snprintf(text, sizeof(text),
                  "the window is %dx%d at %d,%d (frame %d %d %d %d); the usable area %dx%d at %d,%d", width, height, x,
                  y, top, left, bottom, right, usable.w, usable.h, usable.x, usable.y);
    actual = text;
    const bool inside = x - left >= usable.x && y - top >= usable.y && x + width + right <= usable.x + usable.w &&
                        y + height + bottom <= usable.y + usable.h;
    // The program's first window keeps the shape of its full size, 1600 x 960.
    const bool shaped = std::abs(width * 960 - height * 1600) <= 1600 + 960;
    // Cross products compare the shapes without dividing, and the slack of 2560 allows each side
    // to be a pixel off. 1000 x 600 gives a difference of 0 and passes, 1000 x 601 gives 1600 and
    // passes, 1000 x 602 gives 3200 and fails.
    return inside && shaped;
}

bool ScriptDriver::log_contains(const std::string& text) {
    // The log is read whole: a few times a second is plenty.
    const Clock::time_point now = Clock::now();
    // False here means "not looked yet" as much as "not found", which suits wait-log, as it asks
    // again at the next tick. The time of the last read is kept across steps, so a wait-log right
    // after another may wait one round even if its line is already there.
    if (now - last_log_read_ < std::chrono::milliseconds(20)) {
        return false;
    }
    last_log_read_ = now;
    std::fflush(stdout);
    std::fflush(stderr);
    bool ok = false;
    const std::string log = config_.log_file.empty() ? std::string() : read_file(config_.log_file, ok);
    if (!ok) {
        return false;
    }
    return holds_program_line(log, text);
}

// Reads the window until two reads in a row are equal, then compares that picture with the golden
// named by w[1]. The words after it give a tolerance and either #ID for an element's box or X Y W
// H. They are worked out again at every try, so the rectangle follows an element that is still
// moving.
ScriptDriver::Outcome ScriptDriver::screenshot(const ScriptStep& step) {
    const std::vector<std::string>& w = step.words;
    CaptureRect rect;
    int tolerance = 0;
    std::vector<int> numbers;
    for (std::size_t i = 2; i < w.size(); ++i) {
        int value = 0;
        if (w[i].rfind("tolerance=", 0) == 0 && parse_int(w[i].substr(10), tolerance)) {
            continue;
        }
        if (w[i][0] == '#' && numbers.empty()) {
            // The element's box: its corners as two points of it.
            std::string error;
            int right = 0;
            int bottom = 0;
            if (!element_point(w[i].substr(1), 0.0f, 0.0f, rect.x, rect.y, error) ||
                !element_point(w[i].substr(1), 1.0f, 1.0f, right, bottom, error)) {
                fail(error);
                return Outcome::Failed;
            }
            // Corner points become a size: (40, 30) and (240, 90) give a box of 200 x 60. Filling
            // numbers also makes a second #ID or extra coordinates fail the checks that follow.
            numbers = {rect.x, rect.y, right - rect.x, bottom - rect.y};
            continue;
        }
        if (!parse_int(w[i], value)) {
            fail("not a number: " + w[i]);
            return Outcome::Failed;
        }
        numbers.push_back(value);
    }
    if (!numbers.empty() && numbers.size() != 4) {
        fail("a rectangle takes X Y W H");
        return Outcome::Failed;
    }
    if (numbers.size() == 4) {
        rect = {numbers[0], numbers[1], numbers[2], numbers[3]};
    }
    // Each read waits for two frames counted after the step began or after the read before it:
    // a frame is counted when it is drawn, before it is presented, so only the first of them
    // is surely on the screen by then. Reads that counted frames alone spaced could both meet the
    // same image on the screen, and take a picture in the middle of a slide for a steady one.
    if (presented() < step_read_frames_ + 2) {
        return Outcome::Wait;
    }
    // Moves the starting point for the next try, which then waits for two more frames after this
    // read.
    step_read_frames_ = presented();
    ui_toolkit_testing::Image image;
    std::string error;
    if (!capture_window(window_, rect, image, error)) {
        fail(error);
        return Outcome::Failed;
    }
    ++step_tries_;
    // The first read meets the image that tick cleared at the step's start, so it takes at least
    // two reads to be steady. Comparing the width is enough beside the pixels: equal width and
    // equal pixel data leave no room for another height.
    const bool steady = step_image_.width == image.width && step_image_.pixels == image.pixels;
    if (!steady) {
        // Only a read that differs from the one before can use up the tries; a steady 20th read
        // still goes on to the golden.
        if (step_tries_ >= kScreenshotTries) {
            fail("the picture kept changing over " + std::to_string(kScreenshotTries) + " frames");
            return Outcome::Failed;
        }
        step_image_ = std::move(image);
        return Outcome::Wait;
    }
    // The tolerance applies to the golden alone. The two reads before it had to agree byte for
    // byte.
    const ui_toolkit_testing::GoldenResult result = ui_toolkit_testing::CompareWithGolden(
        image, config_.golden_folder / (w[1] + ".png"), tolerance, config_.artifact_folder);
    // The message is printed whether or not the pictures match, and before fail, so the log holds
    // the details ahead of the failure line.
    if (!result.message.empty()) {
        std::printf("[test] screenshot %s: %s\n", w[1].c_str(), result.message.c_str());
        std::fflush(stdout);
    }
    if (!result.matched) {
        fail("the screenshot differs from its golden");
        return Outcome::Failed;
    }
    return Outcome::Done;
}

// Waits for one pixel to take a colour: a mismatch is tried again until the reads run out, so a
// script can use it to follow a change on the screen.
ScriptDriver::Outcome ScriptDriver::pixel(const ScriptStep& step) {
    const std::vector<std::string>& w = step.words;
    int x = 0;
    int y = 0;
    int tolerance = 0;
    unsigned long expected = 0;
    std::size_t used = 0;
    // stoul throws on text that is no number. Setting used to 0 sends that case to the check
    // below, which also refuses a partial number: 12345G has six characters but only five are
    // read.
    try {
        expected = std::stoul(w[3], &used, 16);
    } catch (const std::exception&) {
        used = 0;
    }
    if (!parse_int(w[1], x) || !parse_int(w[2], y) || w[3].size() != 6 || used != 6 ||
        (w.size() == 5 && (w[4].rfind("tolerance=", 0) != 0 || !parse_int(w[4].substr(10), tolerance)))) {
        fail("pixel takes X Y RRGGBB [tolerance=N]");
        return Outcome::Failed;
    }
    // One read per presented frame, from the second frame after the step began on; while only
    // changes are presented, the screen keeps its picture between them and is read by the clock.
    const bool every = presents_every_update();
    // With a starting count of 100 the reads come at 102, 103, 104 and so on; by the clock they
    // come 0, 50, 100 ms after the start. Each call makes one read at most, however late it comes.
    if (every ? presented() < step_frames_ + 2 + static_cast<std::uint64_t>(step_tries_)
              : Clock::now() < step_start_ + kRestingReadInterval * step_tries_) {
        return Outcome::Wait;
    }
    ++step_tries_;
    ui_toolkit_testing::Image image;
    std::string error;
    if (!capture_window(window_, {x, y, 1, 1}, image, error)) {
        fail(error);
        return Outcome::Failed;
    }
    int difference = 0;
    // The shifts 16, 8 and 0 pick red, green and blue: FF8000 gives 255, 128 and 0. The largest of
    // the three differences counts, so the tolerance is a limit for each channel and not for their
    // sum.
    for (int channel = 0; channel < 3; channel++) {
        const int want = static_cast<int>((expected >> (16 - 8 * channel)) & 0xFF);
        difference = std::max(difference, std::abs(image.pixels[channel] - want));
    }
    if (difference <= tolerance) {
        return Outcome::Done;
    }
    char seen[8];
    std::snprintf(seen, sizeof(seen), "%02X%02X%02X", image.pixels[0], image.pixels[1], image.pixels[2]);
    if (step_tries_ >= (every ? kScreenshotTries : kRestingReads)) {
        fail(std::string("the pixel is ") + seen);
        return Outcome::Failed;
    }
    return Outcome::Wait;
}

// Compares the value at the JSON pointer w[2] in the file w[1] with w[3]. The file is read once
// and there is no waiting, so it must be written before the step starts.
ScriptDriver::Outcome ScriptDriver::compare_json(const ScriptStep& step) {
    const std::vector<std::string>& w = step.words;
    bool ok = false;
    const std::string contents = read_file(w[1], ok);
    if (!ok) {
        fail("cannot read " + w[1]);
        return Outcome::Failed;
    }
    try {
        const nlohmann::json document = nlohmann::json::parse(contents);
        // Quotes do not survive the split into words: a value that is not JSON is a string.
        nlohmann::json expected = nlohmann::json::parse(w[3], nullptr, false);
        // With exceptions turned off, text that does not parse comes back as discarded. So 5 is
        // compared as a number and true as a boolean, while dark is compared as the string "dark".
        if (expected.is_discarded()) {
            expected = w[3];
        }
        // A malformed pointer throws here just as a broken file does above, and the catch below
        // turns either into a failed step. Asking contains first gives a missing value a message
        // of its own.
        const nlohmann::json::json_pointer pointer(w[2]);
        if (!document.contains(pointer)) {
            fail(w[1] + " has nothing at " + w[2]);
            return Outcome::Failed;
        }
        if (document.at(pointer) != expected) {
            fail(w[1] + " holds " + document.at(pointer).dump() + " at " + w[2] + ", expected " + expected.dump());
            return Outcome::Failed;
        }
    } catch (const nlohmann::json::exception& e) {
        fail(std::string("JSON: ") + e.what());
        return Outcome::Failed;
    }
    return Outcome::Done;
}

// Takes modifiers off the front one at a time, in any letter case: Ctrl+Shift+S leaves S with both
// bits set. The modifiers travel only in this event's mod field; no key events are pushed for
// them. The loop asks for something after the plus sign, so the key is never cut down to nothing.
void ScriptDriver::push_key(const std::string& name, bool down) {
    Uint16 modifiers = KMOD_NONE;
    std::string key = name;
    for (std::size_t plus = key.find('+'); plus != std::string::npos && plus + 1 < key.size(); plus = key.find('+')) {
        std::string modifier = key.substr(0, plus);
        std::transform(modifier.begin(), modifier.end(), modifier.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (modifier == "shift") {
            modifiers |= KMOD_LSHIFT;
        } else if (modifier == "alt") {
            modifiers |= KMOD_LALT;
        } else if (modifier == "ctrl") {
            modifiers |= KMOD_LCTRL;
        }
        key = key.substr(plus + 1);
    }
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.timestamp = SDL_GetTicks();
    event.key.windowID = SDL_GetWindowID(window_);
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.sym = SDL_GetKeyFromName(key.c_str());
    // The scancode is derived from the key code through the current keyboard layout, so the event
    // suits listeners that read either one.
    event.key.keysym.scancode = SDL_GetScancodeFromKey(event.key.keysym.sym);
    event.key.keysym.mod = modifiers;
    SDL_PushEvent(&event);
}

void ScriptDriver::push_mouse_motion(int x, int y) {
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.timestamp = SDL_GetTicks();
    event.motion.windowID = SDL_GetWindowID(window_);
    event.motion.x = x;
    event.motion.y = y;
    // The relative motion is measured from the last pushed position, so mouse_x_ and mouse_y_ may
    // change only after it is filled in: going from 100 to 130 gives 30.
    event.motion.xrel = x - mouse_x_;
    event.motion.yrel = y - mouse_y_;
    SDL_PushEvent(&event);
    mouse_x_ = x;
    mouse_y_ = y;
}

// Leaves the stored pointer position alone, so callers push a motion to the same point first.
// clicks is fixed at 1, so two click steps in a row arrive as two single clicks, not as a double
// click.
void ScriptDriver::push_mouse_button(int x, int y, bool down) {
    SDL_Event event{};
    event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    event.button.timestamp = SDL_GetTicks();
    event.button.windowID = SDL_GetWindowID(window_);
    event.button.button = SDL_BUTTON_LEFT;
    event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.button.clicks = 1;
    event.button.x = x;
    event.button.y = y;
    SDL_PushEvent(&event);
}

// Turns a target and two fractions of its box into window coordinates for a mouse event. The mutex
// is held from the lookup to the last layout value, so the element cannot go away in between by
// the hand of another thread that honours the lock.
bool ScriptDriver::element_point(const std::string& target, float fx, float fy, int& x, int& y, std::string& error) {
    std::lock_guard lock(plixoui::ui_mutex);
    if (!plixoui::ui_state || plixoui::ui_state->toolkit_context == nullptr) {
        error = "the UI is not up";
        return false;
    }
    const plixoui::UiState& state = *plixoui::ui_state;
    // The topmost shown document that has the element.
    for (auto shown = state.shown_contexts.rbegin(); shown != state.shown_contexts.rend(); ++shown) {
        Rml::Element* element = nullptr;
        if (shown->document != nullptr) {
            element = target.rfind("text:", 0) == 0 ? find_by_text(shown->document, target.substr(5))
                                                    : shown->document->GetElementById(target);
        }
        // A document without the element, or with a hidden one, is passed over, and the search
        // goes on in the document beneath.
        if (element == nullptr || !element->IsVisible()) {
            continue;
        }
        // The UI lays out in the swap chain's pixels; SDL's mouse events are in window
        // coordinates. They agree on X11 without scaling, but say so rather than assume it.
        const Rml::Vector2i ui_size = state.toolkit_context->GetDimensions();
        int window_width = 0;
        int window_height = 0;
        SDL_GetWindowSize(window_, &window_width, &window_height);
        // Both sizes are divisors below, so they are checked first; the step fails instead of
        // clicking at a meaningless point.
        if (ui_size.x <= 0 || ui_size.y <= 0) {
            error = "the UI has no size yet";
            return false;
        }
        // Adding the client offset makes the fractions run inside the border. With left 100,
        // client left 2 and client width 200, fx 0.5 gives 202; in a window 800 wide under a UI of
        // 1600 that becomes x = 101.
        const float ui_x = element->GetAbsoluteLeft() + element->GetClientLeft() + element->GetClientWidth() * fx;
        const float ui_y = element->GetAbsoluteTop() + element->GetClientTop() + element->GetClientHeight() * fy;
        x = static_cast<int>(ui_x * static_cast<float>(window_width) / static_cast<float>(ui_size.x));
        y = static_cast<int>(ui_y * static_cast<float>(window_height) / static_cast<float>(ui_size.y));
        return true;
    }
    error = "no shown document has a visible element " +
            (target.rfind("text:", 0) == 0 ? "with the text \"" + target.substr(5) + "\"" : "\"" + target + "\"");
    return false;
}

// A run has one controller at most, so a second attach is an error. controller_ is set only after
// both SDL calls worked; until then the button and axis steps refuse to run.
bool ScriptDriver::attach_controller(std::string& error) {
    if (controller_ != nullptr) {
        error = "a controller is attached already";
        return false;
    }
    // A virtual game controller: SDL maps button i to SDL_GameControllerButton i and axis i to
    // SDL_GameControllerAxis i, and reports it through the ordinary device events.
    const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                                SDL_CONTROLLER_BUTTON_MAX, 0);
    if (index < 0) {
        error = std::string("SDL_JoystickAttachVirtual: ") + SDL_GetError();
        return false;
    }
    // The index only serves to open the device; the handle is what later steps set buttons and
    // axes on, and the destructor closes it.
    SDL_Joystick* joystick = SDL_JoystickOpen(index);
    if (joystick == nullptr) {
        error = std::string("SDL_JoystickOpen: ") + SDL_GetError();
        return false;
    }
    controller_ = joystick;
    return true;
}

} // namespace program_test
