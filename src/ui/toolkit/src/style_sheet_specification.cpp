/*
 * Holds the table of style properties, with their names, defaults, inheritance and accepted
 * syntaxes, and turns the text of a declaration into parsed properties. One table, built on first
 * use by Spec(), serves the lookups here. A declaration enters at ParsePropertyDeclaration and
 * goes straight to ParseInto or, for a shorthand, through ParseShorthand, which uses ParseInto on
 * the value's tokens. ParseInto hands over to PropertyDefinition::ParseValue, which tries the
 * parsers the definition names, in order. Definitions refer to parsers by name only, so
 * registering or resetting parsers changes how later values parse without touching the
 * definitions.
 */
#include "ui_toolkit/style_sheet_specification.h"

#include "property_parsers.h"
#include "string_utilities.h"
#include "toolkit_internal.h"

#include <array>

namespace Rml {
namespace {

using Detail::MakeKeywordParameters;
using ParserUse = PropertyDefinition::ParserUse;

// The order of the list matters: a word without an explicit number takes its position counted from
// 0, so in "static, relative, absolute, fixed" absolute is 2. ResolveTextStyle casts such numbers
// to enums, so inserting or reordering words changes what they mean there.
ParserUse Keywords(std::string_view list) {
    return {"keyword", MakeKeywordParameters(list)};
}
// The name is resolved only when a value is parsed, so a definition may name a parser that is not
// registered yet.
ParserUse Parser(const char* name) {
    return {name, {}};
}
// The index must fit the property's own Keywords list, and nothing checks that it does: 0 is auto
// for width but none for max-width.
Property Keyword(int index) {
    return Property(index, Unit::KEYWORD);
}
Property Px(float value) {
    return Property(value, Unit::PX);
}

// Definitions sit behind unique_ptr so that their addresses stay put when the vector grows: parsed
// properties and each default value keep a raw pointer to their definition.
struct Specification {
    std::vector<std::unique_ptr<PropertyDefinition>> properties; // indexed by id
    std::map<String, PropertyId, std::less<>> ids;
    PropertyIdSet inherited;
    std::map<String, std::unique_ptr<PropertyParser>, std::less<>> parsers;

    // Fills the tables together, so a property can be found by id, by name and in the inherited
    // set. Ids may arrive in any order: the vector grows to fit, and slots not filled stay null.
    // Add each property once, because a repeated name keeps its first id while a repeated id
    // replaces the definition.
    void Add(PropertyId id, const char* name, bool inherited_, Property default_value, std::vector<ParserUse> uses) {
        auto index = static_cast<std::size_t>(id);
        if (properties.size() <= index)
            properties.resize(index + 1);
        properties[index] =
            std::make_unique<PropertyDefinition>(id, name, inherited_, std::move(default_value), std::move(uses));
        ids.emplace(name, id);
        if (inherited_)
            inherited.Insert(id);
    }

    // Destroys all parsers, those added through RegisterParser included, and builds the standard
    // set again, so pointers taken from GetParser before the call dangle. The names must match
    // those given to Parser() and Keywords(): ParseValue passes over a name it cannot find, and
    // the property would then reject that syntax.
    void ResetParsers() {
        using Detail::PropertyParserNumber;
        parsers.clear();
        parsers.emplace("number", std::make_unique<PropertyParserNumber>(PropertyParserNumber::Mode::Number));
        parsers.emplace("length", std::make_unique<PropertyParserNumber>(PropertyParserNumber::Mode::Length));
        parsers.emplace("length_percent",
                        std::make_unique<PropertyParserNumber>(PropertyParserNumber::Mode::LengthPercent));
        parsers.emplace("number_length_percent",
                        std::make_unique<PropertyParserNumber>(PropertyParserNumber::Mode::NumberLengthPercent));
        parsers.emplace("keyword", std::make_unique<Detail::PropertyParserKeyword>());
        parsers.emplace("string", std::make_unique<Detail::PropertyParserString>());
        parsers.emplace("color", std::make_unique<PropertyParserColour>());
    }

