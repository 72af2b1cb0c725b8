#include "platform/child_process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/paths.h"
#include "platform/process_exit.h"
#include "process_start.h"

namespace platform {
namespace {

// The status of a child whose test ended without reaching the call it stands for (its code
// before the call took another way than the parent's).
constexpr int kCallNotReached = 125;

// What kill makes the child's exit code: read back as an int, the -9 a POSIX child killed by
// SIGKILL gives.
constexpr UINT kKilledExitCode = static_cast<UINT>(-9);

std::string full_test_name(const ::testing::TestInfo& test) {
    return std::string(test.test_suite_name()) + "." + test.name();
}

// Counts the calls of `start` within the running test; reset as each test starts.
class CallCounter : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override { calls_ = 0; }
    int next() { return ++calls_; }

private:
    int calls_ = 0;
};

CallCounter& call_counter() {
    static CallCounter* counter = [] {
        auto* created = new CallCounter;
        // The listener list owns it from here.
        ::testing::UnitTest::GetInstance()->listeners().Append(created);
        return created;
    }();
    return *counter;
}

// What this process stands for when it was started again as a child.
struct ChildRole {
    int call = 0;
    std::string test;
};

std::optional<ChildRole> parse_role() {
    const char* value = std::getenv(ChildProcess::kEnvironmentVariable);
    if (value == nullptr) {
        return std::nullopt;
    }
    char* end = nullptr;
    (void)std::strtol(value, &end, 10);
    ChildRole role;
    role.call = static_cast<int>(std::strtol(end, &end, 10));
    if (role.call <= 0 || *end != ' ') {
        return std::nullopt;
    }
    role.test = end + 1;
    return role;
}

const std::optional<ChildRole>& child_role() {
    static const std::optional<ChildRole> role = parse_role();
    return role;
}

// Set once a child runs its body: from then on it is an ordinary process again.
bool body_started = false;

// True when this process is a child started again for the running test.
bool is_child_of_running_test() {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return !body_started && child_role() && test != nullptr && full_test_name(*test) == child_role()->test;
}

[[noreturn]] void run_body_and_exit(const std::function<void()>& body) {
    body_started = true;
    body();
    quick_exit(0);
}

// A child that leaves its test without having run its body ends with kCallNotReached, not
// with the test program's own status, which would pass for the body's.
const bool exit_status_guard_installed = [] {
    if (child_role()) {
        std::atexit([] { quick_exit(kCallNotReached); });
    }
    return true;
}();

// Sets an environment variable for the processes started while this lives, then puts back
// what was there.
class ScopedEnvironmentVariable {
public:
    ScopedEnvironmentVariable(const wchar_t* name, const std::wstring& value) : name_(name) {
        const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
        if (size > 0) {
            previous_.emplace(size, L'\0');
            previous_->resize(GetEnvironmentVariableW(name, previous_->data(), size));
        }
        SetEnvironmentVariableW(name, value.c_str());
    }
    ~ScopedEnvironmentVariable() { SetEnvironmentVariableW(name_, previous_ ? previous_->c_str() : nullptr); }
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

private:
    const wchar_t* name_;
    std::optional<std::wstring> previous_;
};

std::wstring widen(const std::string& ascii) {
    return {ascii.begin(), ascii.end()};
}

[[noreturn]] void fail(const char* what, DWORD error = GetLastError()) {
    throw std::system_error(static_cast<int>(error), std::system_category(), what);
}

} // namespace

ChildProcess ChildProcess::start(const std::function<void()>& body) {
    if (body_started) {
        throw std::system_error(std::make_error_code(std::errc::operation_not_supported),
                                "ChildProcess::start in a child's body");
    }
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (test == nullptr) {
        throw std::system_error(std::make_error_code(std::errc::operation_not_supported),
                                "ChildProcess::start outside a test");
    }
    const int call = call_counter().next();
    if (is_child_of_running_test()) {
        if (call == child_role()->call) {
            run_body_and_exit(body);
        }
        return ChildProcess(0, true);
    }

    std::vector<std::string> arguments{path_to_utf8(executable_path()), "--gtest_filter=" + full_test_name(*test),
                                       "--gtest_brief=1"};
    if (GTEST_FLAG_GET(shuffle)) {
        arguments.push_back("--gtest_shuffle");
        arguments.push_back("--gtest_random_seed=" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    }
    if (GTEST_FLAG_GET(also_run_disabled_tests)) {
        arguments.push_back("--gtest_also_run_disabled_tests");
    }
    auto command_line = win32::command_line_for(arguments);
    if (!command_line) {
        fail("ChildProcess::start: command line", ERROR_INVALID_PARAMETER);
    }
    // What this process has buffered goes out before anything the child writes.
    std::fflush(stdout);
    std::fflush(stderr);
    const win32::Handle input = win32::inheritable_standard_handle(STD_INPUT_HANDLE);
    const win32::Handle output = win32::inheritable_standard_handle(STD_OUTPUT_HANDLE);
    const win32::Handle errors = win32::inheritable_standard_handle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    {
        const ScopedEnvironmentVariable role(
            widen(kEnvironmentVariable).c_str(),
            widen(std::to_string(GetCurrentProcessId()) + " " + std::to_string(call) + " " + full_test_name(*test)));
        // Without a console: under Wine, the console host of a child killed while it starts
        // stays, holding the standard handles (CTest then waits for ever for the output's end).
        // Under load Wine 8.0 now and then reports a child that ended in its own start-up, before
        // any of its code ran, as ERROR_INTERNAL_ERROR (once in some thousands of starts while
        // other children are being killed); such a start is made again, a few times at most.
        DWORD error = ERROR_SUCCESS;
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (win32::start_process(*command_line, {input.get(), output.get(), errors.get()}, process,
                                     DETACHED_PROCESS)) {
                error = ERROR_SUCCESS;
                break;
            }
            error = GetLastError();
            if (error != ERROR_INTERNAL_ERROR) {
                break;
            }
        }
        if (error != ERROR_SUCCESS) {
            fail("ChildProcess::start: CreateProcessW", error);
        }
    }
    CloseHandle(process.hThread);
    return ChildProcess(reinterpret_cast<std::intptr_t>(process.hProcess));
}

void ChildProcess::run_if_child(const std::function<void()>& body) {
    if (is_child_of_running_test()) {
        run_body_and_exit(body);
    }
}

void ChildProcess::kill() {
    if (!reaped_) {
        // Fails when the child has ended already; it then keeps its own status.
        TerminateProcess(reinterpret_cast<HANDLE>(id_), kKilledExitCode);
    }
}

int ChildProcess::wait() {
    if (reaped_) {
        return 0;
    }
    const auto process = reinterpret_cast<HANDLE>(id_);
    DWORD status = 0;
    const bool known = WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(process, &status);
    CloseHandle(process);
    reaped_ = true;
    return known ? static_cast<int>(status) : -1;
}

} // namespace platform
