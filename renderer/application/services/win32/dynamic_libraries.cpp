/*
 * Loads a list of DLLs by full path from the folder of the module that contains this code, so the
 * DLL search order does not choose the files. The module's own file name gives the folder, and
 * each entry's name is appended to it. Entries load in list order, and the first required one that
 * fails ends the run with earlier ones still loaded.
 */
#include "vaelo/dynamic_libraries.h"

#include <cstdio>
#include <string>

#include <windows.h>

#include "platform/utf_conversion.h"

namespace Vaelo {

std::wstring moduleFolderOfFileName(const wchar_t* name, std::uint32_t length) {
    // GetModuleFileNameW returns 0 on failure and the full buffer size when it cuts the path
    // short.
    if (length == 0 || length >= kModuleFileNameCapacity) {
        return {};
    }
    const std::wstring_view fileName(name, length);
    const std::size_t separator = fileName.find_last_of(L"\\/");
    // Keeps the separator: "C:\app\x.dll" gives "C:\app\". A name without one gives an empty
    // folder, which the caller takes as failure.
    return std::wstring(fileName.substr(0, separator == std::wstring_view::npos ? 0 : separator + 1));
}

bool loadDynamicLibraries(std::span<const DynamicLibraryEntry> libraries) {
    if (libraries.empty()) {
        return true;
    }
    // The module that holds this code: the program, or the library the renderer is built into.
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&moduleFolderOfFileName), &module)) {
        std::fprintf(stderr, "GetModuleHandleExW failed with error code 0x%lX\n", GetLastError());
        return false;
    }
    wchar_t fileName[kModuleFileNameCapacity];
    const DWORD length = GetModuleFileNameW(module, fileName, kModuleFileNameCapacity);
    const std::wstring folder = moduleFolderOfFileName(fileName, length);
    if (folder.empty()) {
        std::fprintf(stderr, "GetModuleFileNameW failed with error code 0x%lX\n", GetLastError());
        return false;
    }
    for (const DynamicLibraryEntry& entry : libraries) {
        const std::u16string name = win32::utf8ToUtf16(entry.fileName, std::char_traits<char>::length(entry.fileName));
        // wchar_t is 16 bits on Windows, so UTF-16 units copy one to one.
        const std::wstring path = folder + std::wstring(name.begin(), name.end());
        // Never freed: nothing may unload code the renderer may be running.
        if (LoadLibraryW(path.c_str()) == nullptr && entry.required) {
            std::fprintf(stderr, "LoadLibraryW with path %ls failed with error code 0x%lX\n", path.c_str(),
                         GetLastError());
            return false;
        }
    }
    return true;
}

} // namespace Vaelo
