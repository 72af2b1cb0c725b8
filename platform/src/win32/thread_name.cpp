#include "platform/thread_name.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <windows.h>

#include "platform/utf_conversion.h"

namespace platform {
namespace {

thread_local char full_name[256];

using SetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PCWSTR);

// Thread descriptions exist from Windows 10 1607 on (and no mingw-w64 header declares them
// yet); older systems keep the name only here.
SetThreadDescriptionFunction set_thread_description() {
    static const auto function = reinterpret_cast<SetThreadDescriptionFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    return function;
}

} // namespace

void set_current_thread_name(std::string_view name) {
    const std::size_t kept = std::min(name.size(), sizeof(full_name) - 1);
    std::memcpy(full_name, name.data(), kept);
    full_name[kept] = '\0';

    if (const auto describe = set_thread_description()) {
        std::u16string wide;
        try {
            wide = win32::utf8ToUtf16(full_name, kept);
        } catch (const win32::Utf8ConversionException&) {
            return; // a name that is not UTF-8 stays ours only
        }
        describe(GetCurrentThread(), reinterpret_cast<PCWSTR>(wide.c_str()));
    }
}

const char* current_thread_name() {
    return full_name;
}

} // namespace platform
