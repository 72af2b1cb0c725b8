/*
 * Decodes UTF-8, changes letter case and turns an element's text properties into plain numbers for
 * layout. ResolveFonts picks the faces, and ResolveTextStyle then takes that FontSet to fill in
 * metrics, spacing and line height. Both derive the font size from FontPixels, so they need the
 * same dp ratio to agree. Lengths read from properties pass through SaneLength before any
 * arithmetic.
 */
#include "text_shaping.h"

#include "element_box.h"
#include "ui_toolkit/element.h"

#include <algorithm>
#include <cmath>

namespace Rml::Detail {

std::u32string DecodeUtf8(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            out.push_back(byte);
            ++i;
            continue;
        }
        // Continuation bytes and 0xC0 or 0xC1 cannot start a character and get 0. Bytes from 0xF5
        // up also pass the 0xE0 test and would count as 3, hence the correction below.
        int length = byte >= 0xF0 && byte <= 0xF4 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 && byte <= 0xDF ? 2 : 0;
        if (byte >= 0xF5)
            length = 0;
        // Keeps the payload bits of the first byte; each further byte adds six. For C3 A9 that is
        // 0x03, then (0x03 << 6) | 0x29 = 0xE9.
        char32_t code_point = length == 2 ? byte & 0x1F : length == 3 ? byte & 0x0F : byte & 0x07;
        bool valid = length != 0 && i + static_cast<std::size_t>(length) <= text.size();
        for (int k = 1; valid && k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            valid = (next & 0xC0) == 0x80;
            code_point = (code_point << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not characters.
        if (valid && ((length == 3 && code_point < 0x800) || (length == 4 && code_point < 0x10000) ||
                      (code_point >= 0xD800 && code_point <= 0xDFFF) || code_point > 0x10FFFF))
            valid = false;
        if (!valid) {
            out.push_back(U'\uFFFD');
            // Skips one byte only, so a cut sequence does not swallow what follows: E2 82 41 gives
            // U+FFFD twice and then "A".
            ++i;
            continue;
        }
        out.push_back(code_point);
        i += static_cast<std::size_t>(length);
    }
    return out;
}

namespace {

// 0xF7 is the division sign, as 0xD7 in IsUpper is the multiplication sign. 0xDF is left out
// because its capital is not 0x20 below it.
bool IsLower(char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7);
}
bool IsUpper(char32_t c) {
    return (c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7);
}
// The capital of 0xFF lies outside Latin-1, so the 0x20 step does not apply; ToLower does not map
// it back.
char32_t ToUpper(char32_t c) {
    return IsLower(c) ? c - 0x20 : c == 0xFF ? 0x178 : c;
}
char32_t ToLower(char32_t c) {
    return IsUpper(c) ? c + 0x20 : c;
}

} // namespace

void ApplyTextTransform(std::u32string& text, TextTransform transform) {
    switch (transform) {
    case TextTransform::None:
        return;
    case TextTransform::Uppercase:
        std::transform(text.begin(), text.end(), text.begin(), ToUpper);
        return;
    case TextTransform::Lowercase:
        std::transform(text.begin(), text.end(), text.begin(), ToLower);
        return;
    case TextTransform::Capitalize: {
        bool word_start = true;
        for (char32_t& c : text) {
            bool space = c == U' ' || c == U'\t' || c == U'\n' || c == U'\r';
            // Only whitespace starts a new word, so "(hello" stays as it is: the bracket uses up
            // the start. Later letters keep their case.
            if (word_start && !space)
                c = ToUpper(c);
            word_start = space;
        }
        return;
    }
    }
}

float SaneLength(float value) {
    return std::isfinite(value) ? std::clamp(value, -kMaxLength, kMaxLength) : 0.0f;
}

namespace {

// Only dp sizes are scaled: 16dp at a ratio of 1.5 gives 24. The result is a whole number, so the
// cast to int in ResolveFonts loses nothing.
float FontPixels(Element& element, float dp_ratio) {
    const Property* size = element.GetProperty(PropertyId::FontSize);
    float value = SaneLength(size->Get<float>());
    if (size->unit == Unit::DP)
        value *= dp_ratio;
    return std::clamp(std::round(value), static_cast<float>(kMinFontPixelSize), static_cast<float>(kMaxFontPixelSize));
}

} // namespace

FontSet ResolveFonts(Element& element, float dp_ratio) {
    const String family = element.GetProperty(PropertyId::FontFamily)->Get<String>();
    bool italic = element.GetProperty<int>(PropertyId::FontStyle) == 1;
    const Property* weight_property = element.GetProperty(PropertyId::FontWeight);
    float weight = weight_property->Get<float>();
    // Clamped before the cast, because converting a float that does not fit an int is undefined.
    int weight_value = std::isfinite(weight) ? static_cast<int>(std::clamp(weight, 1.0f, 1000.0f)) : 400;
    return GetFontEngine().GetFontSet(family, italic, weight_value, static_cast<int>(FontPixels(element, dp_ratio)));
}

TextStyle ResolveTextStyle(Element& element, const FontSet& fonts, float dp_ratio) {
    TextStyle style;
    float font_size = FontPixels(element, dp_ratio);
    if (fonts) {
        style.ascent = fonts.Primary().Ascent();
        style.descent = fonts.Primary().Descent();
    }
    auto length = [&](const Property& property) {
        float value = SaneLength(property.Get<float>());
        return property.unit == Unit::DP ? SaneLength(value * dp_ratio) : value;
    };
    // Hinted advances and kerning are whole pixels; the spacing is made one too, so that every
    // glyph of a word steps by whole pixels and each gap stays as wide once the glyphs are put
    // on pixels (a fractional spacing piles up until one gap rounds a pixel wider: "thumbna il").
    const Property* spacing = element.GetProperty(PropertyId::LetterSpacing);
    style.letter_spacing = spacing->unit == Unit::KEYWORD ? 0.0f : std::round(length(*spacing));
    const Property* line_height = element.GetProperty(PropertyId::LineHeight);
    // At font size 20 a number of 1.2 gives 24 and 150% gives 30. The products are clamped again
    // since they can exceed the limit even when both factors are within it.
    switch (line_height->unit) {
    case Unit::KEYWORD:
        style.line_height = fonts ? fonts.Primary().LineHeight() : font_size;
        break;
    case Unit::NUMBER:
        style.line_height = SaneLength(length(*line_height) * font_size);
        break;
    case Unit::PERCENT:
        style.line_height = SaneLength(length(*line_height) * font_size / 100.0f);
        break;
    default:
        style.line_height = length(*line_height);
        break;
    }
    style.line_height = std::max(0.0f, style.line_height);
    // The clamps keep both casts within the enumerators, whose order must match the keyword lists
    // in the style sheet specification.
    style.white_space = static_cast<WhiteSpace>(std::clamp(element.GetProperty<int>(PropertyId::WhiteSpace), 0, 4));
    style.transform = static_cast<TextTransform>(std::clamp(element.GetProperty<int>(PropertyId::TextTransform), 0, 3));
    return style;
}

} // namespace Rml::Detail
