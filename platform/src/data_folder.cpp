/*
 * Picks between the program's own folder and one under the local application data folder, converts
 * paths to and from UTF-8, and recognises the names Windows reserves for devices. The device check
 * stands apart from the rest: it works on the bytes of the name alone and never asks the file
 * system.
 */
#include "platform/paths.h"

#include <algorithm>
#include <array>
#include <exception>
#include <string>
#include <system_error>

namespace platform {

std::filesystem::path choose_data_folder(const std::filesystem::path& program_folder, std::string_view folder_name) {
    std::error_code ec;
    // The link itself is examined, not its target, so even a dangling link named portable.txt
    // selects the program folder.
    const auto marker = std::filesystem::symlink_status(program_folder / "portable.txt", ec);
    if (!ec && std::filesystem::exists(marker)) {
        return program_folder;
    }
    if (auto base = local_app_data_folder()) {
        return *base / path_from_utf8(folder_name);
    }
    // An empty path tells the caller that neither place is available.
    return {};
}

std::filesystem::path path_from_utf8(std::string_view utf8) {
    // The char8_t string makes the path constructor read the bytes as UTF-8; a plain char string
    // would be taken in the native narrow encoding, on Windows the ANSI code page.
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

std::string path_to_utf8_or(const std::filesystem::path& path, std::string_view fallback) {
    try {
        return path_to_utf8(path);
    } catch (const std::exception&) {
        return std::string(fallback);
    }
}

bool is_device_name(std::string_view name) {
    // Windows drops trailing dots and blanks from a file name, then reads the part before the
    // first dot (or a stream's colon), less its trailing blanks, as the device.
    const std::size_t kept = name.find_last_not_of(". ");
    if (kept == std::string_view::npos) {
        return false;
    }
    std::string_view base = name.substr(0, kept + 1);
    // For "nul .txt" this leaves "nul ", the next line trims it to "nul", and in upper case it
    // matches.
    base = base.substr(0, base.find_first_of(".:"));
    base = base.substr(0, base.find_last_not_of(' ') + 1);
    std::string upper(base);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    for (const std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
        if (upper == device) {
            return true;
        }
    }
    if (!upper.starts_with("COM") && !upper.starts_with("LPT")) {
        return false;
    }
    // "COM1" leaves "1" and is a device; "COM10" leaves two digits and is not.
    const std::string_view number = std::string_view(upper).substr(3);
    // The superscript digits one to three, which Windows counts as port numbers too.
    constexpr std::array<std::string_view, 3> kSuperscripts = {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};
    return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') ||
           std::find(kSuperscripts.begin(), kSuperscripts.end(), number) != kSuperscripts.end();
}

} // namespace platform
