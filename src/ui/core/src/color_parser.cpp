/*
 * Turns the text of a style sheet colour into the toolkit's four-byte colour. The installed parser
 * looks at the start of the value and takes one of three paths: hex digits after a '#', a
 * parenthesised list after "rgb", or a lookup by name. The helpers report text they cannot read as
 * an empty optional, and the property is written only once a colour exists. The name table is
 * shared state, filled by the parser's constructor and only read while parsing.
 */
#include "plixoui/color_parser.h"

#include "ui_toolkit/style_sheet_specification.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace plixoui {
namespace {

std::unordered_map<std::string, Rml::Colourb>& keyword_table() {
    static std::unordered_map<std::string, Rml::Colourb> table;
    return table;
}

std::optional<int> hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return std::nullopt;
}

// The cast drops the fraction, so 127.5 gives 127. The NaN test has to come before std::clamp,
// which would hand NaN through to the cast.
std::uint8_t clamp_channel(double value) {
    // Out-of-range and non-numeric results (a huge or "inf" item) clamp instead of overflowing
    // the conversion to an integer.
    if (std::isnan(value))
        return 0;
    return static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0));
}

// The leading decimal integer of `item` as C's atoi reads it (white space, a sign, digits),
// saturated rather than overflowing; 0 when there is none.
double leading_integer(const std::string& item) {
    long long value = std::strtoll(item.c_str(), nullptr, 10);
    return static_cast<double>(value);
}

// The leading floating-point number of `item` as C's atof reads it; 0 when there is none.
double leading_float(const std::string& item) {
    return std::strtod(item.c_str(), nullptr);
}

// A percentage: the number before the '%' times 2.55 in single precision, truncated.
std::uint8_t percent_channel(const std::string& item) {
    // The item must end in '%', which the callers check, as the last character is cut off unseen.
    // Single precision matters: 100 * 2.55f rounds to exactly 255, while the same product in
    // double stays just below it and would truncate to 254.
    float scaled = static_cast<float>(leading_float(item.substr(0, item.size() - 1))) * 2.55f;
    return clamp_channel(std::trunc(static_cast<double>(scaled)));
}

std::string_view trim(std::string_view text) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return text;
}

std::optional<Rml::Colourb> parse_hex(const std::string& v) {
    std::size_t per_channel;
    // The lengths include the '#': 4 and 5 are one digit per channel without and with alpha, 7 and
    // 9 two digits.
    switch (v.size()) {
    case 4:
    case 5:
        per_channel = 1;
        break;
    case 7:
    case 9:
        per_channel = 2;
        break;
    default:
        return std::nullopt;
    }
    // Alpha stays 255 when the value has only three channels.
    std::uint8_t channels[4] = {0, 0, 0, 255};
    std::size_t count = (v.size() - 1) / per_channel;
    for (std::size_t c = 0; c < count; ++c) {
        // One digit per channel stands for itself doubled (a → aa).
        std::optional<int> first = hex_value(v[1 + c * per_channel]);
        // With one digit per channel this is the same index as the first, so "#f80" gives 255,
        // 136, 0.
        std::optional<int> second = hex_value(v[1 + c * per_channel + per_channel - 1]);
        if (!first || !second)
            return std::nullopt;
        channels[c] = static_cast<std::uint8_t>(*first * 16 + *second);
    }
    return Rml::Colourb(channels[0], channels[1], channels[2], channels[3]);
}

std::optional<Rml::Colourb> parse_rgb(const std::string& v) {
    std::size_t open = v.find('(');
    if (open == std::string::npos)
        return std::nullopt;
    std::size_t close = v.rfind(')');
    // Without a ')' after the '(' the list runs to the end of the value.
    std::string_view list = std::string_view(v).substr(
        open + 1, close == std::string::npos || close < open ? std::string_view::npos : close - open - 1);
    std::vector<std::string> items;
    std::size_t start = 0;
    while (true) {
        std::size_t comma = list.find(',', start);
        // Empty items are kept, so "rgb()" has one item and fails the count below, while an empty
        // item among three reads as 0.
        items.emplace_back(trim(list.substr(start, comma == std::string_view::npos ? comma : comma - start)));
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    bool with_alpha = v.size() > 3 && v[3] == 'a';
    if (items.size() != (with_alpha ? 4u : 3u))
        return std::nullopt;
    // Read below as a fraction, this gives 255 * 255 and clamps to 255, which is opaque.
    if (!with_alpha)
        items.emplace_back("255");

    std::uint8_t channels[4];
    for (std::size_t c = 0; c < 3; ++c) {
        const std::string& item = items[c];
        channels[c] =
            !item.empty() && item.back() == '%' ? percent_channel(item) : clamp_channel(leading_integer(item));
    }
    const std::string& alpha = items[3];
    // Unlike the colour channels, a plain alpha is a fraction of 1: "0.5" gives 127.5, truncated
    // to 127.
    channels[3] = !alpha.empty() && alpha.back() == '%' ? percent_channel(alpha)
                                                        : clamp_channel(std::trunc(leading_float(alpha) * 255.0));
    return Rml::Colourb(channels[0], channels[1], channels[2], channels[3]);
}

} // namespace

PropertyParserColorHack::PropertyParserColorHack() {
    auto& table = keyword_table();
    // Keys must be lower case, because the lookup lowers the value's letters first. Assigning the
    // whole table makes a second construction harmless.
    table = {
        {"black", {0, 0, 0, 255}},       {"silver", {192, 192, 192, 255}},     {"gray", {128, 128, 128, 255}},
        {"grey", {128, 128, 128, 255}},  {"white", {255, 255, 255, 255}},      {"maroon", {128, 0, 0, 255}},
        {"red", {255, 0, 0, 255}},       {"orange", {255, 165, 0, 255}},       {"purple", {128, 0, 128, 255}},
        {"fuchsia", {255, 0, 255, 255}}, {"green", {0, 128, 0, 255}},          {"lime", {0, 255, 0, 255}},
        {"olive", {128, 128, 0, 255}},   {"yellow", {255, 255, 0, 255}},       {"navy", {0, 0, 128, 255}},
        {"blue", {0, 0, 255, 255}},      {"teal", {0, 128, 128, 255}},         {"aqua", {0, 255, 255, 255}},
        {"transparent", {0, 0, 0, 0}},   {"whitesmoke", {245, 245, 245, 255}},
    };
}

// On false the property is left as it was.
bool PropertyParserColorHack::parse_value(Rml::Property& property, const Rml::String& value,
                                          const Rml::ParameterMap&) const {
    if (value.empty())
        return false;
    std::optional<Rml::Colourb> colour;
    if (value[0] == '#') {
        colour = parse_hex(value);
    } else if (value.compare(0, 3, "rgb") == 0) {
        colour = parse_rgb(value);
    } else {
        std::string key = value;
        for (char& c : key)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        const auto& table = keyword_table();
        if (auto found = table.find(key); found != table.end())
            colour = found->second;
    }
    if (!colour)
        return false;
    property.value = *colour;
    property.unit = Rml::Unit::COLOUR;
    return true;
}

// The toolkit takes ownership of the parser.
void install_color_parser() {
    Rml::StyleSheetSpecification::RegisterParser("color", std::make_unique<PropertyParserColorHack>());
}

} // namespace plixoui
