/*
 * Finds the running executable through /proc and the user's data folder through the environment,
 * with an empty result when that fails.
 */
#include "platform/paths.h"

#include <cstdlib>
#include <system_error>

namespace platform {

std::filesystem::path executable_path() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path{} : path;
}

std::optional<std::filesystem::path> local_app_data_folder() {
    // A relative value is ignored and HOME is tried next.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
        return std::filesystem::path(xdg);
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        return std::filesystem::path(home) / ".local" / "share";
    }
    return std::nullopt;
}

// Unchanged, so names differing only in case have different keys.
std::filesystem::path file_name_key(const std::filesystem::path& path) {
    return path;
}

} // namespace platform
