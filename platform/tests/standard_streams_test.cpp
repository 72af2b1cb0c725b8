#include "platform/standard_streams.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/helper_program.h"
#include "platform/process_exit.h"
#include "platform/testing/scratch_folder.h"

// Each case moves the streams of a child process, never the test program's own.
namespace {

using platform::testing::read_text;
using platform::testing::ScratchFolder;
using platform::testing::write_text;

// A program started by the system's shell that writes one line to its error output (the
// caller's), and that line as the file receives it.
#ifdef _WIN32
const std::vector<std::string> kErrorLineWriter{"cmd", "/c", "echo started program>&2"};
constexpr const char* kErrorLine = "started program\r\n";
#else
const std::vector<std::string> kErrorLineWriter{"sh", "-c", "echo started program >&2"};
constexpr const char* kErrorLine = "started program\n";
#endif

// Statuses a child ends with when a step fails, so the test can tell which one did.
constexpr int kRedirectFailed = 3;
constexpr int kHelperFailed = 4;
constexpr int kBadRedirectAccepted = 5;
constexpr int kWriteFailed = 6;

// Closes a standard stream's descriptor, as a program started without that stream has none.
void close_descriptor(int descriptor) {
#ifdef _WIN32
    _close(descriptor);
#else
    ::close(descriptor);
#endif
}

bool writes(std::FILE* stream, const char* text) {
    return std::fputs(text, stream) >= 0 && std::fflush(stream) == 0;
}

// Both streams share one file position, so lines from either follow each other in the order
// they were written and none overwrites another; an older file is emptied first. Programs
// the process starts afterwards write there too.
TEST(StandardStreams, RedirectSendsBothStreamsAndStartedProgramsToOneFileInWritingOrder) {
    ScratchFolder folder("platform_standard_streams");
    const auto log = folder / "run.log";
    write_text(log, "a previous run's log, longer than this run's\n");
    auto child = platform::ChildProcess::start([&] {
        std::string error;
        if (!platform::redirect_standard_streams(log, &error)) {
            platform::quick_exit(kRedirectFailed);
        }
        std::printf("out 1\n");
        std::fprintf(stderr, "err 1\n");
        const auto helper = platform::run_helper_program(kErrorLineWriter);
        if (!helper || helper->exit_status != 0) {
            platform::quick_exit(kHelperFailed);
        }
        std::printf("out 2\n");
        std::fputs("err 2\n", stderr);
    });
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(read_text(log), std::string("out 1\nerr 1\n") + kErrorLine + "out 2\nerr 2\n");
}

TEST(StandardStreams, RedirectThatCannotOpenTheFileSaysWhyAndLeavesTheStreams) {
    ScratchFolder folder("platform_standard_streams");
    const auto first = folder / "first.log";
    const auto unwritable = folder / "missing folder" / "run.log";
    const auto message = folder / "message.txt";
    auto child = platform::ChildProcess::start([&] {
        if (!platform::redirect_standard_streams(first, nullptr)) {
            platform::quick_exit(kRedirectFailed);
        }
        std::string error;
        if (platform::redirect_standard_streams(unwritable, &error)) {
            platform::quick_exit(kBadRedirectAccepted);
        }
        write_text(message, error);
        std::printf("still here\n");
        std::fputs("and here\n", stderr);
    });
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(read_text(first), "still here\nand here\n");
    EXPECT_NE(read_text(message), "");
}

// A stream without a descriptor is given the null device, so writing to it succeeds; a stream
// that has one keeps it.
TEST(StandardStreams, OnlyAStreamWithoutDescriptorIsReopened) {
    ScratchFolder folder("platform_standard_streams");
    const auto log = folder / "run.log";
    auto child = platform::ChildProcess::start([&] {
        if (!platform::redirect_standard_streams(log, nullptr)) {
            platform::quick_exit(kRedirectFailed);
        }
        close_descriptor(2);
        platform::reopen_closed_standard_streams();
        if (!writes(stdout, "to the log\n") || !writes(stderr, "to nowhere\n")) {
            platform::quick_exit(kWriteFailed);
        }
        close_descriptor(1);
        platform::reopen_closed_standard_streams();
        if (!writes(stdout, "to nowhere\n") || !writes(stderr, "to nowhere\n")) {
            platform::quick_exit(kWriteFailed);
        }
    });
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(read_text(log), "to the log\n");
}

} // namespace
