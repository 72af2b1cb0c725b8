#include "platform/paths.h"

#include <string>

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

namespace platform {

std::filesystem::path executable_path() {
    // The buffer grows until the whole path fits: a full buffer may hold a cut-off path.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return {};
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer);
        }
        if (buffer.size() >= 32768) { // the longest path Windows has
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::optional<std::filesystem::path> local_app_data_folder() {
    PWSTR folder = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder);
    std::optional<std::filesystem::path> path;
    if (SUCCEEDED(result) && folder != nullptr) {
        path = std::filesystem::path(folder);
    }
    CoTaskMemFree(folder); // freed whether or not the call succeeded
    return path;
}

std::filesystem::path file_name_key(const std::filesystem::path& path) {
    const std::wstring& name = path.native();
    const auto length = static_cast<int>(name.size());
    std::wstring upper(name.size(), L'\0');
    // Upper-casing maps each unit to one unit, so the result has the input's length.
    if (length == 0 || LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, name.c_str(), length, upper.data(), length,
                                     nullptr, nullptr, 0) != length) {
        return path;
    }
    return std::filesystem::path(std::move(upper));
}

} // namespace platform
