#include "platform/standard_streams.h"

#include <fcntl.h>
#include <io.h>

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <system_error>
#include <utility>

namespace platform {
namespace {

std::string system_message(DWORD error) {
    return std::system_category().message(static_cast<int>(error));
}

// Win32 writers (and programs this one starts) take the standard handles from the system,
// not from the C runtime: point them where descriptors 1 and 2 now go.
void publish_standard_handles() {
    SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(1)));
    SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(2)));
}

bool descriptor_open(int descriptor) {
    const intptr_t handle = _get_osfhandle(descriptor);
    // -2: the runtime's mark for a stream a program without a console never had.
    return handle != -1 && handle != -2;
}

} // namespace

bool redirect_standard_streams(const std::filesystem::path& path, std::string* error) {
    // Opened for appending only, so every write of either stream lands at the end of the
    // file, whatever the other stream wrote meanwhile; emptied on opening.
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        if (error != nullptr) {
            *error = system_message(GetLastError());
        }
        return false;
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_APPEND | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(file);
        if (error != nullptr) {
            *error = system_message(ERROR_TOO_MANY_OPEN_FILES);
        }
        return false;
    }
    // Whatever the streams still buffer belongs to their old targets.
    std::fflush(stdout);
    std::fflush(stderr);
    const bool ok = _dup2(descriptor, 1) == 0 && _dup2(descriptor, 2) == 0;
    _close(descriptor);
    if (!ok) {
        if (error != nullptr) {
            *error = system_message(GetLastError());
        }
        return false;
    }
    publish_standard_handles();
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    return true;
}

void reopen_closed_standard_streams() {
    const std::pair<std::FILE*, int> streams[] = {{stdout, 1}, {stderr, 2}};
    for (const auto& [stream, descriptor] : streams) {
        if (!descriptor_open(descriptor)) {
            (void)std::freopen("NUL", "w", stream);
        }
    }
}

bool show_console() {
    if (GetConsoleWindow() != nullptr || !AllocConsole()) {
        return false;
    }
    (void)std::freopen("CONIN$", "r", stdin);
    (void)std::freopen("CONOUT$", "w", stderr);
    (void)std::freopen("CONOUT$", "w", stdout);
    return true;
}

void prepare_console() {
    SetConsoleOutputCP(CP_UTF8);
    CONSOLE_FONT_INFOEX font{};
    font.cbSize = sizeof(font);
    font.nFont = 0;
    font.dwFontSize.X = 0;
    font.dwFontSize.Y = 16;
    font.FontFamily = 0;
    font.FontWeight = FW_NORMAL;
    std::wcscpy(font.FaceName, L"NSimSun");
    SetCurrentConsoleFontEx(GetStdHandle(STD_OUTPUT_HANDLE), FALSE, &font);
}

} // namespace platform
