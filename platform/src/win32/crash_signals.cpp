#include "platform/crash_signals.h"

#include <windows.h>

#include <atomic>

#include "platform/stack_walk.h"
#include "win32_stack_unwind.h"

namespace platform {
namespace {

// The hardware exceptions that stand for SIGSEGV, SIGBUS, SIGILL and SIGFPE. Everything else
// that reaches the filter is software's business (a C++ exception looking for its handler
// passes through here and is taken back by the C runtime's filter).
bool is_crash(DWORD code) {
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case EXCEPTION_STACK_OVERFLOW:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_STACK_CHECK:
    case EXCEPTION_FLT_UNDERFLOW:
        return true;
    default:
        return false;
    }
}

// The first parameter of an access violation says how memory was touched.
constexpr ULONG_PTR kAccessRead = 0;
constexpr ULONG_PTR kAccessWrite = 1;
constexpr ULONG_PTR kAccessExecute = 8; // data execution prevention

FaultAccess access_of(const EXCEPTION_RECORD& record) {
    if ((record.ExceptionCode != EXCEPTION_ACCESS_VIOLATION && record.ExceptionCode != EXCEPTION_IN_PAGE_ERROR) ||
        record.NumberParameters < 2) {
        return FaultAccess::Unknown;
    }
    switch (record.ExceptionInformation[0]) {
    case kAccessRead:
        return FaultAccess::Read;
    case kAccessWrite:
        return FaultAccess::Write;
    case kAccessExecute:
        return FaultAccess::Execute;
    default:
        return FaultAccess::Unknown;
    }
}

// Room on the thread's own stack kept for the filter when the stack overflows.
constexpr ULONG kReservedStackBytes = 64 * 1024;

std::atomic<CrashHandler> crash_handler{nullptr};
// The filter in force before ours (the C runtime's), written before ours is installed.
LPTOP_LEVEL_EXCEPTION_FILTER previous_filter = nullptr;
std::atomic<bool> filter_installed{false};
// The thread that reports, 0 while none does: crashes of other threads wait for its report;
// a fault inside its own report is not reported again.
std::atomic<DWORD> reporting_thread{0};

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
    const DWORD self = GetCurrentThreadId();
    if (is_crash(record.ExceptionCode) && reporting_thread.load(std::memory_order_acquire) != self) {
        DWORD expected = 0;
        while (!reporting_thread.compare_exchange_weak(expected, self, std::memory_order_acquire)) {
            expected = 0;
            Sleep(1);
        }
        const CONTEXT& registers = *pointers->ContextRecord;
        CrashContext crash;
        crash.signal = static_cast<int>(record.ExceptionCode);
        crash.pc = static_cast<std::uintptr_t>(registers.Rip);
        crash.fp = static_cast<std::uintptr_t>(registers.Rbp);
        crash.sp = static_cast<std::uintptr_t>(registers.Rsp);
        crash.access = access_of(record);
        if (crash.access != FaultAccess::Unknown) {
            crash.fault_address = static_cast<std::uintptr_t>(record.ExceptionInformation[1]);
        }
        if (CrashHandler handler = crash_handler.load(std::memory_order_acquire)) {
            handler(crash);
        }
        reporting_thread.store(0, std::memory_order_release);
    }
    return previous_filter != nullptr ? previous_filter(pointers) : EXCEPTION_CONTINUE_SEARCH;
}

} // namespace

bool ensure_crash_signal_stack() {
    ULONG size = kReservedStackBytes;
    return SetThreadStackGuarantee(&size) != FALSE;
}

std::size_t crash_return_addresses(const CrashContext& context, std::uintptr_t* out, std::size_t max) {
    return unwind_return_addresses(context.pc, context.sp, context.fp, out, max);
}

bool install_crash_handler(CrashHandler handler) {
    // Resolve what the filter needs now, outside any crash: the first lookup of the program's
    // path asks the loader.
    CodeLocation ignored;
    locate_code(reinterpret_cast<std::uintptr_t>(&install_crash_handler), ignored);

    crash_handler.store(handler, std::memory_order_release);
    const bool stack_ok = ensure_crash_signal_stack();
    // Installing twice must not make our own filter the one to hand on to.
    if (!filter_installed.exchange(true)) {
        previous_filter = SetUnhandledExceptionFilter(on_unhandled_exception);
    }
    return stack_ok;
}

} // namespace platform
