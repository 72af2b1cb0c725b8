#pragma once

// The paths a texture pack may name: its database entries, its archive entries and the files a
// developer adds to it. They come from outside, so a name that could reach past the pack's root
// on any platform is refused outright, before any file system sees it.

#include <string_view>

namespace Vaelo {

// True for a relative path that stays below the pack root whichever of "/" and "\" separates
// it: not empty, no leading separator, no drive ("C:") or other colon-rooted prefix, and no ".."
// component.
constexpr bool isPackRelativePath(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.front() == '\\') {
        return false;
    }
    // "C:x" is relative to a drive's current folder on Windows, which is outside the pack too.
    if (path.size() >= 2 && path[1] == ':') {
        return false;
    }
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        if (path.substr(start, end - start) == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

} // namespace Vaelo
