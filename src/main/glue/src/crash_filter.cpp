/*
 * Reports a host crash: the installed handler writes one line with the exception, the code address
 * and the module it lies in, then dump_crash_stack lists the frames. Output goes through
 * SignalSafeLine, because the crashed code may hold stdio's lock.
 */
#include "glue/crash_filter.h"

#include "glue/crash_report.h"
#include "platform/signal_safe_output.h"
#include "platform/stack_walk.h"

namespace glue {
namespace {

const char* access_text(platform::FaultAccess access) {
    switch (access) {
    case platform::FaultAccess::Read:
        return "reading";
    case platform::FaultAccess::Write:
        return "writing";
    case platform::FaultAccess::Execute:
        return "executing";
    case platform::FaultAccess::Unknown:
        break;
    }
    // Null makes the caller leave out the fault address along with the access word.
    return nullptr;
}

} // namespace

void crash_exception_filter(const platform::CrashContext& context) {
    const std::uintptr_t address = context.pc;
    const std::uintptr_t program_base = platform::executable_base();
    const char* module = "?";
    // Stands when no module is found: the line then shows "?" with the offset from the
    // executable's base.
    std::uintptr_t module_base = program_base;
    platform::CodeLocation location;
    if (platform::locate_code(address, location)) {
        module_base = location.module_base;
        module = platform::module_file_name(location.module_path);
    }
    {
        // The inner scope ends the line before the stack dump begins, so the summary is finished
        // ahead of the frame lines.
        platform::SignalSafeLine line;
        line.text("[qx] CRASH: exception 0x").hex(static_cast<std::uint32_t>(context.signal), 8);
        line.text(" at ").pointer(address).text(" (exe+0x").hex(address - program_base).text(")");
        line.text(" in ").text(module).text("+0x").hex(address - module_base);
        if (const char* access = access_text(context.access)) {
            line.text(", ").text(access).text(" address ").pointer(context.fault_address);
        }
        line.text("\n");
    }
    dump_crash_stack(context);
}

bool install_crash_filter() {
    return platform::install_crash_handler(crash_exception_filter);
}

bool prepare_thread_for_crash_reports() {
    return platform::ensure_crash_signal_stack();
}

} // namespace glue
