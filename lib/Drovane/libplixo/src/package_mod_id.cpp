#include "package_mod_id.h"

#include <cstdio>
#include <string_view>

#include "platform/paths.h"
#include "platform/utf_conversion.h"

namespace plixo::mods {
namespace {

// U+FFFD, the replacement character: an escaped byte is written as it followed by the byte's
// value in two capital hexadecimal digits.
constexpr std::string_view kEscape = "\xEF\xBF\xBD";

bool is_capital_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

bool is_control(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

// Whether `name` is its own id: well-formed UTF-8 with no control character and nothing that
// reads as an escaped byte. No escaped id is such a name, so no two names share an id.
bool is_own_id(std::string_view name) {
    for (std::size_t at = 0; at < name.size();) {
        const std::size_t length = platform::utf8_sequence_length(name.data() + at, name.size() - at);
        if (length == 0 || is_control(name[at])) {
            return false;
        }
        if (name.substr(at, kEscape.size()) == kEscape && name.size() - at >= kEscape.size() + 2 &&
            is_capital_hex_digit(name[at + kEscape.size()]) && is_capital_hex_digit(name[at + kEscape.size() + 1])) {
            return false;
        }
        at += length;
    }
    return true;
}

} // namespace

std::string package_mod_id(const std::filesystem::path& package) {
    const std::string name = platform::path_to_utf8(package.stem());
    if (is_own_id(name)) {
        return name;
    }
    std::string id;
    id.reserve(name.size() * 2);
    for (std::size_t at = 0; at < name.size();) {
        const std::size_t length = platform::utf8_sequence_length(name.data() + at, name.size() - at);
        // Every replacement character of the name is escaped too, so that each one in the id
        // starts an escaped byte and the id reads back as exactly one name.
        const bool escaped = length == 0 || is_control(name[at]) || name.substr(at, kEscape.size()) == kEscape;
        const std::size_t count = length == 0 ? 1 : length;
        if (escaped) {
            for (std::size_t i = 0; i < count; ++i) {
                char digits[3];
                std::snprintf(digits, sizeof(digits), "%02X", static_cast<unsigned char>(name[at + i]));
                id += kEscape;
                id += digits;
            }
        } else {
            id.append(name, at, count);
        }
        at += count;
    }
    return id;
}

} // namespace plixo::mods
