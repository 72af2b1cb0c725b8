#pragma once

// Starting a process on Windows with an argument vector and chosen standard handles: shared by
// the helper programs and the tests' child processes.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <windows.h>

namespace platform::win32 {

struct HandleCloser {
    void operator()(HANDLE handle) const {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
    }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The wide command line whose arguments are exactly `arguments` (windows_command_line), or
// nothing when no command line can say them.
std::optional<std::wstring> command_line_for(const std::vector<std::string>& arguments);

// A copy of one of the caller's standard handles that a child may inherit, or null.
Handle inheritable_standard_handle(DWORD which);

// Starts the program with the three handles (input, output, error; null for none) as its
// standard streams. The child inherits those handles and no others, so a pipe another thread
// is creating at the same moment cannot be kept open by it. `console` is how it gets a console:
// CREATE_NO_WINDOW (one of its own, never shown) or DETACHED_PROCESS (none).
bool start_process(std::wstring& command_line, const std::array<HANDLE, 3>& streams, PROCESS_INFORMATION& process,
                   DWORD console = CREATE_NO_WINDOW);

} // namespace platform::win32
