#pragma once

// The simplest kinds: Label, a block of text in one of four text styles; Span, inline text;
// Image, a picture from a texture source the render interface resolves by name.

#include "plixoui/ui_element.h"

#include <string>
#include <string_view>

namespace plixoui {

// Font size, letter spacing, line height and weight of a Label (Annotation also its purple
// colour); any other value sets none of them, so the label inherits them.
enum class LabelStyle : std::uint32_t { Annotation = 0, Small = 1, Normal = 2, Large = 3 };

class Label : public Element {
public:
    Label(Element* parent, LabelStyle style);
    // The text shows from the next frame on.
    Label(Element* parent, const std::string& text, LabelStyle style);

    std::string_view get_type_name() const override { return "Label"; }
};

class Span : public Element {
public:
    explicit Span(Element* parent);
    Span(Element* parent, const std::string& text);

    std::string_view get_type_name() const override { return "Span"; }
};

class Image : public Element {
public:
    Image(Element* parent, std::string_view src);

    std::string_view get_type_name() const override { return "ImageView"; }
};

} // namespace plixoui
