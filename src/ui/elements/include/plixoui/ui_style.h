#pragma once

// The base of every UI resource a context owns: a bundle of toolkit style properties. A plain
// Style only records them (an Element applies it while some of its states are on); an Element
// is a Style whose properties also reach its toolkit element at once.
//
// The setters take small typed arguments (mods pass them as plain 32-bit numbers) and turn
// each into toolkit property values. Enumerated arguments outside their list are clamped to a
// fallback or ignored, as each setter says; no setter fails.

#include "plixoui/ui_color.h"
#include "plixoui/ui_event.h"
#include "plixoui/ui_handles.h"
#include "ui_toolkit/property.h"

#include <cstdint>
#include <map>
#include <string>

namespace plixoui {

class Element;

// Properties by toolkit id, walked in ascending id order; a later set replaces the earlier value.
using PropertyMap = std::map<Rml::PropertyId, Rml::Property>;

// The unit of a length setter's value; any other value stores the toolkit's unknown unit.
enum class Unit : std::uint32_t { Px = 0, Dp = 1, Percent = 2 };
Rml::Unit unit_to_toolkit(Unit unit);
// "nav-up", "nav-right", "nav-down", "nav-left"; Invalid for a direction above 3.
Rml::PropertyId nav_property_id(NavDirection direction);

// Keyword indices of "display" as the toolkit registers them; values from 14 up store "block".
enum class Display : std::uint32_t {
    None = 0,
    Block = 1,
    Inline = 2,
    InlineBlock = 3,
    FlowRoot = 4,
    Flex = 5,
    InlineFlex = 6,
    Table = 7,
    InlineTable = 8,
    TableRow = 9,
    TableRowGroup = 10,
    TableColumn = 11,
    TableColumnGroup = 12,
    TableCell = 13,
};

// The argument values of the enumerated setters. Where the comment names a fallback, values
// past the list store it; elsewhere they store nothing.
enum class Visibility : std::uint32_t { Visible = 0, Hidden = 1 };
enum class Position : std::uint32_t { Absolute = 0, Relative = 1 };
// Fallback flex-start.
enum class JustifyContent : std::uint32_t {
    FlexStart = 0,
    FlexEnd = 1,
    Center = 2,
    SpaceBetween = 3,
    SpaceAround = 4,
    SpaceEvenly = 5
};
// Not the toolkit's keyword order: 1 is a column, 2 a reversed row.
enum class FlexDirection : std::uint32_t { Row = 0, Column = 1, RowReverse = 2, ColumnReverse = 3 };
// Fallback flex-start.
enum class AlignItems : std::uint32_t { FlexStart = 0, FlexEnd = 1, Center = 2, Baseline = 3, Stretch = 4 };
// Fallback visible.
enum class Overflow : std::uint32_t { Visible = 0, Hidden = 1, Auto = 2, Scroll = 3 };
enum class Cursor : std::uint32_t { None = 0, Pointer = 1 };
enum class FontStyle : std::uint32_t { Normal = 0, Italic = 1 };
// Fallback left.
enum class TextAlign : std::uint32_t { Left = 0, Right = 1, Center = 2, Justify = 3 };
// Fallback none.
enum class TextTransform : std::uint32_t { None = 0, Capitalize = 1, Uppercase = 2, Lowercase = 3 };
// Fallback none.
enum class Drag : std::uint32_t { None = 0, Drag = 1, DragDrop = 2, Block = 3, Clone = 4 };
// Anything but Auto stores "none".
enum class TabIndex : std::uint32_t { None = 0, Auto = 1 };

class Style {
public:
    Style() = default;
    virtual ~Style() = default;
    Style(const Style&) = delete;
    Style& operator=(const Style&) = delete;

    // Every setter stores its values through here.
    virtual void set_property(Rml::PropertyId id, const Rml::Property& value);
    // Navigation is virtual so that composite elements can pass it on to their parts. A
    // direction above 3 sets nothing.
    virtual void set_nav_auto(NavDirection direction);
    virtual void set_nav_none(NavDirection direction);
    // "#" followed by the target's element id.
    virtual void set_nav(NavDirection direction, const Element& target);
    virtual void set_nav_manual(NavDirection direction, const std::string& target);
    virtual bool is_element() const { return false; }

