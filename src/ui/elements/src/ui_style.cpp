/*
 * Turns typed style calls into RmlUi properties. A setter picks one or more property ids and goes
 * through the helpers for lengths, keywords, colours and numbers, which end in set_property, where
 * the value is stored under its id. Keywords are stored as their number in the toolkit's own list,
 * so the numbers and enum orders used here have to agree with RmlUi. Shorthands such as padding or
 * gap are written out as their single properties.
 */
#include "plixoui/ui_style.h"

#include "plixoui/ui_element.h"

namespace plixoui {

namespace {

using Id = Rml::PropertyId;

// The "auto" keyword of the sizes, margins and flex basis.
constexpr int kAuto = 0;

// The value when it is below the length of the keyword list, else the fallback keyword.
int clamped(std::uint32_t value, std::uint32_t count, int fallback) {
    return value < count ? static_cast<int>(value) : fallback;
}

} // namespace

Rml::Unit unit_to_toolkit(Unit unit) {
    switch (unit) {
    case Unit::Px:
        return Rml::Unit::PX;
    case Unit::Dp:
        return Rml::Unit::DP;
    case Unit::Percent:
        return Rml::Unit::PERCENT;
    }
    // Reached only by a value outside the enumerators above.
    return Rml::Unit::UNKNOWN;
}

// Gives Invalid for a direction that is none of the four; the navigation setters test for it and
// then store nothing.
Rml::PropertyId nav_property_id(NavDirection direction) {
    switch (direction) {
    case NavDirection::Up:
        return Id::NavUp;
    case NavDirection::Right:
        return Id::NavRight;
    case NavDirection::Down:
        return Id::NavDown;
    case NavDirection::Left:
        return Id::NavLeft;
    }
    return Id::Invalid;
}

// An id holds one value and the last call wins, so a shorthand has to come before the single sides
// that should differ from it.
void Style::set_property(Rml::PropertyId id, const Rml::Property& value) {
    properties.insert_or_assign(id, value);
}

// The number is not checked, so negative lengths pass; the Slider needs them for the margins of
// its handle.
void Style::set_length(Rml::PropertyId id, float value, Unit unit) {
    set_property(id, Rml::Property(value, unit_to_toolkit(unit)));
}

// The unit marks the int as a keyword number; without it the toolkit could not tell it from a
// plain number.
void Style::set_keyword(Rml::PropertyId id, int keyword) {
    set_property(id, Rml::Property(keyword, Rml::Unit::KEYWORD));
}

// Channels run from 0 to 255, so an alpha of 153 is 60 percent opaque.
void Style::set_colour(Rml::PropertyId id, const Color& color) {
    set_property(id, Rml::Property(Rml::Colourb(color.r, color.g, color.b, color.a), Rml::Unit::COLOUR));
}

void Style::set_number(Rml::PropertyId id, float value) {
    set_property(id, Rml::Property(value, Rml::Unit::NUMBER));
}

// In the navigation keywords 0 is none and 1 is auto, and set_nav_none stores the other one.
void Style::set_nav_auto(NavDirection direction) {
    if (const Id id = nav_property_id(direction); id != Id::Invalid) {
        set_keyword(id, 1);
    }
}

void Style::set_nav_none(NavDirection direction) {
    if (const Id id = nav_property_id(direction); id != Id::Invalid) {
        set_keyword(id, 0);
    }
}

// Builds an id selector, so a target with the id "ok" is stored as "#ok". The id is read now: the
// target needs it before this call, and a later change of it is not followed.
void Style::set_nav(NavDirection direction, const Element& target) {
    set_nav_manual(direction, "#" + target.id);
}

// The string is stored as given, so the caller has to write the leading "#" itself.
void Style::set_nav_manual(NavDirection direction, const std::string& target) {
    if (const Id id = nav_property_id(direction); id != Id::Invalid) {
        set_property(id, Rml::Property(target, Rml::Unit::STRING));
    }
}

// A value that matches no case stores nothing and leaves the earlier setting in place.
void Style::set_visibility(Visibility visibility) {
    switch (visibility) {
    case Visibility::Visible:
        return set_keyword(Id::Visibility, 0);
    case Visibility::Hidden:
        return set_keyword(Id::Visibility, 1);
    }
}

// The keyword numbers differ from a plain count of the cases, since static is 0. Static and fixed
// cannot be chosen through this setter.
void Style::set_position(Position position) {
    // Keywords: static, relative, absolute, fixed.
    switch (position) {
    case Position::Absolute:
        return set_keyword(Id::Position, 2);
    case Position::Relative:
        return set_keyword(Id::Position, 1);
    }
}

// The four offsets move an element only when its position is not static, which is why the Slider
// makes its handle relative before it sets the left offset.
void Style::set_left(float value, Unit unit) {
    set_length(Id::Left, value, unit);
}
void Style::set_top(float value, Unit unit) {
    set_length(Id::Top, value, unit);
}
void Style::set_right(float value, Unit unit) {
    set_length(Id::Right, value, unit);
}
void Style::set_bottom(float value, Unit unit) {
    set_length(Id::Bottom, value, unit);
}
void Style::set_width(float value, Unit unit) {
    set_length(Id::Width, value, unit);
}
void Style::set_height(float value, Unit unit) {
    set_length(Id::Height, value, unit);
}
// Auto and a length share the same id, so this replaces a width set earlier, and a later set_width
// replaces auto.
void Style::set_width_auto() {
    set_keyword(Id::Width, kAuto);
}
void Style::set_height_auto() {
    set_keyword(Id::Height, kAuto);
}
void Style::set_min_width(float value, Unit unit) {
    set_length(Id::MinWidth, value, unit);
}
void Style::set_min_height(float value, Unit unit) {
    set_length(Id::MinHeight, value, unit);
}
void Style::set_max_width(float value, Unit unit) {
    set_length(Id::MaxWidth, value, unit);
}
void Style::set_max_height(float value, Unit unit) {
    set_length(Id::MaxHeight, value, unit);
}

// Writes each side by itself. A padding of 4 followed by a left padding of 8 gives 8 on the left
// and 4 on the other three sides.
void Style::set_padding(float value, Unit unit) {
    for (Id id : {Id::PaddingLeft, Id::PaddingTop, Id::PaddingRight, Id::PaddingBottom}) {
        set_length(id, value, unit);
    }
}
void Style::set_padding_left(float value, Unit unit) {
    set_length(Id::PaddingLeft, value, unit);
}
void Style::set_padding_top(float value, Unit unit) {
    set_length(Id::PaddingTop, value, unit);
}
void Style::set_padding_right(float value, Unit unit) {
    set_length(Id::PaddingRight, value, unit);
}
void Style::set_padding_bottom(float value, Unit unit) {
    set_length(Id::PaddingBottom, value, unit);
}

void Style::set_margin(float value, Unit unit) {
    for (Id id : {Id::MarginLeft, Id::MarginTop, Id::MarginRight, Id::MarginBottom}) {
        set_length(id, value, unit);
    }
}
void Style::set_margin_left(float value, Unit unit) {
    set_length(Id::MarginLeft, value, unit);
}
void Style::set_margin_top(float value, Unit unit) {
    set_length(Id::MarginTop, value, unit);
}
void Style::set_margin_right(float value, Unit unit) {
    set_length(Id::MarginRight, value, unit);
}
void Style::set_margin_bottom(float value, Unit unit) {
    set_length(Id::MarginBottom, value, unit);
}
// Auto margins take up the free space around an element, and equal shares on the left and right
// centre it.
void Style::set_margin_auto() {
    for (Id id : {Id::MarginLeft, Id::MarginTop, Id::MarginRight, Id::MarginBottom}) {
        set_keyword(id, kAuto);
    }
}
void Style::set_margin_left_auto() {
    set_keyword(Id::MarginLeft, kAuto);
}
void Style::set_margin_top_auto() {
    set_keyword(Id::MarginTop, kAuto);
}
void Style::set_margin_right_auto() {
    set_keyword(Id::MarginRight, kAuto);
}
void Style::set_margin_bottom_auto() {
    set_keyword(Id::MarginBottom, kAuto);
}

// RmlUi has no border style property, so a border shows once it has both a width and a colour that
// is not fully transparent.
void Style::set_border_width(float value, Unit unit) {
    for (Id id : {Id::BorderTopWidth, Id::BorderBottomWidth, Id::BorderLeftWidth, Id::BorderRightWidth}) {
        set_length(id, value, unit);
    }
}
void Style::set_border_left_width(float value, Unit unit) {
    set_length(Id::BorderLeftWidth, value, unit);
}
void Style::set_border_top_width(float value, Unit unit) {
    set_length(Id::BorderTopWidth, value, unit);
}
void Style::set_border_right_width(float value, Unit unit) {
    set_length(Id::BorderRightWidth, value, unit);
}
void Style::set_border_bottom_width(float value, Unit unit) {
    set_length(Id::BorderBottomWidth, value, unit);
}

// RmlUi keeps one radius per corner, hence four ids; half the side of a square turns it into a
// circle.
void Style::set_border_radius(float value, Unit unit) {
    for (Id id :
         {Id::BorderTopLeftRadius, Id::BorderTopRightRadius, Id::BorderBottomLeftRadius, Id::BorderBottomRightRadius}) {
        set_length(id, value, unit);
    }
}
void Style::set_border_top_left_radius(float value, Unit unit) {
    set_length(Id::BorderTopLeftRadius, value, unit);
}
void Style::set_border_top_right_radius(float value, Unit unit) {
    set_length(Id::BorderTopRightRadius, value, unit);
}
void Style::set_border_bottom_left_radius(float value, Unit unit) {
    set_length(Id::BorderBottomLeftRadius, value, unit);
}
void Style::set_border_bottom_right_radius(float value, Unit unit) {
    set_length(Id::BorderBottomRightRadius, value, unit);
}

void Style::set_background_color(const Color& color) {
    set_colour(Id::BackgroundColor, color);
}
// Replaces the colours of single sides set earlier, just as the other shorthands do.
void Style::set_border_color(const Color& color) {
    for (Id id : {Id::BorderTopColor, Id::BorderBottomColor, Id::BorderLeftColor, Id::BorderRightColor}) {
        set_colour(id, color);
    }
}
void Style::set_border_left_color(const Color& color) {
    set_colour(Id::BorderLeftColor, color);
}
void Style::set_border_top_color(const Color& color) {
    set_colour(Id::BorderTopColor, color);
}
void Style::set_border_right_color(const Color& color) {
    set_colour(Id::BorderRightColor, color);
}
void Style::set_border_bottom_color(const Color& color) {
    set_colour(Id::BorderBottomColor, color);
}
void Style::set_color(const Color& color) {
    set_colour(Id::Color, color);
}

// The cursor is stored as a name and not as a keyword number, because RmlUi passes cursor names on
// to the application to interpret.
void Style::set_cursor(Cursor cursor) {
    switch (cursor) {
    case Cursor::None:
        return set_property(Id::Cursor, Rml::Property(std::string(), Rml::Unit::STRING));
    case Cursor::Pointer:
        return set_property(Id::Cursor, Rml::Property(std::string("pointer"), Rml::Unit::STRING));
    }
}

// Runs from 0 for invisible to 1 for opaque, unlike the 0 to 255 of a colour's alpha, and is
// stored without clamping.
void Style::set_opacity(float opacity) {
    set_number(Id::Opacity, opacity);
}

// The fallback is 1, block, because keyword 0 is none and would make the element vanish.
void Style::set_display(Display display) {
    set_keyword(Id::Display, clamped(static_cast<std::uint32_t>(display), 14, 1));
}

// The enum value is used directly as the keyword number, so its order has to follow the toolkit's
// list; values from 6 up become keyword 0.
void Style::set_justify_content(JustifyContent justify) {
    set_keyword(Id::JustifyContent, clamped(static_cast<std::uint32_t>(justify), 6, 0));
}

void Style::set_flex_grow(float grow) {
    set_number(Id::FlexGrow, grow);
}
void Style::set_flex_shrink(float shrink) {
    set_number(Id::FlexShrink, shrink);
}
void Style::set_flex_basis_auto() {
    set_keyword(Id::FlexBasis, kAuto);
}
void Style::set_flex_basis(float value, Unit unit) {
    set_length(Id::FlexBasis, value, unit);
}
// Sets the basis to auto and so replaces an earlier set_flex_basis. The CSS shorthand differs
// here: leaving out the basis there means 0.
void Style::set_flex(float grow, float shrink) {
    set_flex_grow(grow);
    set_flex_shrink(shrink);
    set_flex_basis_auto();
}
void Style::set_flex(float grow, float shrink, float basis, Unit unit) {
    set_flex_grow(grow);
    set_flex_shrink(shrink);
    set_flex_basis(basis, unit);
}

// Mapped case by case and not by a cast, so the enum may be ordered differently from the keywords:
// Column is 2 and RowReverse is 1.
void Style::set_flex_direction(FlexDirection direction) {
    // Keywords: row, row-reverse, column, column-reverse.
    switch (direction) {
    case FlexDirection::Row:
        return set_keyword(Id::FlexDirection, 0);
    case FlexDirection::Column:
        return set_keyword(Id::FlexDirection, 2);
    case FlexDirection::RowReverse:
        return set_keyword(Id::FlexDirection, 1);
    case FlexDirection::ColumnReverse:
        return set_keyword(Id::FlexDirection, 3);
    }
}

// Five keywords are accepted, 0 to 4; anything above becomes keyword 0.
void Style::set_align_items(AlignItems align) {
    set_keyword(Id::AlignItems, clamped(static_cast<std::uint32_t>(align), 5, 0));
}

// The axes are separate properties, which lets a ScrollContainer scroll along one and leave the
// other alone.
void Style::set_overflow(Overflow overflow) {
    set_overflow_x(overflow);
    set_overflow_y(overflow);
}
void Style::set_overflow_x(Overflow overflow) {
    set_keyword(Id::OverflowX, clamped(static_cast<std::uint32_t>(overflow), 4, 0));
}
void Style::set_overflow_y(Overflow overflow) {
    set_keyword(Id::OverflowY, clamped(static_cast<std::uint32_t>(overflow), 4, 0));
}

void Style::set_font_size(float value, Unit unit) {
    set_length(Id::FontSize, value, unit);
}
void Style::set_letter_spacing(float value, Unit unit) {
    set_length(Id::LetterSpacing, value, unit);
}
void Style::set_line_height(float value, Unit unit) {
    set_length(Id::LineHeight, value, unit);
}

void Style::set_font_style(FontStyle style) {
    switch (style) {
    case FontStyle::Normal:
        return set_keyword(Id::FontStyle, 0);
    case FontStyle::Italic:
        return set_keyword(Id::FontStyle, 1);
    }
}

// RmlUi uses the weight itself as the keyword number, with 400 for normal and 700 for bold, so it
// is stored unchanged and unchecked.
void Style::set_font_weight(std::uint16_t weight) {
    set_keyword(Id::FontWeight, weight);
}

void Style::set_font_family(const std::string& family) {
    set_property(Id::FontFamily, Rml::Property(family, Rml::Unit::UNKNOWN));
}

// Shares its limit of four keywords with set_text_transform; in both, a larger value becomes
// keyword 0.
void Style::set_text_align(TextAlign align) {
    set_keyword(Id::TextAlign, clamped(static_cast<std::uint32_t>(align), 4, 0));
}

void Style::set_text_transform(TextTransform transform) {
    set_keyword(Id::TextTransform, clamped(static_cast<std::uint32_t>(transform), 4, 0));
}

// The row gap separates wrapped lines or stacked items, the column gap items side by side, so a
// Radio's row of options is spaced by the column gap.
void Style::set_gap(float value, Unit unit) {
    set_row_gap(value, unit);
    set_column_gap(value, unit);
}
void Style::set_row_gap(float value, Unit unit) {
    set_length(Id::RowGap, value, unit);
}
void Style::set_column_gap(float value, Unit unit) {
    set_length(Id::ColumnGap, value, unit);
}

// Keyword 0 is none, so an unknown value turns dragging off.
void Style::set_drag(Drag drag) {
    set_keyword(Id::Drag, clamped(static_cast<std::uint32_t>(drag), 5, 0));
}

// Only Auto gives keyword 1; any other value counts as none and takes the element out of the tab
// order.
void Style::set_tab_index(TabIndex index) {
    set_keyword(Id::TabIndex, index == TabIndex::Auto ? 1 : 0);
}
void Style::set_tab_index_auto() {
    set_tab_index(TabIndex::Auto);
}
void Style::set_tab_index_none() {
    set_tab_index(TabIndex::None);
}

// Decides whether the element can take the focus at all, while the tab index only concerns
// reaching it by the tab key. The Slider turns it off for its read-out so that a press there
// focuses the Slider.
void Style::set_focusable(bool focusable) {
    set_keyword(Id::Focus, focusable ? 1 : 0);
}

} // namespace plixoui
