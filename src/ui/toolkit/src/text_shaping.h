#pragma once

// Text as layout measures it: UTF-8 read into characters, case transforms, and the resolved text
// style of an element.

#include "font_engine.h"

#include <string>
#include <string_view>

namespace Rml {
class Element;
namespace Detail {

// The characters of UTF-8 text; every byte that starts no valid sequence reads as U+FFFD.
std::u32string DecodeUtf8(std::string_view text);

enum class TextTransform { None = 0, Capitalize = 1, Uppercase = 2, Lowercase = 3 };
// Case mapping for ASCII and Latin-1 letters (the text the menus draw); others stay.
void ApplyTextTransform(std::u32string& text, TextTransform transform);

enum class WhiteSpace { Normal = 0, Pre = 1, Nowrap = 2, PreWrap = 3, PreLine = 4 };

struct TextStyle {
    float letter_spacing = 0.0f;
    float line_height = 0.0f;
    float ascent = 0.0f;
    float descent = 0.0f;
    WhiteSpace white_space = WhiteSpace::Normal;
    TextTransform transform = TextTransform::None;
};

// The font of an element's text at the context's dp ratio: family, style, nearest weight and a
// pixel size clamped to the faces' limits. Empty when no face is loaded.
FontSet ResolveFonts(Element& element, float dp_ratio);
TextStyle ResolveTextStyle(Element& element, const FontSet& fonts, float dp_ratio);

// Sanitises a length read from a computed value: non-finite counts as 0, and magnitudes are
// clamped to what layout accepts.
float SaneLength(float value);

} // namespace Detail
} // namespace Rml
