#pragma once

#include <algorithm>
#include <filesystem>

namespace Vaelo {

// Whether the canonical path `path` is `folder` or lies below it (both canonical, so a
// component-wise prefix test is exact: no links or dot components remain).
inline bool isInsideFolder(const std::filesystem::path& path, const std::filesystem::path& folder) {
    return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first == folder.end();
}

} // namespace Vaelo
