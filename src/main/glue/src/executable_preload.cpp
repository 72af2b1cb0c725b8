/*
 * Maps an executable file into memory, locks it there, and reports on standard error which step
 * failed if that does not work. A successful preload leaves the mapping in the caller's
 * ExecutablePreload, which must be kept and handed to release_preloaded_executable to unlock and
 * unmap it.
 */
#include "glue/executable_preload.h"

#include <cstdio>

#include "platform/paths.h"

namespace glue {

bool preload_file(const std::filesystem::path& path, ExecutablePreload& out) {
    const platform::FileLockResult result = platform::map_and_lock_file(path, out);
    // Each failing step breaks out to the shared false return below; only None returns true. The
    // lock step alone also prints the system error code.
    switch (result.failed_step) {
    case platform::FileLockStep::None:
        return true;
    case platform::FileLockStep::Open:
        std::fputs("Failed to load executable into memory!", stderr);
        break;
    case platform::FileLockStep::Size:
        std::fputs("Failed to get size of executable!", stderr);
        break;
    case platform::FileLockStep::Map:
        std::fputs("Failed to map view of of executable!", stderr);
        break;
    case platform::FileLockStep::ReadLockLimit:
        std::fputs("Failed to get working set size!", stderr);
        break;
    case platform::FileLockStep::RaiseLockLimit:
        std::fputs("Failed to set working set size!", stderr);
        break;
    case platform::FileLockStep::Lock:
        std::fprintf(stderr, "Failed to lock view of executable! (Error: %08lx)\n",
                     static_cast<unsigned long>(result.error));
        break;
    }
    return false;
}

bool preload_executable(ExecutablePreload& out) {
    return preload_file(platform::executable_path(), out);
}

void release_preloaded_executable(ExecutablePreload& preload) {
    platform::unlock_and_unmap_file(preload);
}

} // namespace glue
