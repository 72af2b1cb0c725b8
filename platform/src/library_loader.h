#pragma once

// The system's part of DynamicLibrary::open (src/posix, src/win32).

#include <filesystem>
#include <string>

namespace platform {

// Loads the library at the absolute `path`; null on failure, with the system's reason in
// `*error` when `error` is not null.
void* load_library(const std::filesystem::path& path, std::string* error);

} // namespace platform
