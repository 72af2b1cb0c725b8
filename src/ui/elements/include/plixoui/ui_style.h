#pragma once

// The base of every UI resource a context owns: a bundle of toolkit style properties. A plain
// Style only records them (an Element applies it while some of its states are on); an Element
// is a Style whose properties also reach its toolkit element at once.

#include "plixoui/ui_handles.h"
#include "ui_toolkit/property.h"

#include <cstdint>
#include <map>

namespace plixoui {

// Properties by toolkit id, walked in ascending id order; a later set replaces the earlier value.
using PropertyMap = std::map<Rml::PropertyId, Rml::Property>;

// The unit of a length setter's value; any other value stores the toolkit's unknown unit.
enum class Unit : std::uint32_t { Px = 0, Dp = 1, Percent = 2 };
Rml::Unit unit_to_toolkit(Unit unit);

// Keyword indices of "display" as the toolkit registers them.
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

class Style {
public:
    Style() = default;
    virtual ~Style() = default;
    Style(const Style&) = delete;
    Style& operator=(const Style&) = delete;

    // Every setter stores its values through here.
    virtual void set_property(Rml::PropertyId id, const Rml::Property& value);
    virtual bool is_element() const { return false; }

    void set_width(float value, Unit unit);
    void set_height(float value, Unit unit);
    // Values beyond the keyword list store "block".
    void set_display(Display display);

    PropertyMap properties;
    // Given by add_resource when the Style becomes a context resource.
    ResourceId resource_id = kNoResource;
};

} // namespace plixoui
