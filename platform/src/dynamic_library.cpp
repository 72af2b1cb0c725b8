/*
 * Owns the handle of a loaded library: a move hands it over and leaves the source null, and
 * destruction closes it.
 */
#include "platform/dynamic_library.h"

#include <utility>

#include "library_loader.h"
#include "platform/paths.h"

namespace platform {

DynamicLibrary::~DynamicLibrary() {
    close();
}

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

DynamicLibrary DynamicLibrary::open(const std::filesystem::path& path, std::string* error) {
    DynamicLibrary lib;
    // A relative path is refused before load_library sees it, so the result cannot depend on the
    // working directory or a search path.
    if (!path.is_absolute()) {
        if (error != nullptr) {
            *error = "not an absolute path: " + path_to_utf8(path);
        }
        return lib;
    }
    lib.handle_ = load_library(path, error);
    return lib;
}

} // namespace platform
