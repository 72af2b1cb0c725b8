#include "platform/open_folder.h"

#include <windows.h>

#include <shellapi.h>

namespace platform {

bool open_folder(const std::filesystem::path& folder) {
    // The result is a number greater than 32 on success, an error code otherwise.
    const HINSTANCE result = ShellExecuteW(nullptr, L"open", folder.c_str(), nullptr, nullptr, SW_SHOWDEFAULT);
    return reinterpret_cast<INT_PTR>(result) > 32;
}

const char* folder_opener_program() {
    return "";
}

} // namespace platform
