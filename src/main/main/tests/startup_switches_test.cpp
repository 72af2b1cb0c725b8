/*
 * Checks when the console argument counts and where stdout and stderr go once a log path is given.
 * The tests that really redirect do so in a child process, because the change covers a whole
 * process and would carry the test runner's own output along. A child reports a failed step by its
 * exit code; the parent waits for it and then compares the files it left.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/standard_streams.h"
#include "platform/testing/scratch_folder.h"
#include "startup_switches.h"

namespace {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class LogRedirect : public testing::Test {
protected:
    platform::testing::ScratchFolder folder_{"app_log_test"};
};

TEST(ShowConsole, OnlyAnArgumentAfterTheProgramNameCounts) {
    struct Case {
        std::vector<std::string> arguments;
        bool expected;
    };
    const Case cases[] = {
        {{"program"}, false},
        {{"program", "--show-console"}, true},
        {{"program", "--other", "--show-console", "--show-console"}, true},
        {{"--show-console"}, false},
        {{"program", "--show-console=1"}, false},
    };
    for (const Case& c : cases) {
        std::vector<char*> argv;
        for (const std::string& argument : c.arguments) {
            // The pointers refer into the case's own strings, which outlive argv; the cast only
            // meets main's signature.
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        EXPECT_EQ(app::show_console_requested(static_cast<int>(argv.size()), argv.data()), c.expected)
            << c.arguments.size() << " arguments, last " << c.arguments.back();
    }
}

TEST(ShowConsole, UnsetOrEmptyLogLeavesTheStreamsAlone) {
    EXPECT_FALSE(app::redirect_log_streams(nullptr));
    EXPECT_FALSE(app::redirect_log_streams(""));
}

// Both streams share one file position, so lines from either stream follow each other in the
// order they were written and none overwrites another; an older log is replaced.
TEST_F(LogRedirect, BothStreamsAppendToOneFileInWritingOrder) {
    const auto log = folder_ / "run.log";
    // The new run writes 24 bytes, so a file opened without truncation would keep the tail of this
    // line. The temporary stream closes here, before the child starts.
    std::ofstream(log) << "a previous run's log, longer than this run's\n";
    auto child = platform::ChildProcess::start([&] {
        if (!app::redirect_log_streams(log.string().c_str())) {
            std::_Exit(3);
        }
        std::printf("out 1\n");
        std::fprintf(stderr, "err 1\n");
        std::printf("out 2\n");
        std::fputs("err 2\n", stderr);
    });
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(read_file(log), "out 1\nerr 1\nout 2\nerr 2\n");
}

TEST_F(LogRedirect, UnwritablePathIsReportedAndLoggingStaysWhereItWas) {
    const auto terminal = folder_ / "terminal.txt";
    // The folder is not created, so opening a file in it fails.
    const auto unwritable = folder_ / "missing folder" / "run.log";
    auto child = platform::ChildProcess::start([&] {
        // Stands in for the terminal, so the test can read what reached it.
        if (!platform::redirect_standard_streams(terminal, nullptr)) {
            std::_Exit(3);
        }
        if (app::redirect_log_streams(unwritable.string().c_str())) {
            // A code other than 3 tells an unexpected success here from a failed set-up above.
            std::_Exit(4);
        }
        std::printf("still on the terminal\n");
    });
    EXPECT_EQ(child.wait(), 0);
    EXPECT_FALSE(std::filesystem::exists(unwritable));
    // The reason is the system's own text for the missing folder.
    std::string reason;
    // Asks for the same path again to learn the system's wording, which differs between platforms.
    // It is an ASSERT because a success would have redirected the test process itself.
    ASSERT_FALSE(platform::redirect_standard_streams(unwritable, &reason));
    EXPECT_EQ(read_file(terminal), "[qx] QX_LOG: cannot write the log file " + unwritable.string() + " (" + reason +
                                       "); logging stays on the terminal\n"
                                       "still on the terminal\n");
}

} // namespace
