#pragma once

// For tests only: a fresh, empty folder for one test, removed with everything in it
// afterwards (read-only or not), and whole-file reads and writes. The name carries the test
// program's process id, so test programs that run at the same time (a sanitiser build beside
// the test build) never share or delete each other's folders. A child process that runs the
// test again (platform::ChildProcess on Windows) works in its parent's folder as it is.

#include <gtest/gtest.h>

#include "platform/child_process.h"

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

namespace platform::testing {

// The process id of the test program. A death-test child started afresh (the "threadsafe"
// style runs the test again in a new process) takes its parent's, so that both work in the
// same folder and the parent removes what the child left.
#ifdef _WIN32
// Windows has no parent process id of its own: the child is told it, a death-test child as the
// fourth field of "file|line|index|parent id|handle|handle".
inline long test_program_id() {
    if (const long parent = platform::ChildProcess::parent_id(); parent != 0) {
        return parent;
    }
    const std::string death_test = GTEST_FLAG_GET(internal_run_death_test);
    if (death_test.empty()) {
        return static_cast<long>(::_getpid());
    }
    std::size_t start = 0;
    for (int field = 0; field < 3 && start != std::string::npos; field++) {
        start = death_test.find('|', start);
        start = start == std::string::npos ? start : start + 1;
    }
    return start == std::string::npos ? static_cast<long>(::_getpid()) : std::stol(death_test.substr(start));
}
#else
inline long test_program_id() {
    return GTEST_FLAG_GET(internal_run_death_test).empty() ? static_cast<long>(::getpid())
                                                           : static_cast<long>(::getppid());
}
#endif

// True in a child that runs the test again to reach its call of platform::ChildProcess::start:
// what its parent prepared in the folder up to that call is still needed there.
inline bool test_runs_again_in_child() {
#ifdef _WIN32
    return platform::ChildProcess::parent_id() != 0;
#else
    return false;
#endif
}

class ScratchFolder {
public:
    // `prefix` starts the folder's name, before the process id and the test's names.
    explicit ScratchFolder(std::string_view prefix = "plixo") {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = std::filesystem::path(::testing::TempDir()) /
                (std::string(prefix) + "_" + std::to_string(test_program_id()) + "_" + info->test_suite_name() + "_" +
                 info->name());
        if (test_runs_again_in_child()) {
            return;
        }
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path_, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_text(const std::filesystem::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

} // namespace platform::testing
