/*
 * Text helpers that clean up, split and check the strings that parsers work on. Case and white
 * space are handled as plain ASCII, so the bytes of multi-byte UTF-8 characters pass through
 * unchanged. The splitting and number functions work on views of the caller's text, while lists
 * and lower-cased results are new strings. Bad input is reported through the return value: nullopt
 * or false.
 */
#include "string_utilities.h"

#include <cctype>
#include <charconv>
#include <cmath>

namespace Rml::Detail {

// The result points into the caller's text and must not outlive it. Text of white space alone
// gives an empty view.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

String ToLowerAscii(std::string_view text) {
    String out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ToLowerAscii(a) == ToLowerAscii(b);
}

// Empty items between separators are kept, so "a,,b" gives three items and "a," gives two; callers
// that count items can thus detect a gap.
StringList SplitList(std::string_view text, char separator) {
    StringList items;
    if (Trim(text).empty())
        return items;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find(separator, start);
        items.emplace_back(
            Trim(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return items;
}

StringList SplitTokens(std::string_view text) {
    StringList tokens;
    String current;
    int depth = 0;
    for (char c : text) {
        // A ')' with no open '(' leaves the depth at 0, so later white space still splits. An
        // unclosed '(' keeps the rest of the text in one token.
        if (c == '(')
            ++depth;
        else if (c == ')' && depth > 0)
            --depth;
        if (depth == 0 && IsSpace(c)) {
            if (!current.empty())
                tokens.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is cleared before being filled
            // again.
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty())
        tokens.push_back(std::move(current));
    return tokens;
}

std::optional<float> ParseStyleNumber(std::string_view text) {
    if (text.empty() || text.front() == '+')
        return std::nullopt;
    // from_chars also reads "inf", "nan" and hexadecimal-free forms; only digits may start the
    // magnitude here.
    std::size_t first_digit = text.front() == '-' ? 1 : 0;
    if (first_digit >= text.size() ||
        !(std::isdigit(static_cast<unsigned char>(text[first_digit])) || text[first_digit] == '.'))
        return std::nullopt;
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Requiring the parse to stop at the very end refuses trailing text such as "3x". The range is
    // checked while the value is still a double, before narrowing to float.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
        std::fabs(value) > kMaxStyleNumber)
        return std::nullopt;
    return static_cast<float>(value);
}

bool IsValidUtf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int extra;
        std::uint32_t code_point;
        std::uint32_t minimum;
        // The lead byte gives the number of continuation bytes and the smallest code point that
        // needs that length. A continuation byte in lead position matches none of the patterns and
        // is refused.
        if ((c & 0xE0) == 0xC0) {
            extra = 1, code_point = c & 0x1F, minimum = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, code_point = c & 0x0F, minimum = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, code_point = c & 0x07, minimum = 0x10000;
        } else {
            return false;
        }
        // Checked before the loop reads ahead, so a sequence cut off by the end of the text is
        // refused without reading past it.
        if (end - p <= extra)
            return false;
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            code_point = (code_point << 6) | (p[i] & 0x3F);
        }
        // The minimum catches overlong forms: C0 80 decodes to 0, below the 0x80 a two-byte form
        // must reach.
        if (code_point < minimum || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF))
            return false;
        p += extra + 1;
    }
    return true;
}

// Returns false and leaves `out` unchanged for a surrogate or a value past U+10FFFF. U+20AC takes
// the three-byte branch and appends E2 82 AC.
bool AppendUtf8(String& out, std::uint32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return false;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
    return true;
}

} // namespace Rml::Detail
