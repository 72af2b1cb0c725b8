/*
 * Runs the autostart thread procedure against fake services that log each call as text, so a test
 * can compare the whole sequence, order included. The log also proves absence: a step that must
 * not happen would show up as an extra entry. The last test leaves one service empty and runs the
 * procedure on a real second thread, to follow the hide request through the UI bridge and the main
 * thread's task queue.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "glue/autostart.h"
#include "glue/main_thread_tasks.h"
#include "glue/ui_bridge.h"

namespace {

TEST(Autostart, OnlyTheFirstCharacterOfTheSwitchCounts) {
    struct Case {
        const char* value;
        bool expected;
    };
    for (const Case& c : {Case{"1", true}, Case{"10", true}, Case{"1abc", true}, Case{"0", false}, Case{"", false},
                          Case{" 1", false}, Case{"yes", false}, Case{nullptr, false}}) {
        EXPECT_EQ(glue::autostart_requested(c.value), c.expected) << (c.value != nullptr ? c.value : "(unset)");
    }
}

struct Recorder {
    bool rom_stored = true;
    bool keep_going = true;
    std::vector<std::string> calls;

    // The lambdas capture this, so the recorder must outlive the returned services and stay at the
    // same address.
    glue::AutostartServices services() {
        glue::AutostartServices s;
        s.wait = [this] {
            calls.push_back("wait");
            return keep_going;
        };
        s.has_valid_rom = [this](std::string_view id) {
            calls.push_back("check " + std::string(id));
            return rom_stored;
        };
        s.launch_game = [this](std::string_view id) { calls.push_back("launch " + std::string(id)); };
        s.hide_menus = [this] { calls.push_back("hide"); };
        s.show_error = [this](const char* text) { calls.push_back(std::string("error ") + text); };
        return s;
    }
};

TEST(Autostart, LaunchesTheGameThenHidesTheMenus) {
    Recorder recorder;
    glue::autostart_thread_proc("qx.n64.us", recorder.services());
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"wait", "check qx.n64.us", "launch qx.n64.us", "hide"}));
}

TEST(Autostart, WithoutAStoredRomTellsThePlayerAndLeavesTheLauncherUp) {
    Recorder recorder;
    recorder.rom_stored = false;
    glue::autostart_thread_proc("qx.n64.us", recorder.services());
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"wait", "check qx.n64.us",
                                                        std::string("error ") + glue::kAutostartNoRomMessage}));
}

TEST(Autostart, AProgramThatQuitsDuringTheDelayStartsNothing) {
    Recorder recorder;
    recorder.keep_going = false;
    glue::autostart_thread_proc("qx.n64.us", recorder.services());
    // A false result from wait ends the procedure before the ROM check, so no error is logged
    // either.
    EXPECT_EQ(recorder.calls, std::vector<std::string>{"wait"});
}

// False means either that the callback has not run or that it ran on another thread; only true
// proves both points.
bool hidden_on_main_thread = false;
void record_hide_all_contexts() {
    hidden_on_main_thread = glue::is_main_thread();
}

// The autostart thread is not the main thread: hiding the menus is handed to the main
// thread's next window pump.
TEST(Autostart, HidingTheMenusWaitsForTheMainThread) {
    hidden_on_main_thread = false;
    glue::set_main_thread();
    glue::UiBridge ui;
    ui.hide_all_contexts = &record_hide_all_contexts;
    glue::set_ui_bridge(ui);
    Recorder recorder;
    auto services = recorder.services();
    // With this service empty the procedure takes its own route to the bridge callback, while the
    // recorder still answers the other calls.
    services.hide_menus = nullptr;
    std::thread autostart([&] { glue::autostart_thread_proc("qx.n64.us", services); });
    // Joining first means the procedure has finished, so the false flag below shows a deferred
    // call, not a slow thread.
    autostart.join();
    EXPECT_FALSE(hidden_on_main_thread);
    glue::run_main_thread_tasks();
    EXPECT_TRUE(hidden_on_main_thread);
    // The bridge is shared by the whole process, so it is reset to keep this callback out of later
    // tests.
    glue::set_ui_bridge({});
}

} // namespace
