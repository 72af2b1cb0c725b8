/*
 * Prepares what a child process needs and starts it: a wide command line, inheritable copies of
 * the caller's standard handles, and the CreateProcessW call that ties them together. The caller
 * owns the handles and must keep them open until start_process returns.
 */
#include "process_start.h"

#include "platform/utf_conversion.h"
#include "platform/windows_command_line.h"

namespace platform::win32 {

std::optional<std::wstring> command_line_for(const std::vector<std::string>& arguments) {
    const auto line = windows_command_line(arguments);
    if (!line) {
        return std::nullopt;
    }
    try {
        // A wchar_t is 16 bits on Windows, so units are copied one for one and surrogate pairs
        // stay intact.
        const std::u16string wide = ::win32::utf8ToUtf16(*line);
        return std::wstring(wide.begin(), wide.end());
    } catch (const ::win32::Utf8ConversionException&) {
        return std::nullopt;
    }
}

Handle inheritable_standard_handle(DWORD which) {
    HANDLE own = GetStdHandle(which);
    HANDLE copy = nullptr;
    if (own == nullptr || own == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
        return nullptr;
    }
    return Handle(copy);
}

bool start_process(std::wstring& command_line, const std::array<HANDLE, 3>& streams, PROCESS_INFORMATION& process,
                   DWORD console) {
    std::array<HANDLE, 3> inherited{};
    std::size_t count = 0;
    // Null streams are packed out, as the handle list may name only real, inheritable handles:
    // {null, A, B} gives {A, B} and a count of 2.
    for (HANDLE handle : streams) {
        if (handle != nullptr) {
            inherited[count++] = handle;
        }
    }
    SIZE_T size = 0;
    // This first call is expected to fail; it only reports the size the list needs.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    auto storage = std::make_unique<unsigned char[]>(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.get());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
        return false;
    }
    bool started = false;
    // The attribute list stores a pointer to `inherited`, not a copy, so the array must outlive
    // it. With no handles at all, no list is set and inheritance is switched off instead.
    if (count == 0 || UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                                count * sizeof(HANDLE), nullptr, nullptr)) {
        STARTUPINFOEXW startup{};
        startup.StartupInfo.cb = sizeof(startup);
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = streams[0];
        startup.StartupInfo.hStdOutput = streams[1];
        startup.StartupInfo.hStdError = streams[2];
        startup.lpAttributeList = count > 0 ? attributes : nullptr;
        // CreateProcessW may write into the command line buffer, hence the non-const string.
        started = CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, count > 0 ? TRUE : FALSE,
                                 EXTENDED_STARTUPINFO_PRESENT | console, nullptr, nullptr, &startup.StartupInfo,
                                 &process) != 0;
    }
    DeleteProcThreadAttributeList(attributes);
    return started;
}

} // namespace platform::win32
