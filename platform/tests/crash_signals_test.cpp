#include "platform/crash_signals.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "platform/signal_safe_output.h"
#include "platform/virtual_memory.h"

namespace {

// Set by the function that is about to fault: where it returns to in its caller, which the
// crashed thread's walk must reach, and the address it touches.
std::uintptr_t expected_return = 0;
std::uintptr_t expected_fault = 0;
// The function that jumps to bad memory: the call it made comes first in the walk.
void (*jumping_function)(void (*)()) = nullptr;

const char* access_name(platform::FaultAccess access) {
    switch (access) {
    case platform::FaultAccess::Read:
        return "read";
    case platform::FaultAccess::Write:
        return "write";
    case platform::FaultAccess::Execute:
        return "execute";
    case platform::FaultAccess::Unknown:
        break;
    }
    return "unknown";
}

// Says what the handler was told, on one line the death test matches.
void report(const platform::CrashContext& context) {
    std::uintptr_t frames[32];
    const std::size_t count = platform::crash_return_addresses(context, frames, 32);
    bool caller = false;
    for (std::size_t i = 0; i < count; ++i) {
        caller = caller || frames[i] == expected_return;
    }
    if (context.access == platform::FaultAccess::Execute && count > 0) {
        // The return address of the bad call lies a few bytes into the function that made it.
        caller = frames[0] - reinterpret_cast<std::uintptr_t>(jumping_function) < 256;
    }
    platform::SignalSafeLine()
        .text("crash access=")
        .text(access_name(context.access))
        .text(" address=")
        .text(context.fault_address == expected_fault ? "as touched" : "other")
        .text(" caller=")
        .text(caller ? "found" : "missing")
        .text("\n");
}

[[gnu::noipa]] void write_to(volatile int* address) {
    expected_return = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    *address = 1;
}

[[gnu::noipa]] int read_from(const volatile int* address) {
    expected_return = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    return *address;
}

[[gnu::noipa]] void jump_to(void (*target)()) {
    target();
    std::abort(); // keeps the call a call
}

enum class Fault { Write, Read, Execute };

[[noreturn]] void crash(Fault fault) {
    // Installing twice must not chain the handler to itself (it would report forever).
    if (!platform::install_crash_handler(report) || !platform::install_crash_handler(report)) {
        std::abort();
    }
    const std::size_t page = platform::page_size();
    auto* memory = static_cast<char*>(platform::reserve_address_space(2 * page));
    // The first page can be read and written but not executed; the second not touched at all.
    if (memory == nullptr || !platform::protect_read_write(memory, page)) {
        std::abort();
    }
    auto* untouchable = reinterpret_cast<int*>(memory + page);
    switch (fault) {
    case Fault::Write:
        expected_fault = reinterpret_cast<std::uintptr_t>(untouchable);
        write_to(untouchable);
        break;
    case Fault::Read:
        expected_fault = reinterpret_cast<std::uintptr_t>(untouchable);
        read_from(untouchable);
        break;
    case Fault::Execute:
        expected_fault = reinterpret_cast<std::uintptr_t>(memory);
        jumping_function = jump_to;
        jump_to(reinterpret_cast<void (*)()>(memory));
        break;
    }
    std::abort(); // not reached
}

// The handler learns how memory was touched and where, and the walk from its context reaches
// the faulting function's caller (through the frame chain here, the unwind tables on Windows),
// and the process still dies of the fault.
TEST(CrashHandlerDeath, ReportsTheAccessTheAddressAndTheCaller) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        Fault fault;
        const char* line;
    } cases[] = {
        {Fault::Write, "crash access=write address=as touched caller=found\n"},
        {Fault::Read, "crash access=read address=as touched caller=found\n"},
        // A jump into data: an instruction fetch, not a write to the (writable) page.
        {Fault::Execute, "crash access=execute address=as touched caller=found\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_DEATH(crash(c.fault), c.line);
    }
}

} // namespace
