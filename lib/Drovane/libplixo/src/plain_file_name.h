#pragma once

// Names from mod packages that become file names of their own (a mod id becomes
// mod_config/<id>.json and saves/<id>/, a native library <name>.so, an installed member a file
// in the mods folder) must name one file in one folder and nothing else.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/paths.h"
#include "platform/printable_text.h"

namespace plixo::mods {

// True when `name` is one path component that stays where it is put: not empty, not "." or
// "..", at most `max_length` bytes, free of "/", "\\", ":" (a drive or a stream on other
// systems), NUL and control characters, and no name Windows opens as a device.
inline bool is_plain_file_name(std::string_view name, std::size_t max_length) {
    if (name.empty() || name.size() > max_length || name == "." || name == ".." || platform::is_device_name(name)) {
        return false;
    }
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '/' || c == '\\' || c == ':') {
            return false;
        }
    }
    return true;
}

// The path a name from a package (UTF-8 text) gives on this system, or nothing when the system
// cannot spell it: Windows names files in Unicode, and bytes that are no UTF-8 name no file there.
// Elsewhere a name is its bytes.
inline std::optional<std::filesystem::path> package_name_path(std::string_view name) {
    try {
        return platform::path_from_utf8(name);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

// `name` for a text the player reads (a message, a log line): each control character is shown
// as "\xXX" rather than sent to the terminal or the screen.
inline std::string printable_name(std::string_view name) {
    return platform::printable_text(name);
}

} // namespace plixo::mods
