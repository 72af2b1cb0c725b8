#pragma once

// Pack paths travel as UTF-8 strings; the platform's path type may hold another encoding.

#include <filesystem>
#include <string>

namespace Vaelo {

inline std::filesystem::path pathFromUtf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string utf8FromPath(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

} // namespace Vaelo
