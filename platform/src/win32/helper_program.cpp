#include "platform/helper_program.h"

#include <array>
#include <memory>

#include <windows.h>

#include "platform/utf_conversion.h"
#include "platform/windows_command_line.h"

namespace platform {
namespace {

struct HandleCloser {
    void operator()(HANDLE handle) const {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
    }
};
using Handle = std::unique_ptr<void, HandleCloser>;

std::optional<std::wstring> command_line_for(const std::vector<std::string>& arguments) {
    const auto line = windows_command_line(arguments);
    if (!line) {
        return std::nullopt;
    }
    try {
        const std::u16string wide = win32::utf8ToUtf16(*line);
        return std::wstring(wide.begin(), wide.end());
    } catch (const win32::Utf8ConversionException&) {
        return std::nullopt;
    }
}

Handle inheritable_null_device(DWORD access) {
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE device =
        CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    return Handle(device == INVALID_HANDLE_VALUE ? nullptr : device);
}

// A copy of one of the caller's standard handles that the child may inherit, or null.
Handle inheritable_standard_handle(DWORD which) {
    HANDLE own = GetStdHandle(which);
    HANDLE copy = nullptr;
    if (own == nullptr || own == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
        return nullptr;
    }
    return Handle(copy);
}

// Starts the program with the three handles as its standard streams. The child inherits those
// handles and no others, so a pipe another thread is creating at the same moment cannot be
// kept open by it.
bool start_process(std::wstring& command_line, const std::array<HANDLE, 3>& streams, PROCESS_INFORMATION& process) {
    std::array<HANDLE, 3> inherited{};
    std::size_t count = 0;
    for (HANDLE handle : streams) {
        if (handle != nullptr) {
            inherited[count++] = handle;
        }
    }
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    auto storage = std::make_unique<unsigned char[]>(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.get());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
        return false;
    }
    bool started = false;
    if (count == 0 || UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                                count * sizeof(HANDLE), nullptr, nullptr)) {
        STARTUPINFOEXW startup{};
        startup.StartupInfo.cb = sizeof(startup);
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = streams[0];
        startup.StartupInfo.hStdOutput = streams[1];
        startup.StartupInfo.hStdError = streams[2];
        startup.lpAttributeList = count > 0 ? attributes : nullptr;
        started = CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, count > 0 ? TRUE : FALSE,
                                 EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW, nullptr, nullptr,
                                 &startup.StartupInfo, &process) != 0;
    }
    DeleteProcThreadAttributeList(attributes);
    return started;
}

} // namespace

std::optional<HelperProgramResult> run_helper_program(const std::vector<std::string>& arguments) {
    auto command_line = command_line_for(arguments);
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
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    const Handle input = inheritable_standard_handle(STD_INPUT_HANDLE);
    const Handle errors = inheritable_standard_handle(STD_ERROR_HANDLE);

    PROCESS_INFORMATION process{};
    if (!start_process(*command_line, {input.get(), write_end, errors.get()}, process)) {
        return std::nullopt;
    }
    const Handle process_handle(process.hProcess);
    CloseHandle(process.hThread);
    // Only the child holds the write end now: reading ends when the child is done writing.
    child_output.reset();

    HelperProgramResult result;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(read_end, buffer, sizeof(buffer), &read, nullptr) && read > 0) {
        result.standard_output.append(buffer, read);
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exit_code = 0;
    if (!GetExitCodeProcess(process.hProcess, &exit_code)) {
        return std::nullopt;
    }
    result.exit_status = static_cast<int>(exit_code);
    return result;
}

bool start_helper_program(const std::vector<std::string>& arguments) {
    auto command_line = command_line_for(arguments);
    if (!command_line) {
        return false;
    }
    const Handle input = inheritable_null_device(GENERIC_READ);
    const Handle output = inheritable_null_device(GENERIC_WRITE);
    const Handle errors = inheritable_standard_handle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (!start_process(*command_line, {input.get(), output.get(), errors.get()}, process)) {
        return false;
    }
    // Windows keeps no zombie: closing the handles lets the process run on by itself.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

} // namespace platform
