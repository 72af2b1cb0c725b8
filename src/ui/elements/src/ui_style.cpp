#include "plixoui/ui_style.h"

namespace plixoui {

Rml::Unit unit_to_toolkit(Unit unit) {
    switch (unit) {
    case Unit::Px:
        return Rml::Unit::PX;
    case Unit::Dp:
        return Rml::Unit::DP;
    case Unit::Percent:
        return Rml::Unit::PERCENT;
    }
    return Rml::Unit::UNKNOWN;
}

void Style::set_property(Rml::PropertyId id, const Rml::Property& value) {
    properties.insert_or_assign(id, value);
}

void Style::set_width(float value, Unit unit) {
    set_property(Rml::PropertyId::Width, Rml::Property(value, unit_to_toolkit(unit)));
}

void Style::set_height(float value, Unit unit) {
    set_property(Rml::PropertyId::Height, Rml::Property(value, unit_to_toolkit(unit)));
}

void Style::set_display(Display display) {
    constexpr std::uint32_t kDisplayKeywords = 14;
    const std::uint32_t keyword = static_cast<std::uint32_t>(display);
    set_property(Rml::PropertyId::Display,
                 Rml::Property(static_cast<int>(keyword < kDisplayKeywords ? keyword : 1u), Rml::Unit::KEYWORD));
}

} // namespace plixoui