    // Runs while the static in Spec() is being initialised, so nothing called from here may go
    // through Spec() or the StyleSheetSpecification getters, which would enter that initialisation
    // again. The last argument of each Add lists the parsers in the order they are tried.
    Specification() {
        using enum PropertyId;
        const Colourb black(0, 0, 0, 255);
        const Colourb transparent(0, 0, 0, 0);
        const ParserUse auto_keyword = Keywords("auto");
        const ParserUse length = Parser("length");
        const ParserUse length_percent = Parser("length_percent");
        const ParserUse number = Parser("number");
        const ParserUse colour = Parser("color");
        const ParserUse string = Parser("string");

        Add(Visibility, "visibility", true, Keyword(0), {Keywords("visible, hidden")});
        Add(Position, "position", false, Keyword(0), {Keywords("static, relative, absolute, fixed")});
        // Only the first element spells out std::pair; it fixes the element type of the list, and
        // the bare braces after it convert to that type.
        for (auto [id, name] : {std::pair{Left, "left"}, {Top, "top"}, {Right, "right"}, {Bottom, "bottom"}})
            Add(id, name, false, Keyword(0), {auto_keyword, length_percent});
        Add(Width, "width", false, Keyword(0), {auto_keyword, length_percent});
        Add(Height, "height", false, Keyword(0), {auto_keyword, length_percent});
        Add(MinWidth, "min-width", false, Px(0), {length_percent});
        Add(MinHeight, "min-height", false, Px(0), {length_percent});
        Add(MaxWidth, "max-width", false, Keyword(0), {Keywords("none"), length_percent});
        Add(MaxHeight, "max-height", false, Keyword(0), {Keywords("none"), length_percent});
        for (auto [id, name] : {std::pair{PaddingLeft, "padding-left"},
                                {PaddingTop, "padding-top"},
                                {PaddingRight, "padding-right"},
                                {PaddingBottom, "padding-bottom"}})
            Add(id, name, false, Px(0), {length_percent});
        // Margins accept auto but start at 0 pixels; Keyword(0) would make auto the default.
        for (auto [id, name] : {std::pair{MarginLeft, "margin-left"},
                                {MarginTop, "margin-top"},
                                {MarginRight, "margin-right"},
                                {MarginBottom, "margin-bottom"}})
            Add(id, name, false, Px(0), {auto_keyword, length_percent});
        for (auto [id, name] : {std::pair{BorderTopWidth, "border-top-width"},
                                {BorderRightWidth, "border-right-width"},
                                {BorderBottomWidth, "border-bottom-width"},
                                {BorderLeftWidth, "border-left-width"}})
            Add(id, name, false, Px(0), {length});
        for (auto [id, name] : {std::pair{BorderTopLeftRadius, "border-top-left-radius"},
                                {BorderTopRightRadius, "border-top-right-radius"},
                                {BorderBottomRightRadius, "border-bottom-right-radius"},
                                {BorderBottomLeftRadius, "border-bottom-left-radius"}})
            Add(id, name, false, Px(0), {length_percent});
        Add(BackgroundColor, "background-color", false, Property(transparent, Unit::COLOUR), {colour});
        for (auto [id, name] : {std::pair{BorderTopColor, "border-top-color"},
                                {BorderRightColor, "border-right-color"},
                                {BorderBottomColor, "border-bottom-color"},
                                {BorderLeftColor, "border-left-color"}})
            Add(id, name, false, Property(black, Unit::COLOUR), {colour});
        Add(Color, "color", true, Property(black, Unit::COLOUR), {colour});
        Add(Cursor, "cursor", true, Property(String(), Unit::STRING), {string});
        Add(Opacity, "opacity", false, Property(1.0f, Unit::NUMBER), {number});
        // Index 2 is inline, counting none as 0 and block as 1.
        Add(Display, "display", false, Keyword(2),
            {Keywords(
                "none, block, inline, inline-block, flow-root, flex, inline-flex, table, inline-table, table-row, "
                "table-row-group, table-column, table-column-group, table-cell")});
        Add(JustifyContent, "justify-content", false, Keyword(0),
            {Keywords("flex-start, flex-end, center, space-between, space-around, space-evenly")});
        Add(FlexGrow, "flex-grow", false, Property(0.0f, Unit::NUMBER), {number});
        Add(FlexShrink, "flex-shrink", false, Property(1.0f, Unit::NUMBER), {number});
        Add(FlexBasis, "flex-basis", false, Keyword(0), {auto_keyword, length_percent});
        Add(FlexDirection, "flex-direction", false, Keyword(0), {Keywords("row, row-reverse, column, column-reverse")});
        // Index 4 is stretch, the last word of the list.
        Add(AlignItems, "align-items", false, Keyword(4),
            {Keywords("flex-start, flex-end, center, baseline, stretch")});
        Add(OverflowX, "overflow-x", false, Keyword(0), {Keywords("visible, hidden, auto, scroll")});
        Add(OverflowY, "overflow-y", false, Keyword(0), {Keywords("visible, hidden, auto, scroll")});
        Add(FontSize, "font-size", true, Px(16), {length_percent});
        Add(LetterSpacing, "letter-spacing", true, Keyword(0), {Keywords("normal"), length});
        // The unit matters later: ResolveTextStyle multiplies a number or a percentage by the font
        // size but takes a length as it is.
        Add(LineHeight, "line-height", true, Keyword(0), {Keywords("normal"), Parser("number_length_percent")});
        Add(FontStyle, "font-style", true, Keyword(0), {Keywords("normal, italic")});
        // The keywords carry the weight itself, on the same scale as a plain number, so
        // ResolveFonts can read the value as a float whichever form was written.
        Add(FontWeight, "font-weight", true, Keyword(400), {Keywords("normal=400, bold=700"), number});
        Add(FontFamily, "font-family", true, Property(String(), Unit::STRING), {string});
        Add(TextAlign, "text-align", true, Keyword(0), {Keywords("left, right, center, justify")});
        Add(TextTransform, "text-transform", true, Keyword(0), {Keywords("none, capitalize, uppercase, lowercase")});
        Add(WhiteSpace, "white-space", true, Keyword(0), {Keywords("normal, pre, nowrap, pre-wrap, pre-line")});
        Add(RowGap, "row-gap", false, Px(0), {length_percent});
        Add(ColumnGap, "column-gap", false, Px(0), {length_percent});
        Add(Drag, "drag", false, Keyword(0), {Keywords("none, drag, drag-drop, block, clone")});
        Add(TabIndex, "tab-index", false, Keyword(0), {Keywords("none, auto")});
        Add(Focus, "focus", false, Keyword(1), {Keywords("none, auto")});
        // The keyword parser comes before string, so a word such as auto is tried as a keyword
        // first and other text falls through to string.
        for (auto [id, name] :
             {std::pair{NavUp, "nav-up"}, {NavRight, "nav-right"}, {NavDown, "nav-down"}, {NavLeft, "nav-left"}})
            Add(id, name, false, Keyword(0), {Keywords("none, auto, horizontal, vertical"), string});
        Add(BoxSizing, "box-sizing", false, Keyword(0), {Keywords("content-box, border-box")});
        Add(ZIndex, "z-index", false, Keyword(0), {auto_keyword, number});
        ResetParsers();
    }
};

// Built on the first call; C++ runs that initialisation once even when several threads arrive
// together. Later changes made through the reference take no lock.
Specification& Spec() {
    static Specification specification;
    return specification;
}

// Shorthands: one declaration that sets several properties.
enum class ShorthandKind {
    Box,     // 1 to 4 values: top, right, bottom, left as in CSS (missing sides repeat their opposite)
    Corners, // 1 to 4 values: top-left, top-right, bottom-right, bottom-left
    Pair,    // 1 or 2 values: first, second (the second defaults to the first)
    Border,  // a width and/or a colour, in either order, for all four sides
    Flex,    // grow, shrink and basis, or "none" / "auto"
};

struct Shorthand {
    ShorthandKind kind;
    // Listed in the order ParseShorthand assigns values. Slots left out hold the zero value: gap
    // and overflow fill two, flex fills three, and border fills none because its branch names its
    // eight properties itself.
    std::array<PropertyId, 4> ids;
};

// The result points into a static map, so the caller does not own it and may keep it while the
// program runs. The std::less<> comparator lets a string_view be looked up without building a
// String.
const Shorthand* FindShorthand(std::string_view name) {
    using enum PropertyId;
    static const std::map<String, Shorthand, std::less<>> shorthands{
        {"margin", {ShorthandKind::Box, {MarginTop, MarginRight, MarginBottom, MarginLeft}}},
        {"padding", {ShorthandKind::Box, {PaddingTop, PaddingRight, PaddingBottom, PaddingLeft}}},
        {"border-width", {ShorthandKind::Box, {BorderTopWidth, BorderRightWidth, BorderBottomWidth, BorderLeftWidth}}},
        {"border-color", {ShorthandKind::Box, {BorderTopColor, BorderRightColor, BorderBottomColor, BorderLeftColor}}},
        {"border-radius",
         {ShorthandKind::Corners,
          {BorderTopLeftRadius, BorderTopRightRadius, BorderBottomRightRadius, BorderBottomLeftRadius}}},
        {"border", {ShorthandKind::Border, {}}},
        {"flex", {ShorthandKind::Flex, {FlexGrow, FlexShrink, FlexBasis}}},
        {"gap", {ShorthandKind::Pair, {RowGap, ColumnGap}}},
        {"overflow", {ShorthandKind::Pair, {OverflowX, OverflowY}}},
    };
    auto found = shorthands.find(name);
    return found == shorthands.end() ? nullptr : &found->second;
}

// Writes to `out` only once the value has parsed, so a failed attempt leaves the dictionary as it
// was. The border and flex branches depend on this when they try one token first as one property
// and then as another.
bool ParseInto(PropertyDictionary& out, PropertyId id, const String& text) {
    const PropertyDefinition* definition = StyleSheetSpecification::GetProperty(id);
    Property property;
    if (!definition || !definition->ParseValue(property, text))
        return false;
    out[id] = std::move(property);
    return true;
}

// May return false with some entries already written: a margin whose third value fails to parse
// has set top and right by then. Callers therefore pass a scratch dictionary and drop it on
// failure.
bool ParseShorthand(PropertyDictionary& out, const Shorthand& shorthand, const String& value) {
    using enum PropertyId;
    StringList tokens = Detail::SplitTokens(value);
    switch (shorthand.kind) {
    case ShorthandKind::Box:
    case ShorthandKind::Corners: {
        if (tokens.empty() || tokens.size() > 4)
            return false;
        // Which given value each of the four entries takes, by the number of values given.
        static constexpr std::array<std::array<int, 4>, 4> pick{
            {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 1, 2, 1}, {0, 1, 2, 3}}};
        // The row is the number of values less one. "1px 2px 3px" uses row 2, {0, 1, 2, 1}: top
        // 1px, right 2px, bottom 3px, and left takes value 1 again, 2px. The size check above
        // keeps both indexes in range.
        for (int i = 0; i < 4; ++i)
            if (!ParseInto(out, shorthand.ids[i], tokens[pick[tokens.size() - 1][i]]))
                return false;
        return true;
    }
    case ShorthandKind::Pair:
        if (tokens.empty() || tokens.size() > 2)
            return false;
        // With one token back() is tokens[0] again, so "4px" for gap sets both the row and the
        // column gap to 4px.
        return ParseInto(out, shorthand.ids[0], tokens[0]) && ParseInto(out, shorthand.ids[1], tokens.back());
    case ShorthandKind::Border: {
        if (tokens.empty() || tokens.size() > 2)
            return false;
        // Each flag lets its kind be taken once, so two widths fail: the second may no longer be a
        // width and has to parse as a colour. When only one kind is given, the other four
        // properties stay out of `out`, and the caller's dictionary keeps what it had for them.
        bool have_width = false, have_colour = false;
        for (const String& token : tokens) {
            PropertyDictionary one;
            // The token is parsed once, as the top side, and copied to all four; this holds as
            // long as the four sides are defined with the same parsers.
            if (!have_width && ParseInto(one, BorderTopWidth, token)) {
                for (PropertyId id : {BorderTopWidth, BorderRightWidth, BorderBottomWidth, BorderLeftWidth})
                    out[id] = one[BorderTopWidth];
                have_width = true;
            } else if (!have_colour && ParseInto(one, BorderTopColor, token)) {
                for (PropertyId id : {BorderTopColor, BorderRightColor, BorderBottomColor, BorderLeftColor})
                    out[id] = one[BorderTopColor];
                have_colour = true;
            } else {
                return false;
            }
        }
        return true;
    }
    case ShorthandKind::Flex: {
        // none is not a keyword of any of the three properties, so the general path below would
        // reject it. The result is 1 1 auto for auto and 0 0 auto for none, since index 0 of
        // flex-basis is auto in both cases.
        if (tokens.size() == 1 &&
            (Detail::EqualsIgnoreCase(tokens[0], "none") || Detail::EqualsIgnoreCase(tokens[0], "auto"))) {
            float grow_shrink = Detail::EqualsIgnoreCase(tokens[0], "auto") ? 1.0f : 0.0f;
            out[FlexGrow] = Property(grow_shrink, Unit::NUMBER);
            out[FlexShrink] = Property(grow_shrink, Unit::NUMBER);
            out[FlexBasis] = Keyword(0);
            return true;
        }
        if (tokens.empty() || tokens.size() > 3)
            return false;
        // "<grow> [<shrink>] [<basis>]" or "<basis>" alone; a missing grow or shrink is 1 and a
        // missing basis 0%, as in CSS.
        Property grow(1.0f, Unit::NUMBER), shrink(1.0f, Unit::NUMBER), basis(0.0f, Unit::PERCENT);
        std::size_t next = 0;
        PropertyDictionary one;
        // Whether the first token is a number decides the reading. "2 10px" gives grow 2; 10px is
        // no number, so shrink stays 1 and the token is left for the basis. "10px" alone skips
        // grow and shrink, both staying 1, and becomes the basis.
        if (ParseInto(one, FlexGrow, tokens[0]) && one[FlexGrow].unit == Unit::NUMBER) {
            grow = one[FlexGrow];
            ++next;
            if (next < tokens.size() && ParseInto(one, FlexShrink, tokens[next]) &&
                one[FlexShrink].unit == Unit::NUMBER) {
                shrink = one[FlexShrink];
                ++next;
            }
        }
        if (next < tokens.size()) {
            if (!ParseInto(one, FlexBasis, tokens[next]))
                return false;
            basis = one[FlexBasis];
            ++next;
        }
        // The basis must be the last token, so "10px 2" fails here: 10px is taken as the basis and
        // the 2 is left over.
        if (next != tokens.size())
            return false;
        out[FlexGrow] = grow;
        out[FlexShrink] = shrink;
        out[FlexBasis] = basis;
        return true;
    }
    }
    return false;
}

} // namespace

