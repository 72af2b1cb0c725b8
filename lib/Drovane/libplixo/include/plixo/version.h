#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace plixo {

// A version of the program or of a mod: major.minor.patch with an optional label such as
// "-beta" or "+build.5". Versions order by their three numbers only; the label is kept for
// display and takes no part in comparisons, so 1.2.3-beta and 1.2.3 compare equal.
struct ModVersion {
    // A version that was never parsed holds all-ones numbers.
    std::uint32_t major = 0xFFFFFFFF;
    std::uint32_t minor = 0xFFFFFFFF;
    std::uint32_t patch = 0xFFFFFFFF;
    // Empty, or the text after the patch number starting with its "-" or "+".
    std::string label;

    // Parses "major.minor.patch[label]", each number a plain decimal of at most 65535
    // (leading zeros allowed). On failure returns false and leaves `out` unchanged.
    static bool parse(std::string_view text, ModVersion& out);

    // "major.minor.patch" followed by the label as stored.
    std::string to_string() const;

    friend bool operator==(const ModVersion& a, const ModVersion& b) {
        return a.major == b.major && a.minor == b.minor && a.patch == b.patch;
    }
    friend std::strong_ordering operator<=>(const ModVersion& a, const ModVersion& b) {
        if (auto c = a.major <=> b.major; c != 0) {
            return c;
        }
        if (auto c = a.minor <=> b.minor; c != 0) {
            return c;
        }
        return a.patch <=> b.patch;
    }
};

// The version the program runs as: stored once when the runtime starts, read by the mod
// system (minimum-version checks) and the menus.
void set_program_version(const ModVersion& version);
const ModVersion& program_version();

} // namespace plixo
