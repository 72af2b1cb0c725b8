#include "vaelo/dynamic_libraries.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dynamic_library.h"
#include "platform/paths.h"
#include "platform/stack_walk.h"

namespace Vaelo {
namespace {

// The file of the module (the program, or a shared library) that holds this code; empty when
// the loader does not tell.
std::filesystem::path ownModulePath() {
    platform::CodeLocation location;
    const auto self = reinterpret_cast<std::uintptr_t>(&ownModulePath);
    if (!platform::locate_code(self, location)) {
        std::fprintf(stderr, "dladdr found no module holding the renderer's code\n");
        return {};
    }
    // The loader names the program as it was started, possibly relative to a folder that is
    // no longer the current one; the system knows its real path.
    std::filesystem::path path =
        location.module_base == platform::executable_base()
            ? platform::executable_path()
            : std::filesystem::path(location.module_path != nullptr ? location.module_path : "");
    if (path.empty() || !path.is_absolute()) {
        std::fprintf(stderr, "The file name of the module holding the renderer's code is not known\n");
        return {};
    }
    return path;
}

} // namespace

bool loadDynamicLibraries(std::span<const DynamicLibraryEntry> libraries) {
    if (libraries.empty()) {
        return true;
    }
    const std::filesystem::path module = ownModulePath();
    if (module.empty()) {
        return false;
    }
    const std::filesystem::path folder = module.parent_path();
    // Never closed: nothing may unload code the renderer may be running.
    static auto* loaded = new std::vector<platform::DynamicLibrary>();
    static std::mutex loadedMutex;
    const std::lock_guard lock(loadedMutex);
    for (const DynamicLibraryEntry& entry : libraries) {
        const std::filesystem::path path = folder / entry.fileName;
        std::string error;
        platform::DynamicLibrary library = platform::DynamicLibrary::open(path, &error);
        if (library.loaded()) {
            loaded->push_back(std::move(library));
        } else if (entry.required) {
            std::fprintf(stderr, "dlopen with path %s failed: %s\n", path.c_str(), error.c_str());
            return false;
        }
    }
    return true;
}

} // namespace Vaelo