PropertyDefinition::PropertyDefinition(PropertyId id, String name, bool inherited, Property default_value,
                                       std::vector<ParserUse> parsers)
    : id_(id), name_(std::move(name)), inherited_(inherited), default_value_(std::move(default_value)),
      parsers_(std::move(parsers)) {
    // Ties the default value to this object's address, so a definition has to stay where it was
    // built; a copy or a move would keep pointing at the old one.
    default_value_.definition = this;
}

// The first parser that accepts the text wins, and a name without a registered parser is passed
// over. Parsers are looked up on each call, so a replacement takes effect with the next value. Use
// `property` only when this returns true.
bool PropertyDefinition::ParseValue(Property& property, const String& value) const {
    for (const ParserUse& use : parsers_) {
        PropertyParser* parser = StyleSheetSpecification::GetParser(use.parser_name);
        if (parser && parser->parse_value(property, value, use.parameters)) {
            property.definition = this;
            return true;
        }
    }
    return false;
}

// Matches the name exactly; ParsePropertyDeclaration trims and lower-cases before it asks.
PropertyId StyleSheetSpecification::GetPropertyId(const String& property_name) {
    const auto& ids = Spec().ids;
    auto found = ids.find(property_name);
    return found == ids.end() ? PropertyId::Invalid : found->second;
}

