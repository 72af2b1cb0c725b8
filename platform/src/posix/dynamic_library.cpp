/*
 * Loads libraries, looks up their symbols and closes them with the dl functions.
 */
#include "platform/dynamic_library.h"

#include <dlfcn.h>

#include "library_loader.h"

namespace platform {

void* load_library(const std::filesystem::path& path, std::string* error) {
    // RTLD_NOW makes an unresolved function fail the load here instead of at its first call.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr && error != nullptr) {
        const char* why = dlerror();
        *error = why != nullptr ? why : "unknown error";
    }
    return handle;
}

void* DynamicLibrary::symbol(const char* name) const {
    return handle_ != nullptr ? dlsym(handle_, name) : nullptr;
}

void DynamicLibrary::close() {
    if (handle_ != nullptr) {
        dlclose(handle_);
        // Cleared so that a second close does nothing.
        handle_ = nullptr;
    }
}

} // namespace platform
