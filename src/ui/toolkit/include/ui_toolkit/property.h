#pragma once

// Style properties: ids, units and the value record stored per element.

#include "ui_toolkit/variant.h"

#include <bitset>
#include <cstdint>
#include <map>
#include <memory>

namespace Rml {

// Units of a property value. The four length and number codes are fixed (callers store them
// directly); the others are this toolkit's own.
enum class Unit : std::uint16_t {
    UNKNOWN = 0,
    KEYWORD = 1, // value: int, the keyword's index (or its value, for lists such as font-weight)
    STRING = 2,  // value: String
    COLOUR = 4,  // value: Colourb
    NUMBER = 16, // value: float, no suffix
    PERCENT = 32,
    PX = 64,
    DP = 128, // density-independent pixels, scaled by the context's ratio
    EM = 256, // multiples of the element's font size (of the parent's, for font-size itself)
};

// Every property the toolkit knows, in the order properties are walked. Ids fit 8 bits.
enum class PropertyId : std::uint8_t {
    Invalid = 0,
    Visibility,
    Position,
    Left,
    Top,
    Right,
    Bottom,
    Width,
    Height,
    MinWidth,
    MinHeight,
    MaxWidth,
    MaxHeight,
    PaddingLeft,
    PaddingTop,
    PaddingRight,
    PaddingBottom,
    MarginLeft,
    MarginTop,
    MarginRight,
    MarginBottom,
    BorderTopWidth,
    BorderRightWidth,
    BorderBottomWidth,
    BorderLeftWidth,
    BorderTopLeftRadius,
    BorderTopRightRadius,
    BorderBottomRightRadius,
    BorderBottomLeftRadius,
    BackgroundColor,
    BorderTopColor,
    BorderRightColor,
    BorderBottomColor,
    BorderLeftColor,
    Color,
    Cursor,
    Opacity,
    Display,
    JustifyContent,
    FlexGrow,
    FlexShrink,
    FlexBasis,
    FlexDirection,
    AlignItems,
    OverflowX,
    OverflowY,
    FontSize,
    LetterSpacing,
    LineHeight,
    FontStyle,
    FontWeight,
    FontFamily,
    TextAlign,
    TextTransform,
    WhiteSpace,
    RowGap,
    ColumnGap,
    Drag,
    TabIndex,
    Focus,
    NavUp,
    NavRight,
    NavDown,
    NavLeft,
    BoxSizing,
    ZIndex,
    NumDefinedIds
};

class PropertyDefinition;

// Where a property was declared, for messages.
struct PropertySource {
    String url;
    int line = 0;
};

struct Property {
    Property() = default;
    Property(Variant value_, Unit unit_, int specificity_ = -1)
        : value(std::move(value_)), unit(unit_), specificity(specificity_) {}

    template <typename T> T Get() const { return value.Get<T>(); }

    Variant value;
    Unit unit = Unit::UNKNOWN;
    const PropertyDefinition* definition = nullptr;
    std::shared_ptr<const PropertySource> source;
    int specificity = -1;

    // Two properties are the same when value and unit are; where they came from does not count.
    friend bool operator==(const Property& a, const Property& b) { return a.unit == b.unit && a.value == b.value; }
};

// Properties by id, walked in ascending id order.
using PropertyDictionary = std::map<PropertyId, Property>;

// A set of property ids (for instance, the computed values that changed since the last look).
class PropertyIdSet {
public:
    void Insert(PropertyId id) { bits_.set(static_cast<std::size_t>(id)); }
    void Erase(PropertyId id) { bits_.reset(static_cast<std::size_t>(id)); }
    bool Contains(PropertyId id) const { return bits_.test(static_cast<std::size_t>(id)); }
    bool Empty() const { return bits_.none(); }
    bool Intersects(const PropertyIdSet& o) const { return (bits_ & o.bits_).any(); }
    void Clear() { bits_.reset(); }
    PropertyIdSet& operator|=(const PropertyIdSet& o) {
        bits_ |= o.bits_;
        return *this;
    }

private:
    std::bitset<256> bits_;
};

} // namespace Rml