// Unknown ids get a static empty string, so the returned reference stays usable in both cases.
const String& StyleSheetSpecification::GetPropertyName(PropertyId id) {
    static const String none;
    const PropertyDefinition* definition = GetProperty(id);
    return definition ? definition->GetName() : none;
}

// Null both for ids past the table and for slots that were never filled. A negative id turns into
// a huge index in the cast and fails the same test.
const PropertyDefinition* StyleSheetSpecification::GetProperty(PropertyId id) {
    const auto& properties = Spec().properties;
    auto index = static_cast<std::size_t>(id);
    return index < properties.size() ? properties[index].get() : nullptr;
}

const PropertyIdSet& StyleSheetSpecification::GetInheritedProperties() {
    return Spec().inherited;
}

// The table keeps ownership. The pointer dies when a parser is registered under the same name or
// the parsers are reset.
PropertyParser* StyleSheetSpecification::GetParser(const String& parser_name) {
    const auto& parsers = Spec().parsers;
    auto found = parsers.find(parser_name);
    return found == parsers.end() ? nullptr : found->second.get();
}

// Replaces any parser of the same name, the standard ones included, and destroys the old one at
// once. Properties that name it use the new parser from then on, but values parsed earlier are not
// parsed again.
bool StyleSheetSpecification::RegisterParser(const String& parser_name, std::unique_ptr<PropertyParser> parser) {
    if (parser_name.empty() || !parser)
        return false;
    Spec().parsers[parser_name] = std::move(parser);
    return true;
}

