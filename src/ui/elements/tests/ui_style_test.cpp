#include "plixoui/ui_style.h"

#include "element_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace Rml {
// Failure messages show the stored values.
inline void PrintTo(const Property& property, std::ostream* out) {
    *out << "{" << property.value.Get<std::string>("?") << " unit " << static_cast<int>(property.unit) << "}";
}
} // namespace Rml

namespace {
// Names that other tests of this program also define.
namespace ui_style {

using namespace plixoui;
using plixoui_test::colour;
using plixoui_test::dp;
using plixoui_test::keyword;
using Id = Rml::PropertyId;

Rml::Property px(float value) {
    return Rml::Property(value, Rml::Unit::PX);
}
Rml::Property percent(float value) {
    return Rml::Property(value, Rml::Unit::PERCENT);
}
Rml::Property number(float value) {
    return Rml::Property(value, Rml::Unit::NUMBER);
}
Rml::Property text(const char* value) {
    return Rml::Property(std::string(value), Rml::Unit::STRING);
}

struct SetterCase {
    const char* name;
    std::function<void(Style&)> set;
    PropertyMap expected; // the whole map after the call on a fresh Style
};

template <typename E> E as(std::uint32_t value) {
    return static_cast<E>(value);
}

TEST(Style, SettersStoreTheirToolkitValues) {
    const Color c{1, 2, 3, 4};
    const SetterCase cases[] = {
        {"width percent", [](Style& s) { s.set_width(50, Unit::Percent); }, {{Id::Width, percent(50)}}},
        {"width px", [](Style& s) { s.set_width(50, Unit::Px); }, {{Id::Width, px(50)}}},
        {"unknown unit kept with the value",
         [](Style& s) { s.set_width(50, as<Unit>(7)); },
         {{Id::Width, Rml::Property(50.0f, Rml::Unit::UNKNOWN)}}},
        {"height auto", [](Style& s) { s.set_height_auto(); }, {{Id::Height, keyword(0)}}},
        {"display flex", [](Style& s) { s.set_display(Display::Flex); }, {{Id::Display, keyword(5)}}},
        {"display past the list", [](Style& s) { s.set_display(as<Display>(20)); }, {{Id::Display, keyword(1)}}},
        {"column is keyword 2",
         [](Style& s) { s.set_flex_direction(FlexDirection::Column); },
         {{Id::FlexDirection, keyword(2)}}},
        {"row-reverse is keyword 1",
         [](Style& s) { s.set_flex_direction(FlexDirection::RowReverse); },
         {{Id::FlexDirection, keyword(1)}}},
        {"flex direction 4", [](Style& s) { s.set_flex_direction(as<FlexDirection>(4)); }, {}},
        {"absolute", [](Style& s) { s.set_position(Position::Absolute); }, {{Id::Position, keyword(2)}}},
        {"relative", [](Style& s) { s.set_position(Position::Relative); }, {{Id::Position, keyword(1)}}},
        {"position 2", [](Style& s) { s.set_position(as<Position>(2)); }, {}},
        {"visibility 2", [](Style& s) { s.set_visibility(as<Visibility>(2)); }, {}},
        {"hidden", [](Style& s) { s.set_visibility(Visibility::Hidden); }, {{Id::Visibility, keyword(1)}}},
        {"font style 2", [](Style& s) { s.set_font_style(as<FontStyle>(2)); }, {}},
        {"italic", [](Style& s) { s.set_font_style(FontStyle::Italic); }, {{Id::FontStyle, keyword(1)}}},
        {"cursor 2", [](Style& s) { s.set_cursor(as<Cursor>(2)); }, {}},
        {"cursor pointer", [](Style& s) { s.set_cursor(Cursor::Pointer); }, {{Id::Cursor, text("pointer")}}},
        {"cursor none", [](Style& s) { s.set_cursor(Cursor::None); }, {{Id::Cursor, text("")}}},
        {"tab index 0", [](Style& s) { s.set_tab_index(TabIndex::None); }, {{Id::TabIndex, keyword(0)}}},
        {"tab index 5", [](Style& s) { s.set_tab_index(as<TabIndex>(5)); }, {{Id::TabIndex, keyword(0)}}},
        {"tab index auto", [](Style& s) { s.set_tab_index_auto(); }, {{Id::TabIndex, keyword(1)}}},
        {"justify past the list",
         [](Style& s) { s.set_justify_content(as<JustifyContent>(6)); },
         {{Id::JustifyContent, keyword(0)}}},
        {"align past the list", [](Style& s) { s.set_align_items(as<AlignItems>(5)); }, {{Id::AlignItems, keyword(0)}}},
        {"text align past the list",
         [](Style& s) { s.set_text_align(as<TextAlign>(4)); },
         {{Id::TextAlign, keyword(0)}}},
        {"uppercase",
         [](Style& s) { s.set_text_transform(TextTransform::Uppercase); },
         {{Id::TextTransform, keyword(2)}}},
        {"drag past the list", [](Style& s) { s.set_drag(as<Drag>(5)); }, {{Id::Drag, keyword(0)}}},
        {"overflow on both axes",
         [](Style& s) { s.set_overflow(Overflow::Scroll); },
         {{Id::OverflowX, keyword(3)}, {Id::OverflowY, keyword(3)}}},
        {"overflow past the list", [](Style& s) { s.set_overflow_y(as<Overflow>(4)); }, {{Id::OverflowY, keyword(0)}}},
        {"bold", [](Style& s) { s.set_font_weight(700); }, {{Id::FontWeight, keyword(700)}}},
        {"font family",
         [](Style& s) { s.set_font_family("Lato"); },
         {{Id::FontFamily, Rml::Property(std::string("Lato"), Rml::Unit::UNKNOWN)}}},
        {"padding on four sides",
         [](Style& s) { s.set_padding(4, Unit::Dp); },
         {{Id::PaddingLeft, dp(4)}, {Id::PaddingTop, dp(4)}, {Id::PaddingRight, dp(4)}, {Id::PaddingBottom, dp(4)}}},
        {"margin auto",
         [](Style& s) { s.set_margin_auto(); },
         {{Id::MarginLeft, keyword(0)},
          {Id::MarginTop, keyword(0)},
          {Id::MarginRight, keyword(0)},
          {Id::MarginBottom, keyword(0)}}},
        {"border colour",
         [&](Style& s) { s.set_border_color(c); },
         {{Id::BorderTopColor, colour(1, 2, 3, 4)},
          {Id::BorderRightColor, colour(1, 2, 3, 4)},
          {Id::BorderBottomColor, colour(1, 2, 3, 4)},
          {Id::BorderLeftColor, colour(1, 2, 3, 4)}}},
        {"one corner",
         [](Style& s) { s.set_border_bottom_left_radius(3, Unit::Px); },
         {{Id::BorderBottomLeftRadius, px(3)}}},
        {"flex with an automatic basis",
         [](Style& s) { s.set_flex(1, 0); },
         {{Id::FlexGrow, number(1)}, {Id::FlexShrink, number(0)}, {Id::FlexBasis, keyword(0)}}},
        {"flex with a basis",
         [](Style& s) { s.set_flex(2, 1, 30, Unit::Percent); },
         {{Id::FlexGrow, number(2)}, {Id::FlexShrink, number(1)}, {Id::FlexBasis, percent(30)}}},
        {"gap", [](Style& s) { s.set_gap(8, Unit::Dp); }, {{Id::RowGap, dp(8)}, {Id::ColumnGap, dp(8)}}},
        {"opacity", [](Style& s) { s.set_opacity(0.5f); }, {{Id::Opacity, number(0.5f)}}},
        {"focusable", [](Style& s) { s.set_focusable(false); }, {{Id::Focus, keyword(0)}}},
        {"the second value wins",
         [](Style& s) {
             s.set_left(1, Unit::Px);
             s.set_left(2, Unit::Dp);
         },
         {{Id::Left, dp(2)}}},
        {"nav auto right", [](Style& s) { s.set_nav_auto(NavDirection::Right); }, {{Id::NavRight, keyword(1)}}},
        {"nav none up", [](Style& s) { s.set_nav_none(NavDirection::Up); }, {{Id::NavUp, keyword(0)}}},
        {"nav manual left", [](Style& s) { s.set_nav_manual(NavDirection::Left, "#x"); }, {{Id::NavLeft, text("#x")}}},
        {"nav direction 4", [](Style& s) { s.set_nav_auto(as<NavDirection>(4)); }, {}},
    };
    for (const SetterCase& row : cases) {
        Style style;
        row.set(style);
        EXPECT_EQ(style.properties, row.expected) << row.name;
    }
    const Style fresh;
    EXPECT_TRUE(fresh.properties.empty());
    EXPECT_EQ(fresh.resource_id, 0xFFFFFFFFu);
    EXPECT_FALSE(fresh.is_element());
}

using StyleNavTest = plixoui_test::ElementTest;

TEST_F(StyleNavTest, NavToAnElementNamesItsId) {
    Element* target = make<Element>(nullptr, 0u, "div", false);
    Style style;
    style.set_nav(NavDirection::Right, *target);
    ASSERT_EQ(style.properties.size(), 1u);
    EXPECT_EQ(style.properties.at(Id::NavRight), text(("#" + target->id).c_str()));
    EXPECT_EQ(target->id, "Element-1048576");
}

} // namespace ui_style
} // namespace
