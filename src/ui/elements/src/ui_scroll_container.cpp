/*
 * Builds a div that fills its parent and scrolls along one axis: the chosen axis gets a full-size
 * maximum and automatic overflow, and the overflow of the other axis is left alone.
 */
#include "plixoui/ui_scroll_container.h"

namespace plixoui {

ScrollContainer::ScrollContainer(Element* parent, ScrollDirection direction) : Element(parent, 0, "div", false) {
    set_flex(1.0f, 1.0f, 100.0f, Unit::Percent);
    set_width(100.0f, Unit::Percent);
    set_height(100.0f, Unit::Percent);
    switch (direction) {
    case ScrollDirection::Vertical:
        set_max_height(100.0f, Unit::Percent);
        set_overflow_y(Overflow::Auto);
        break;
    case ScrollDirection::Horizontal:
        set_max_width(100.0f, Unit::Percent);
        set_overflow_x(Overflow::Auto);
        break;
    }
}

} // namespace plixoui
