#pragma once

// A box that fills its parent and scrolls its content in one direction when the content is
// larger than it.

#include "plixoui/ui_element.h"

namespace plixoui {

enum class ScrollDirection : std::uint32_t { Horizontal = 0, Vertical = 1 };

class ScrollContainer : public Element {
public:
    // Another direction sets neither the maximum size nor the overflow: the box then grows.
    ScrollContainer(Element* parent, ScrollDirection direction);

    std::string_view get_type_name() const override { return "ScrollContainer"; }
};

} // namespace plixoui
