/*
 * Turns the text of a style value into a typed Property: a number with a unit, a keyword's
 * integer, a string or a colour. Each parser trims the text, checks it, and writes property.value
 * and property.unit just before returning true, so a refused value leaves the caller's property as
 * it was. The keyword parser looks its text up in a map such as the one MakeKeywordParameters
 * builds from a comma-separated list; the other parsers ignore the parameters.
 */
#include "property_parsers.h"

#include "string_utilities.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace Rml {
namespace Detail {

// Splits off a known suffix, parses what is left as a plain number, then checks the unit against
// the mode. White space between number and unit is refused, because ParseStyleNumber must consume
// the whole remainder: "12px" passes, "12 px" does not.
bool PropertyParserNumber::parse_value(Property& property, const String& value, const ParameterMap&) const {
    std::string_view text = Trim(value);
    struct Suffix {
        std::string_view text;
        Unit unit;
    };
    static constexpr std::array<Suffix, 4> suffixes{
        {{"px", Unit::PX}, {"dp", Unit::DP}, {"em", Unit::EM}, {"%", Unit::PERCENT}}};
    Unit unit = Unit::UNKNOWN;
    std::string_view number = text;
    for (const Suffix& suffix : suffixes) {
        // The strict size test leaves at least one character for the number, so a bare "px" keeps
        // its text and fails as a number below.
        if (text.size() > suffix.text.size() &&
            EqualsIgnoreCase(text.substr(text.size() - suffix.text.size()), suffix.text)) {
            unit = suffix.unit;
            number = text.substr(0, text.size() - suffix.text.size());
            break;
        }
    }
    std::optional<float> parsed = ParseStyleNumber(number);
    if (!parsed)
        return false;

    bool lengths = mode_ != Mode::Number;
    bool percent = mode_ == Mode::LengthPercent || mode_ == Mode::NumberLengthPercent;
    // A missing unit depends on the mode: "2" becomes 2 NUMBER in Number and NumberLengthPercent,
    // but 2 PX in Length and LengthPercent. A written unit must be allowed by the mode, so "50%"
    // fails in Length and "2px" fails in Number.
    if (unit == Unit::UNKNOWN)
        unit = (mode_ == Mode::Number || mode_ == Mode::NumberLengthPercent) ? Unit::NUMBER : Unit::PX;
    else if (unit == Unit::PERCENT ? !percent : !lengths)
        return false;
    property.value = *parsed;
    property.unit = unit;
    return true;
}

bool PropertyParserKeyword::parse_value(Property& property, const String& value, const ParameterMap& parameters) const {
    // The text is lower-cased but the map's keys are not, so a key has to be lower case to be
    // found.
    auto found = parameters.find(ToLowerAscii(Trim(value)));
    if (found == parameters.end())
        return false;
    property.value = found->second;
    property.unit = Unit::KEYWORD;
    return true;
}

bool PropertyParserString::parse_value(Property& property, const String& value, const ParameterMap&) const {
    std::string_view text = Trim(value);
    // The size test keeps a lone quote character from counting as both ends of a pair. Spaces
    // inside the quotes survive, since trimming happens before the quotes come off.
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front())
        text = text.substr(1, text.size() - 2);
    property.value = String(text);
    property.unit = Unit::STRING;
    return true;
}

// The index advances for items with an explicit value too, so "a, b=5, c" gives a 0, b 5 and c 2.
// Items are written without spaces around '=', because the key is everything before it and
// from_chars does not skip leading white space.
ParameterMap MakeKeywordParameters(std::string_view list) {
    ParameterMap parameters;
    int index = 0;
    for (const String& item : SplitList(list, ',')) {
        std::size_t equals = item.find('=');
        if (equals == String::npos) {
            parameters.emplace(item, index);
        } else {
            int keyword_value = 0;
            std::string_view number = std::string_view(item).substr(equals + 1);
            std::from_chars(number.data(), number.data() + number.size(), keyword_value);
            parameters.emplace(item.substr(0, equals), keyword_value);
        }
        ++index;
    }
    return parameters;
}

} // namespace Detail

namespace {

std::optional<std::uint8_t> HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<std::uint8_t>(c - 'A' + 10);
    return std::nullopt;
}

