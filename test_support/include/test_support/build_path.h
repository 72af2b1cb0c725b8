#pragma once

// Files a test program reads from the checkout or from the build: the test's compile
// definitions name them relative to the build folder, so that no object file holds where the
// checkout lies and a compiler cache serves the objects of every checkout alike.

#include <filesystem>
#include <string_view>

namespace test_support {

// `path` as such a definition gives it, made absolute against the build folder of this build.
// An absolute `path` is returned as it is.
std::filesystem::path build_path(std::string_view path);

} // namespace test_support
