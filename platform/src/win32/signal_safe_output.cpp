#include "platform/signal_safe_output.h"

#include <io.h>
#include <stdio.h>

#include <windows.h>

namespace platform {

void SignalSafeLine::flush() {
    // The handle behind the C runtime's descriptor 2, which follows a redirection of the log;
    // written with the system's own call, past the runtime's stream and descriptor locks.
    const DWORD saved_error = GetLastError();
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stderr)));
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
        handle = GetStdHandle(STD_ERROR_HANDLE);
    }
    std::size_t done = 0;
    while (handle != INVALID_HANDLE_VALUE && handle != nullptr && done < length_) {
        DWORD written = 0;
        if (!WriteFile(handle, buffer_ + done, static_cast<DWORD>(length_ - done), &written, nullptr) || written == 0) {
            break;
        }
        done += written;
    }
    length_ = 0;
    SetLastError(saved_error);
}

} // namespace platform
