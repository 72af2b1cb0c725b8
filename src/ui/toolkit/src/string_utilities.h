#pragma once

// Small text helpers shared by the markup, sheet and property readers.

#include "ui_toolkit/types.h"

#include <optional>
#include <string_view>

namespace Rml::Detail {

inline bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}
std::string_view Trim(std::string_view text);
String ToLowerAscii(std::string_view text);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// Splits at every `separator`, trimming white space around each item; an empty text gives no items.
StringList SplitList(std::string_view text, char separator);
// Splits at runs of white space that are not inside parentheses ("1px rgb(1, 2, 3)" gives two items).
StringList SplitTokens(std::string_view text);

// The largest magnitude a style number may have: far beyond any screen, far below where float
// arithmetic in layout loses whole pixels.
inline constexpr double kMaxStyleNumber = 1.0e6;

// A whole decimal number ("-12.5", "3", ".5", "1e3") that is finite and within kMaxStyleNumber;
// nothing else (no leading '+', no "inf" or "nan", no trailing text).
std::optional<float> ParseStyleNumber(std::string_view text);

// Whether `text` is valid UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool IsValidUtf8(std::string_view text);
// Appends the UTF-8 form of a code point (U+0000..U+10FFFF, no surrogates).
bool AppendUtf8(String& out, std::uint32_t code_point);

} // namespace Rml::Detail
