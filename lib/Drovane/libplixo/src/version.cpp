/*
 * Parses and prints versions of the form major.minor.patch with an optional label, and keeps the
 * program's own version in one variable.
 */
#include "plixo/version.h"

#include <charconv>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

namespace plixo {
namespace {

// program_version hands out a reference to this object, so a later set_program_version shows
// through references already held.
ModVersion stored_program_version;

// Reads a decimal number of at most 65535 from [first, last). Returns the position after
// its last digit, or null when there is no digit or the value is too large.
const char* read_version_number(const char* first, const char* last, std::uint32_t& value) {
    // The 16-bit type sets the limit: from_chars reports 65536 as out of range.
    std::uint16_t number = 0;
    const auto [end, error] = std::from_chars(first, last, number);
    if (error != std::errc{}) {
        return nullptr;
    }
    value = number;
    return end;
}

} // namespace

bool ModVersion::parse(std::string_view text, ModVersion& out) {
    const std::size_t first_dot = text.find('.');
    if (first_dot == std::string_view::npos || first_dot + 1 >= text.size()) {
        return false;
    }
    const std::size_t second_dot = text.find('.', first_dot + 1);
    if (second_dot == std::string_view::npos) {
        return false;
    }

    const char* const begin = text.data();
    const char* const end = begin + text.size();
    ModVersion parsed;
    // The number must end exactly at the dot. "1x.2.3" stops at the x, and an empty part yields
    // null; both are refused.
    if (read_version_number(begin, begin + first_dot, parsed.major) != begin + first_dot) {
        return false;
    }
    if (read_version_number(begin + first_dot + 1, begin + second_dot, parsed.minor) != begin + second_dot) {
        return false;
    }
    const char* const patch_end = read_version_number(begin + second_dot + 1, end, parsed.patch);
    if (patch_end == nullptr) {
        return false;
    }
    if (patch_end != end) {
        if (*patch_end != '-' && *patch_end != '+') {
            return false;
        }
        parsed.label.assign(patch_end, end);
    }
    // Assigned only after every part has passed, so a failed parse leaves the caller's value
    // unchanged.
    out = std::move(parsed);
    return true;
}

std::string ModVersion::to_string() const {
    return fmt::format("{}.{}.{}{}", major, minor, patch, label);
}

void set_program_version(const ModVersion& version) {
    stored_program_version = version;
}

const ModVersion& program_version() {
    return stored_program_version;
}

} // namespace plixo
