#include "platform/dynamic_library.h"

#include <cstdio>

#include <windows.h>

#include "library_loader.h"

namespace platform {

// The library's own folder is searched for the libraries it needs, besides the system's;
// neither the current folder nor PATH is.
void* load_library(const std::filesystem::path& path, std::string* error) {
    HMODULE handle =
        LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS | LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR);
    if (handle == nullptr && error != nullptr) {
        char text[80];
        std::snprintf(text, sizeof(text), "LoadLibraryExW failed with error code 0x%lX",
                      static_cast<unsigned long>(GetLastError()));
        *error = text;
    }
    return handle;
}

void* DynamicLibrary::symbol(const char* name) const {
    return handle_ != nullptr ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name)) : nullptr;
}

void DynamicLibrary::close() {
    if (handle_ != nullptr) {
        FreeLibrary(static_cast<HMODULE>(handle_));
        handle_ = nullptr;
    }
}

} // namespace platform
