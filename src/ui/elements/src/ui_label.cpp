/*
 * Builds text, inline and image elements. Each main constructor passes its tag to Element and then
 * applies its first styles or content, while the overloads that take text delegate to it first, so
 * the look is in place before the text.
 */
#include "plixoui/ui_label.h"

namespace plixoui {

namespace {

struct TextLook {
    float font_size;
    float letter_spacing;
    float line_height;
    std::uint16_t font_weight;
};

// Rows are picked by the numeric value of LabelStyle, so their order has to match the enum.
constexpr TextLook kLabelLooks[] = {
    {18.0f, 2.52f, 18.0f, 400}, // Annotation
    {20.0f, 0.0f, 20.0f, 400},  // Small
    {28.0f, 3.08f, 28.0f, 700}, // Normal
    {36.0f, 2.52f, 36.0f, 700}, // Large
};

} // namespace

Label::Label(Element* parent, LabelStyle style) : Element(parent, 0, "div", true) {
    const auto index = static_cast<std::uint32_t>(style);
    if (style == LabelStyle::Annotation) {
        set_color(Color{185, 125, 242, 255});
    }
    // A value past the last row, such as 4, leaves these four settings untouched.
    if (index < std::size(kLabelLooks)) {
        const TextLook& look = kLabelLooks[index];
        set_font_size(look.font_size, Unit::Dp);
        set_letter_spacing(look.letter_spacing, Unit::Dp);
        set_line_height(look.line_height, Unit::Dp);
        set_font_weight(look.font_weight);
    }
    set_font_style(FontStyle::Normal);
}

Label::Label(Element* parent, const std::string& text, LabelStyle style) : Label(parent, style) {
    set_text(text);
}

Span::Span(Element* parent) : Element(parent, 0, "span", true) {
    set_font_style(FontStyle::Normal);
}

Span::Span(Element* parent, const std::string& text) : Span(parent) {
    set_text(text);
}

Image::Image(Element* parent, std::string_view src) : Element(parent, 0, "img", false) {
    set_src(std::string(src));
}

} // namespace plixoui
