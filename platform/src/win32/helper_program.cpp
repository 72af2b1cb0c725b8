/*
 * Runs other programs without a visible console, in two ways: one waits and returns the exit
 * status with all that was written to standard output, the other leaves the child running
 * unattended. Both first turn the arguments into a command line and give up if that fails, then
 * choose three standard streams and pass them to win32::start_process. Either way the child's
 * errors go to the caller's own error stream.
 */
#include "platform/helper_program.h"

#include "process_start.h"

namespace platform {
namespace {

using win32::Handle;

Handle inheritable_null_device(DWORD access) {
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE device =
        CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    // CreateFileW reports failure as INVALID_HANDLE_VALUE, but start_process leaves out only null
    // handles, so a failure becomes null here, meaning no stream.
    return Handle(device == INVALID_HANDLE_VALUE ? nullptr : device);
}

} // namespace

std::optional<HelperProgramResult> run_helper_program(const std::vector<std::string>& arguments) {
    auto command_line = win32::command_line_for(arguments);
    if (!command_line) {
        return std::nullopt;
    }
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) {
        return std::nullopt;
    }
    Handle output(read_end);
    Handle child_output(write_end);
    // Both pipe ends were created inheritable. The read end stays private to this process, so the
    // child's writes fail, rather than block, once nobody reads here.
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    const Handle input = win32::inheritable_standard_handle(STD_INPUT_HANDLE);
    const Handle errors = win32::inheritable_standard_handle(STD_ERROR_HANDLE);

    PROCESS_INFORMATION process{};
    if (!win32::start_process(*command_line, {input.get(), write_end, errors.get()}, process)) {
        return std::nullopt;
    }
    const Handle process_handle(process.hProcess);
    CloseHandle(process.hThread);
    // Only the child holds the write end now: reading ends when the child is done writing.
    child_output.reset();

    HelperProgramResult result;
    char buffer[4096];
    DWORD read = 0;
    // ReadFile fails once the last write end is closed, which is the normal end of the loop.
    // Draining comes before the wait because a child facing a full pipe would block and never
    // exit.
    while (ReadFile(read_end, buffer, sizeof(buffer), &read, nullptr) && read > 0) {
        result.standard_output.append(buffer, read);
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exit_code = 0;
    if (!GetExitCodeProcess(process.hProcess, &exit_code)) {
        return std::nullopt;
    }
    // Codes above INT_MAX turn negative: 0xC0000005 becomes -1073741819.
    result.exit_status = static_cast<int>(exit_code);
    return result;
}

bool start_helper_program(const std::vector<std::string>& arguments) {
    auto command_line = win32::command_line_for(arguments);
    if (!command_line) {
        return false;
    }
    const Handle input = inheritable_null_device(GENERIC_READ);
    const Handle output = inheritable_null_device(GENERIC_WRITE);
    const Handle errors = win32::inheritable_standard_handle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (!win32::start_process(*command_line, {input.get(), output.get(), errors.get()}, process)) {
        return false;
    }
    // Windows keeps no zombie: closing the handles lets the process run on by itself.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

} // namespace platform
