#pragma once

// A stand-in for the translated game code of crash and freeze report tests: one range of host
// addresses that the fake lookup names as a single game function.

#include <atomic>
#include <cstdint>
#include <string>

#include "glue/crash_report.h"
#include "test_support/exact_output.h"

namespace glue_test {

inline constexpr const char* kFakeGameFunction = "func_80012340";

// The exception code a crash report gives a faulting access: the system's access violation on
// Windows, the signal SIGSEGV elsewhere.
#ifdef _WIN32
inline constexpr const char* kAccessFaultCode = "C0000005";
#else
inline constexpr const char* kAccessFaultCode = "0000000B";
#endif

// A dying process's output that holds the lines `pattern` matches (the test kit's expressions read
// the same on every system, gtest's own do not).
inline ::testing::Matcher<const std::string&> output_with(const std::string& pattern) {
    return test_support::matches_whole("[\\s\\S]*" + pattern + "[\\s\\S]*");
}

struct FakeGameCode {
    static inline std::atomic<std::uintptr_t> begin{0};
    static inline std::atomic<std::uintptr_t> end{0};

    static const char* lookup(std::uintptr_t address, std::uint64_t* offset) {
        const std::uintptr_t b = begin.load();
        if (address < b || address >= end.load()) {
            return nullptr;
        }
        if (offset != nullptr) {
            *offset = address - b;
        }
        return kFakeGameFunction;
    }

    // Names [code_begin, code_end) as the game function while the object lives.
    FakeGameCode(std::uintptr_t code_begin, std::uintptr_t code_end) {
        begin = code_begin;
        end = code_end;
        glue::set_game_function_lookup(lookup);
    }
    ~FakeGameCode() {
        glue::set_game_function_lookup(nullptr);
        begin = 0;
        end = 0;
    }
    FakeGameCode(const FakeGameCode&) = delete;
    FakeGameCode& operator=(const FakeGameCode&) = delete;
};

} // namespace glue_test