    void set_visibility(Visibility visibility);
    void set_position(Position position);
    void set_left(float value, Unit unit);
    void set_top(float value, Unit unit);
    void set_right(float value, Unit unit);
    void set_bottom(float value, Unit unit);
    void set_width(float value, Unit unit);
    void set_height(float value, Unit unit);
    void set_width_auto();
    void set_height_auto();
    void set_min_width(float value, Unit unit);
    void set_min_height(float value, Unit unit);
    void set_max_width(float value, Unit unit);
    void set_max_height(float value, Unit unit);
    void set_padding(float value, Unit unit);
    void set_padding_left(float value, Unit unit);
    void set_padding_top(float value, Unit unit);
    void set_padding_right(float value, Unit unit);
    void set_padding_bottom(float value, Unit unit);
    void set_margin(float value, Unit unit);
    void set_margin_left(float value, Unit unit);
    void set_margin_top(float value, Unit unit);
    void set_margin_right(float value, Unit unit);
    void set_margin_bottom(float value, Unit unit);
    void set_margin_auto();
    void set_margin_left_auto();
    void set_margin_top_auto();
    void set_margin_right_auto();
    void set_margin_bottom_auto();
    void set_border_width(float value, Unit unit);
    void set_border_left_width(float value, Unit unit);
    void set_border_top_width(float value, Unit unit);
    void set_border_right_width(float value, Unit unit);
    void set_border_bottom_width(float value, Unit unit);
    void set_border_radius(float value, Unit unit);
    void set_border_top_left_radius(float value, Unit unit);
    void set_border_top_right_radius(float value, Unit unit);
    void set_border_bottom_left_radius(float value, Unit unit);
    void set_border_bottom_right_radius(float value, Unit unit);
    void set_background_color(const Color& color);
    void set_border_color(const Color& color);
    void set_border_left_color(const Color& color);
    void set_border_top_color(const Color& color);
    void set_border_right_color(const Color& color);
    void set_border_bottom_color(const Color& color);
    void set_color(const Color& color);
    void set_cursor(Cursor cursor);
    void set_opacity(float opacity);
    void set_display(Display display);
    void set_justify_content(JustifyContent justify);
    void set_flex_grow(float grow);
    void set_flex_shrink(float shrink);
    void set_flex_basis_auto();
    void set_flex_basis(float value, Unit unit);
    // Grow and shrink with an automatic basis.
    void set_flex(float grow, float shrink);
    void set_flex(float grow, float shrink, float basis, Unit unit);
    void set_flex_direction(FlexDirection direction);
    void set_align_items(AlignItems align);
    void set_overflow(Overflow overflow);
    void set_overflow_x(Overflow overflow);
    void set_overflow_y(Overflow overflow);
    void set_font_size(float value, Unit unit);
    void set_letter_spacing(float value, Unit unit);
    void set_line_height(float value, Unit unit);
    void set_font_style(FontStyle style);
    // The weight itself is the keyword (400 normal, 700 bold).
    void set_font_weight(std::uint16_t weight);
    void set_font_family(const std::string& family);
    void set_text_align(TextAlign align);
    void set_text_transform(TextTransform transform);
    void set_gap(float value, Unit unit);
    void set_row_gap(float value, Unit unit);
    void set_column_gap(float value, Unit unit);
    void set_drag(Drag drag);
    void set_tab_index(TabIndex index);
    void set_tab_index_auto();
    void set_tab_index_none();
    void set_focusable(bool focusable);

    PropertyMap properties;
    // Given by add_resource when the Style becomes a context resource.
    ResourceId resource_id = kNoResource;

private:
    void set_length(Rml::PropertyId id, float value, Unit unit);
    void set_keyword(Rml::PropertyId id, int keyword);
    void set_colour(Rml::PropertyId id, const Color& color);
    void set_number(Rml::PropertyId id, float value);
};

} // namespace plixoui
