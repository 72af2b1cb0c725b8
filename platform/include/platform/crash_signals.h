#pragma once

// The process's last word on a fatal fault: a handler for the signals the CPU raises on bad
// memory accesses, bad instructions and arithmetic faults (on Windows: the unhandled-exception
// filter, for the same hardware exceptions). The handler runs on the faulting thread, on an
// alternate signal stack when the thread has one (on Windows: in the stack space kept for
// exception handling), so a stack overflow can still be reported, and may use only
// signal-safe facilities.

#include <cstddef>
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
    int signal = 0;        // the signal number; on Windows the exception code (0xC0000005 ...)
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
// On Windows the handler sees the hardware exceptions (access violations, bad instructions,
// arithmetic faults, stack overflow) that no handler caught; afterwards the filter that was
// installed before (the C runtime's) decides, and without one the system ends the process.
// Software exceptions (a C++ exception on its way) pass by unreported.
bool install_crash_handler(CrashHandler handler);

// The return addresses of the crashed thread's stack, innermost first (the faulting pc itself
// is not among them), at most `max`. A jump to bad memory set up no frame, so its caller comes
// first. POSIX follows the saved frame pointers; Windows unwinds through the unwind tables of
// the modules and of generated code (a frame without one is a leaf: its return address lies at
// the stack pointer). Signal-safe in the sense the crash handler needs; never faults on a
// stack it can read.
std::size_t crash_return_addresses(const CrashContext& context, std::uintptr_t* out, std::size_t max);

// Gives the calling thread its own alternate signal stack, unless it has one already; the
// stack is freed when the thread ends. Thread bodies that may crash call this once at start.
bool ensure_crash_signal_stack();

} // namespace platform
