/*
 * Copies at most max_bytes of a text, writing control bytes, and under AllButAscii also those
 * above 0x7F, as \xNN; a shortened text ends in "...".
 */
#include "platform/printable_text.h"

#include <cstdio>

namespace platform {

std::string printable_text(std::string_view text, Escaped escaped, std::size_t max_bytes) {
    const std::string_view quoted = text.substr(0, max_bytes);
    std::string out;
    out.reserve(quoted.size());
    for (const char c : quoted) {
        const auto byte = static_cast<unsigned char>(c);
        const bool control = byte < 0x20 || byte == 0x7F;
        if (control || (escaped == Escaped::AllButAscii && byte > 0x7F)) {
            // Four characters and the terminator: byte 0x0A becomes \x0A.
            char hex[5];
            std::snprintf(hex, sizeof(hex), "\\x%02X", byte);
            out += hex;
        } else {
            out += c;
        }
    }
    if (text.size() > quoted.size()) {
        out += "...";
    }
    return out;
}

} // namespace platform
