#include "platform/crash_signals.h"

#include "platform/stack_walk.h"
#include "platform/virtual_memory.h"

#include <signal.h>
#include <sys/mman.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <iterator>

namespace platform {
namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr std::size_t kSignalCount = std::size(kCrashSignals);

// x86-64 page-fault error code bits, as the kernel hands them on in the signal frame.
constexpr greg_t kPageFaultTrap = 14;
constexpr greg_t kPageFaultWrite = 0x2;
constexpr greg_t kPageFaultInstructionFetch = 0x10;

constexpr std::size_t kAlternateStackSize = 64 * 1024;

std::atomic<CrashHandler> crash_handler{nullptr};
// The dispositions in force before ours; written before our handler is installed for the
// signal, read only by the handler.
struct sigaction previous_actions[kSignalCount];
// Set while one thread reports, so that the reports of threads crashing together do not
// interleave.
std::atomic<bool> reporting{false};

std::size_t signal_index(int signal) {
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        if (kCrashSignals[i] == signal) {
            return i;
        }
    }
    return kSignalCount;
}

FaultAccess access_of(int signal, const siginfo_t& info, const ucontext_t& context, std::uintptr_t pc) {
    if ((signal != SIGSEGV && signal != SIGBUS) || info.si_code <= 0) {
        return FaultAccess::Unknown; // not a memory fault, or sent by another process
    }
    const greg_t* registers = context.uc_mcontext.gregs;
    if (registers[REG_TRAPNO] == kPageFaultTrap) {
        // The instruction-fetch bit comes first: a jump into data memory is an execute fault
        // even though the page is writable.
        if ((registers[REG_ERR] & kPageFaultInstructionFetch) != 0) {
            return FaultAccess::Execute;
        }
        return (registers[REG_ERR] & kPageFaultWrite) != 0 ? FaultAccess::Write : FaultAccess::Read;
    }
    if (reinterpret_cast<std::uintptr_t>(info.si_addr) == pc) {
        return FaultAccess::Execute;
    }
    return FaultAccess::Unknown;
}

void wait_briefly() {
    timespec delay{0, 1000000};
    nanosleep(&delay, nullptr);
}

void on_crash_signal(int signal, siginfo_t* info, void* raw_context) {
    const int saved_errno = errno;
    bool expected = false;
    while (!reporting.compare_exchange_weak(expected, true, std::memory_order_acquire)) {
        expected = false;
        wait_briefly();
    }

    const auto& context = *static_cast<const ucontext_t*>(raw_context);
    const greg_t* registers = context.uc_mcontext.gregs;
    CrashContext crash;
    crash.signal = signal;
    crash.pc = static_cast<std::uintptr_t>(registers[REG_RIP]);
    crash.fp = static_cast<std::uintptr_t>(registers[REG_RBP]);
    crash.sp = static_cast<std::uintptr_t>(registers[REG_RSP]);
    crash.access = access_of(signal, *info, context, crash.pc);
    crash.fault_address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    if (CrashHandler handler = crash_handler.load(std::memory_order_acquire)) {
        handler(crash);
    }

    // Hand the signal back to whoever handled it before. A fault simply happens again when
    // this handler returns; a signal another process sent is raised again, and stays
    // pending until the return unblocks it.
    const std::size_t index = signal_index(signal);
    if (index < kSignalCount) {
        sigaction(signal, &previous_actions[index], nullptr);
    }
    if (info->si_code <= 0) {
        raise(signal);
    }
    reporting.store(false, std::memory_order_release);
    errno = saved_errno;
}

// The calling thread's alternate signal stack, freed when the thread ends.
struct AlternateStack {
    void* mapping = nullptr;
    std::size_t mapping_size = 0;

    ~AlternateStack() {
        if (mapping == nullptr) {
            return;
        }
        stack_t disable{};
        disable.ss_flags = SS_DISABLE;
        sigaltstack(&disable, nullptr);
        munmap(mapping, mapping_size);
    }
};
thread_local AlternateStack alternate_stack;

} // namespace

bool ensure_crash_signal_stack() {
    stack_t current{};
    if (sigaltstack(nullptr, &current) != 0) {
        return false;
    }
    if ((current.ss_flags & SS_DISABLE) == 0) {
        return true; // this thread has one (ours, or a sanitizer's)
    }
    // A guard page below the stack turns an overflow of the handler itself into a fault
    // rather than silent corruption of whatever lies beneath.
    const std::size_t guard = page_size();
    const std::size_t size = std::max<std::size_t>(kAlternateStackSize, static_cast<std::size_t>(MINSIGSTKSZ));
    void* mapping = mmap(nullptr, guard + size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        return false;
    }
    mprotect(mapping, guard, PROT_NONE);
    stack_t stack{};
    stack.ss_sp = static_cast<char*>(mapping) + guard;
    stack.ss_size = size;
    if (sigaltstack(&stack, nullptr) != 0) {
        munmap(mapping, guard + size);
        return false;
    }
    alternate_stack.mapping = mapping;
    alternate_stack.mapping_size = guard + size;
    return true;
}

std::size_t crash_return_addresses(const CrashContext& context, std::uintptr_t* out, std::size_t max) {
    std::size_t count = 0;
    if (context.access == FaultAccess::Execute && count < max) {
        // A jump to bad memory set up no frame: the return address at the stack pointer is
        // the call that went wrong.
        std::uintptr_t caller = 0;
        if (read_memory(context.sp, &caller, sizeof(caller)) == sizeof(caller) && caller != 0) {
            out[count++] = caller;
        }
    }
    return count + walk_return_addresses(context.fp, out + count, max - count);
}

bool install_crash_handler(CrashHandler handler) {
    // Resolve what the handler needs now, outside any signal: the executable's base is
    // computed once under a guard, and the loader binds dladdr on its first call.
    executable_base();
    CodeLocation ignored;
    locate_code(reinterpret_cast<std::uintptr_t>(&install_crash_handler), ignored);

    crash_handler.store(handler, std::memory_order_release);
    bool ok = ensure_crash_signal_stack();
    struct sigaction action {};
    action.sa_sigaction = on_crash_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        // Installing twice must not make our own handler the one to hand back to.
        struct sigaction before {};
        sigaction(kCrashSignals[i], nullptr, &before);
        if (!((before.sa_flags & SA_SIGINFO) != 0 && before.sa_sigaction == on_crash_signal)) {
            previous_actions[i] = before;
        }
        if (sigaction(kCrashSignals[i], &action, nullptr) != 0) {
            ok = false;
        }
    }
    return ok;
}

} // namespace platform