// One channel of rgb()/rgba(): 0 to 255, or a percentage of 255; out-of-range values clamp.
std::optional<std::uint8_t> ColourChannel(std::string_view item) {
    // The '%' is cut off before parsing, so "20%" is read as 20 and scaled to 51. An empty item,
    // as in "rgb(1,,3)", fails in ParseStyleNumber.
    bool percent = !item.empty() && item.back() == '%';
    std::optional<float> number = Detail::ParseStyleNumber(percent ? item.substr(0, item.size() - 1) : item);
    if (!number)
        return std::nullopt;
    float scaled = percent ? *number * 2.55f : *number;
    return static_cast<std::uint8_t>(std::clamp(std::round(scaled), 0.0f, 255.0f));
}

} // namespace

// Tries three forms in turn: '#' and hex digits, rgb()/rgba(), then a colour name. Once the text
// starts like one of the first two, an error there refuses the value without trying the names.
bool PropertyParserColour::parse_value(Property& property, const String& value, const ParameterMap&) const {
    std::string_view text = Detail::Trim(value);
    if (text.empty())
        return false;
    Colourb colour;
    if (text.front() == '#') {
        std::string_view digits = text.substr(1);
        std::size_t per_channel = (digits.size() == 3 || digits.size() == 4) ? 1 : 2;
        if (digits.size() != 3 && digits.size() != 4 && digits.size() != 6 && digits.size() != 8)
            return false;
        // Alpha starts at 255, so the forms without a fourth channel come out opaque.
        std::array<std::uint8_t, 4> channels{0, 0, 0, 255};
        for (std::size_t c = 0; c < digits.size() / per_channel; ++c) {
            std::optional<std::uint8_t> high = HexDigit(digits[c * per_channel]);
            // With one digit per channel, this index equals the one above, so the digit is
            // doubled: "#f80" gives 15 * 16 + 15 = 255, then 136, then 0.
            std::optional<std::uint8_t> low = HexDigit(digits[c * per_channel + per_channel - 1]);
            if (!high || !low)
                return false;
            channels[c] = static_cast<std::uint8_t>(*high * 16 + *low);
        }
        colour = Colourb(channels[0], channels[1], channels[2], channels[3]);
    } else if (Detail::EqualsIgnoreCase(text.substr(0, std::min<std::size_t>(text.size(), 3)), "rgb")) {
        std::size_t open = text.find('(');
        if (open == std::string_view::npos || text.back() != ')')
            return false;
        // The bracket must directly follow the name: position 3 for "rgb(", position 4 with an 'a'
        // before it for "rgba(". This refuses "rgb (1, 2, 3)".
        bool has_alpha = open == 4 && (text[3] == 'a' || text[3] == 'A');
        if (open != 3 && !has_alpha)
            return false;
        StringList items = Detail::SplitList(text.substr(open + 1, text.size() - open - 2), ',');
        if (items.size() != (has_alpha ? 4u : 3u))
            return false;
        std::array<std::uint8_t, 4> channels{0, 0, 0, 255};
        for (std::size_t c = 0; c < items.size(); ++c) {
            // Alpha goes through the same conversion as the colours, so it runs from 0 to 255 or
            // 0% to 100%, not from 0 to 1.
            std::optional<std::uint8_t> channel = ColourChannel(items[c]);
            if (!channel)
                return false;
            channels[c] = *channel;
        }
        colour = Colourb(channels[0], channels[1], channels[2], channels[3]);
    } else {
        static const std::map<String, Colourb, std::less<>> keywords{
            {"black", {0, 0, 0}},         {"silver", {192, 192, 192}}, {"gray", {128, 128, 128}},
            {"grey", {128, 128, 128}},    {"white", {255, 255, 255}},  {"maroon", {128, 0, 0}},
            {"red", {255, 0, 0}},         {"orange", {255, 165, 0}},   {"purple", {128, 0, 128}},
            {"fuchsia", {255, 0, 255}},   {"green", {0, 128, 0}},      {"lime", {0, 255, 0}},
            {"olive", {128, 128, 0}},     {"yellow", {255, 255, 0}},   {"navy", {0, 0, 128}},
            {"blue", {0, 0, 255}},        {"teal", {0, 128, 128}},     {"aqua", {0, 255, 255}},
            {"transparent", {0, 0, 0, 0}}};
        auto found = keywords.find(Detail::ToLowerAscii(text));
        if (found == keywords.end())
            return false;
        colour = found->second;
    }
    property.value = colour;
    property.unit = Unit::COLOUR;
    return true;
}

} // namespace Rml
