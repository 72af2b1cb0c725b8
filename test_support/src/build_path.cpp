#include "test_support/build_path.h"

namespace test_support {

std::filesystem::path build_path(std::string_view path) {
    const std::filesystem::path given(path);
    if (given.is_absolute()) {
        return given;
    }
    // Only this file is compiled with the folder in it. A Windows build run under Wine has a
    // folder with no drive letter: it lies on the current drive, the one that maps the Linux
    // file system.
    return std::filesystem::absolute(std::filesystem::path(PLIXO_BUILD_FOLDER) / given).lexically_normal();
}

} // namespace test_support