bool StyleSheetSpecification::ParsePropertyDeclaration(PropertyDictionary& properties, const String& property_name,
                                                       const String& property_value) {
    String name = Detail::ToLowerAscii(Detail::Trim(property_name));
    // Results are collected here and merged only after everything has parsed, so a shorthand that
    // fails halfway leaves `properties` unchanged. The merge overwrites, so of two declarations
    // for one property the later wins.
    PropertyDictionary parsed;
    if (PropertyId id = GetPropertyId(name); id != PropertyId::Invalid) {
        if (!ParseInto(parsed, id, property_value))
            return false;
    } else if (const Shorthand* shorthand = FindShorthand(name)) {
        if (!ParseShorthand(parsed, *shorthand, property_value))
            return false;
    } else {
        return false;
    }
    for (auto& [id, property] : parsed)
        properties[id] = std::move(property);
    return true;
}

namespace Detail {
void ResetPropertyParsers() {
    Spec().ResetParsers();
}

// Looks the name up as it stands, without the trimming and lower-casing of
// ParsePropertyDeclaration, so pass it in lower case.
std::vector<PropertyId> PropertyIdsOfName(std::string_view name) {
    using enum PropertyId;
    if (PropertyId id = StyleSheetSpecification::GetPropertyId(String(name)); id != Invalid)
        return {id};
    const Shorthand* shorthand = FindShorthand(name);
    if (!shorthand)
        return {};
    // The table holds no ids for border, so its properties are spelled out here and must stay in
    // step with the border branch of ParseShorthand.
    if (shorthand->kind == ShorthandKind::Border)
        return {BorderTopWidth, BorderRightWidth, BorderBottomWidth, BorderLeftWidth,
                BorderTopColor, BorderRightColor, BorderBottomColor, BorderLeftColor};
    std::vector<PropertyId> ids;
    // Drops the array slots that gap, overflow and flex leave unfilled, which counts on Invalid
    // being the zero value.
    for (PropertyId id : shorthand->ids)
        if (id != Invalid)
            ids.push_back(id);
    return ids;
}
} // namespace Detail

} // namespace Rml
