#pragma once

// The process's last word on a fatal fault: a handler for the signals the CPU raises on bad
// memory accesses, bad instructions and arithmetic faults. The handler runs on the faulting
// thread, on an alternate signal stack when the thread has one (so a stack overflow can
// still be reported), and may use only signal-safe facilities.

#include <cstdint>

namespace platform {

// How the faulting instruction touched memory.
enum class FaultAccess {
    Unknown, // not a memory fault, or the CPU did not say (a non-canonical address, say)
    Read,
    Write,
    Execute, // fetching an instruction from memory that holds no executable code
};

// The faulting thread's state when the signal arrived.
struct CrashContext {
    int signal = 0;        // the signal number
    std::uintptr_t pc = 0; // the faulting instruction
    std::uintptr_t fp = 0; // rbp
    std::uintptr_t sp = 0; // rsp
    FaultAccess access = FaultAccess::Unknown;
    std::uintptr_t fault_address = 0; // the data address of a memory fault
};

using CrashHandler = void (*)(const CrashContext& context);

// Installs `handler` for SIGSEGV, SIGBUS, SIGILL and SIGFPE and gives the calling thread an
// alternate signal stack. After the handler returns, the signal's previous disposition is put
// back and the fault happens again under it (for the default: the process ends with a core
// dump), so the report never swallows a crash. A second crash while one is being reported
// waits for that report first. Returns false when the system refused.
bool install_crash_handler(CrashHandler handler);

// Gives the calling thread its own alternate signal stack, unless it has one already; the
// stack is freed when the thread ends. Thread bodies that may crash call this once at start.
bool ensure_crash_signal_stack();

} // namespace platform
