// The random-program differential: csmith programs built for the console's CPU, translated and
// run whole by guest-runner, against the checksum the same object code prints under qemu-mips
// (random_program.py makes both). Each run is its own process under a time limit, so that a
// miscompiled program that loops or crashes fails its case and not the test program.
#pragma once

#include <platform/helper_program.h>
#include <test_support/build_path.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace N64Plixo::random_programs {

// Generous: a program's translated run takes well under a second, but the machines are shared.
inline constexpr int kRunSeconds = 120;

struct Outcome {
    std::string name;
    bool skipped = false;
    std::string reason; // why it was skipped, or how it failed; empty when it passed
};

// What NAME.expected says: "checksum XXXXXXXX" or "skip REASON".
inline std::string read_expected(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

// Runs `arguments` as a program under a time limit of `seconds`; its standard output and
// error, merged, and its exit status (124 after the limit). Windows has neither timeout nor sh:
// there the program runs by itself, its error output going to the test's own, and the test
// program's own time limit under CTest stops a run that loops.
inline platform::HelperProgramResult run_limited(int seconds, const std::vector<std::string>& arguments) {
#ifdef _WIN32
    (void)seconds;
    const std::vector<std::string>& command = arguments;
#else
    std::vector<std::string> command{"timeout", std::to_string(seconds), "sh", "-c", "exec \"$0\" \"$@\" 2>&1"};
    command.insert(command.end(), arguments.begin(), arguments.end());
#endif
    std::optional<platform::HelperProgramResult> result = platform::run_helper_program(command);
    if (!result) {
        return {-1, "could not start " + arguments.front() + "\n"};
    }
#ifdef _WIN32
    // Its standard output is text there, each line ended by "\r\n".
    std::string& text = result->standard_output;
    for (std::size_t end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", end)) {
        text.erase(end, 1);
    }
#endif
    return *result;
}

// The translated run of one program made by random_program.py, against its reference.
inline Outcome check_program(const std::filesystem::path& folder, const std::string& name) {
    Outcome outcome;
    outcome.name = name;
    const std::string expected = read_expected(folder / (name + ".expected"));
    if (expected.starts_with("skip ")) {
        outcome.skipped = true;
        outcome.reason = expected.substr(5);
        return outcome;
    }
    if (!expected.starts_with("checksum ") || expected.size() != 17) {
        outcome.reason = "its reference is unreadable: '" + expected + "'";
        return outcome;
    }
    const std::string elf = (folder / (name + ".elf")).string();
    const platform::HelperProgramResult run =
        run_limited(kRunSeconds, {test_support::build_path(N64PLIXO_GUEST_RUNNER).string(), "--dump=csmith_checksum:4",
                                  elf, "csmith_entry"});
    const std::string wanted = "csmith_checksum=" + expected.substr(9) + "\n";
    if (run.exit_status != 0 || !run.standard_output.ends_with(wanted)) {
        outcome.reason =
            fmt::format("qemu-mips printed {}; guest-runner {} (status {}{}) printed:\n{}", expected.substr(9), elf,
                        run.exit_status, run.exit_status == 124 ? ", out of time" : "", run.standard_output);
    }
    return outcome;
}

// Runs `check` for every index below `count` on a few threads; the outcomes in index order.
inline std::vector<Outcome> check_all(std::size_t count, const std::function<Outcome(std::size_t)>& check) {
    std::vector<Outcome> outcomes(count);
    std::atomic<std::size_t> next{0};
    const std::size_t workers = std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, 4);
    std::vector<std::thread> threads;
    for (std::size_t w = 0; w < workers; ++w) {
        threads.emplace_back([&] {
            for (std::size_t i = next++; i < count; i = next++) {
                outcomes[i] = check(i);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    return outcomes;
}

} // namespace N64Plixo::random_programs
