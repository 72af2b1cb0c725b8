/*
 * Checks how style declarations become stored properties, how Variant converts between types, and
 * how the orthographic matrix is laid out. The parsing tests run over tables: a row's name and
 * text go through ParsePropertyDeclaration into a fresh PropertyDictionary, and the entries found
 * there by PropertyId are compared with the expected unit and value. No state passes from one test
 * to the next, and nothing here calls Rml::Initialise before using the specification. ASSERT
 * guards the steps that a later lookup depends on, while EXPECT lets the remaining rows run.
 */
#include "ui_toolkit/core.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using Rml::Colourb;
using Rml::Property;
using Rml::PropertyDictionary;
using Rml::PropertyId;
using Rml::StyleSheetSpecification;
using Rml::Unit;

// Every keyword list, keywords in the order their stored values count.
TEST(PropertyParsing, EveryKeywordListStoresItsKeywordsInOrder) {
    struct List {
        // Properties in one row share one keyword list, so the whole list is tried against each of
        // them.
        std::vector<const char*> properties;
        std::vector<const char*> keywords;
    };
    // The position of a keyword in its row is the expected stored value, so reordering a row
    // changes what is tested. New keywords must go where their stored number puts them.
    const std::vector<List> lists = {
        {{"display"},
         {"none", "block", "inline", "inline-block", "flow-root", "flex", "inline-flex", "table", "inline-table",
          "table-row", "table-row-group", "table-column", "table-column-group", "table-cell"}},
        {{"position"}, {"static", "relative", "absolute", "fixed"}},
        {{"visibility"}, {"visible", "hidden"}},
        {{"overflow-x", "overflow-y"}, {"visible", "hidden", "auto", "scroll"}},
        {{"font-style"}, {"normal", "italic"}},
        {{"text-align"}, {"left", "right", "center", "justify"}},
        {{"text-transform"}, {"none", "capitalize", "uppercase", "lowercase"}},
        {{"drag"}, {"none", "drag", "drag-drop", "block", "clone"}},
        {{"tab-index", "focus"}, {"none", "auto"}},
        {{"nav-up", "nav-right", "nav-down", "nav-left"}, {"none", "auto", "horizontal", "vertical"}},
        {{"align-items"}, {"flex-start", "flex-end", "center", "baseline", "stretch"}},
        {{"justify-content"}, {"flex-start", "flex-end", "center", "space-between", "space-around", "space-evenly"}},
        {{"flex-direction"}, {"row", "row-reverse", "column", "column-reverse"}},
        {{"width", "height", "margin-left", "margin-top", "margin-right", "margin-bottom", "flex-basis"}, {"auto"}},
        {{"box-sizing"}, {"content-box", "border-box"}},
        {{"white-space"}, {"normal", "pre", "nowrap", "pre-wrap", "pre-line"}},
        {{"z-index", "left", "top", "right", "bottom"}, {"auto"}},
    };
    for (const List& list : lists)
        for (const char* name : list.properties)
            for (std::size_t i = 0; i < list.keywords.size(); ++i) {
                PropertyDictionary out;
                // A refused keyword ends the test here, because the lookup by id below needs the
                // entry that a successful parse writes.
                ASSERT_TRUE(StyleSheetSpecification::ParsePropertyDeclaration(out, name, list.keywords[i]))
                    << name << ": " << list.keywords[i];
                const Property& p = out.at(StyleSheetSpecification::GetPropertyId(name));
                EXPECT_EQ(p.unit, Unit::KEYWORD) << name << ": " << list.keywords[i];
                // The stored integer must equal the index: for display, "none" is 0 and
                // "inline-block" is 3. Code that casts the integer to an enum depends on this
                // numbering.
                EXPECT_EQ(p.Get<int>(), static_cast<int>(i)) << name << ": " << list.keywords[i];
            }
}

// One declaration with its expected result. The type held by expected matters as much as its
// number, because Variant equality tells an int from a float: keywords are written as int (700),
// lengths and numbers as float (600.0f).
struct Case {
    const char* name;
    const char* value;
    PropertyId id;
    Unit unit;
    Rml::Variant expected;
};

TEST(PropertyParsing, DeclarationsGiveIdUnitAndValue) {
    using enum PropertyId;
    // Some rows pin less obvious rules. A bare "0" for a length is stored as PX, unit names and
    // keywords ignore case ("4DP", "NORMAL"), and font-weight gives a KEYWORD for "bold" but a
    // NUMBER for "600". The short colour "#ABC" doubles each digit, so AA, BB, CC gives 170, 187,
    // 204 with full alpha.
    const std::vector<Case> cases = {
        {"width", "50%", Width, Unit::PERCENT, 50.0f},
        {"width", "12.5px", Width, Unit::PX, 12.5f},
        {"height", "36dp", Height, Unit::DP, 36.0f},
        {"left", "-3em", Left, Unit::EM, -3.0f},
        {"min-width", "0", MinWidth, Unit::PX, 0.0f},
        {"max-height", "none", MaxHeight, Unit::KEYWORD, 0},
        {"padding-top", "4DP", PaddingTop, Unit::DP, 4.0f},
        {"border-left-width", "2px", BorderLeftWidth, Unit::PX, 2.0f},
        {"border-top-left-radius", "8dp", BorderTopLeftRadius, Unit::DP, 8.0f},
        {"opacity", "0.25", Opacity, Unit::NUMBER, 0.25f},
        {"flex-grow", "2", FlexGrow, Unit::NUMBER, 2.0f},
        {"flex-basis", "30%", FlexBasis, Unit::PERCENT, 30.0f},
        {"font-size", "20dp", FontSize, Unit::DP, 20.0f},
        {"font-weight", "bold", FontWeight, Unit::KEYWORD, 700},
        {"font-weight", "NORMAL", FontWeight, Unit::KEYWORD, 400},
        {"font-weight", "600", FontWeight, Unit::NUMBER, 600.0f},
        {"font-family", "\"Lato Latin\"", FontFamily, Unit::STRING, Rml::String("Lato Latin")},
        {"letter-spacing", "1.5px", LetterSpacing, Unit::PX, 1.5f},
        {"line-height", "1.5", LineHeight, Unit::NUMBER, 1.5f},
        {"line-height", "24px", LineHeight, Unit::PX, 24.0f},
        {"line-height", "normal", LineHeight, Unit::KEYWORD, 0},
        {"cursor", "pointer", Cursor, Unit::STRING, Rml::String("pointer")},
        {"nav-right", "#Element-1048576", NavRight, Unit::STRING, Rml::String("#Element-1048576")},
        {"z-index", "3", ZIndex, Unit::NUMBER, 3.0f},
        {"row-gap", "8px", RowGap, Unit::PX, 8.0f},
        {"color", "#ABC", Color, Unit::COLOUR, Colourb(170, 187, 204, 255)},
        {"background-color", "rgba(1, 2, 3, 128)", BackgroundColor, Unit::COLOUR, Colourb(1, 2, 3, 128)},
        {"border-top-color", "Transparent", BorderTopColor, Unit::COLOUR, Colourb(0, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        PropertyDictionary out;
        ASSERT_TRUE(StyleSheetSpecification::ParsePropertyDeclaration(out, c.name, c.value))
            << c.name << ": " << c.value;
        // A longhand writes exactly one entry. Checking the size first also catches a value stored
        // under an extra id, which the lookup by c.id alone would miss.
        ASSERT_EQ(out.size(), 1u);
        const Property& p = out.at(c.id);
        EXPECT_EQ(p.unit, c.unit) << c.name << ": " << c.value;
        EXPECT_EQ(p.value, c.expected) << c.name << ": " << c.value;
    }
}

TEST(PropertyParsing, ShorthandsExpandToTheirProperties) {
    using enum PropertyId;
    struct Expansion {
        const char* name;
        const char* value;
        // The full set of longhands the shorthand must write; their order in the row has no effect
        // on the test.
        std::vector<std::pair<PropertyId, Property>> expected;
    };
    const Property px1(1.0f, Unit::PX), px2(2.0f, Unit::PX), px3(3.0f, Unit::PX), px4(4.0f, Unit::PX);
    const Property red(Colourb(255, 0, 0), Unit::COLOUR);
    // Box shorthands fill in missing sides: one value goes to all four, two are vertical then
    // horizontal, and with three the left side copies the right, so "1px 2px 3px" gives left 2px.
    // Corners with two values alternate around the box. For flex, "2" sets grow and leaves shrink
    // 1 and basis 0%, while "10px" sets the basis and leaves grow and shrink at 1.
    const std::vector<Expansion> expansions = {
        {"margin", "1px", {{MarginTop, px1}, {MarginRight, px1}, {MarginBottom, px1}, {MarginLeft, px1}}},
        {"margin",
         "1px auto",
         {{MarginTop, px1},
          {MarginRight, Property(0, Unit::KEYWORD)},
          {MarginBottom, px1},
          {MarginLeft, Property(0, Unit::KEYWORD)}}},
        {"padding", "1px 2px 3px", {{PaddingTop, px1}, {PaddingRight, px2}, {PaddingBottom, px3}, {PaddingLeft, px2}}},
        {"border-width",
         "1px 2px 3px 4px",
         {{BorderTopWidth, px1}, {BorderRightWidth, px2}, {BorderBottomWidth, px3}, {BorderLeftWidth, px4}}},
        {"border-color",
         "red",
         {{BorderTopColor, red}, {BorderRightColor, red}, {BorderBottomColor, red}, {BorderLeftColor, red}}},
        {"border-radius",
         "1px 2px",
         {{BorderTopLeftRadius, px1},
          {BorderTopRightRadius, px2},
          {BorderBottomRightRadius, px1},
          {BorderBottomLeftRadius, px2}}},
        {"border",
         "red 2px",
         {{BorderTopWidth, px2},
          {BorderRightWidth, px2},
          {BorderBottomWidth, px2},
          {BorderLeftWidth, px2},
          {BorderTopColor, red},
          {BorderRightColor, red},
          {BorderBottomColor, red},
          {BorderLeftColor, red}}},
        {"flex",
         "2",
         {{FlexGrow, Property(2.0f, Unit::NUMBER)},
          {FlexShrink, Property(1.0f, Unit::NUMBER)},
          {FlexBasis, Property(0.0f, Unit::PERCENT)}}},
        {"flex",
         "1 0 auto",
         {{FlexGrow, Property(1.0f, Unit::NUMBER)},
          {FlexShrink, Property(0.0f, Unit::NUMBER)},
          {FlexBasis, Property(0, Unit::KEYWORD)}}},
        {"flex",
         "none",
         {{FlexGrow, Property(0.0f, Unit::NUMBER)},
          {FlexShrink, Property(0.0f, Unit::NUMBER)},
          {FlexBasis, Property(0, Unit::KEYWORD)}}},
        {"flex",
         "10px",
         {{FlexGrow, Property(1.0f, Unit::NUMBER)},
          {FlexShrink, Property(1.0f, Unit::NUMBER)},
          {FlexBasis, Property(10.0f, Unit::PX)}}},
        {"gap", "4px 8%", {{RowGap, px4}, {ColumnGap, Property(8.0f, Unit::PERCENT)}}},
        {"overflow", "hidden", {{OverflowX, Property(1, Unit::KEYWORD)}, {OverflowY, Property(1, Unit::KEYWORD)}}},
    };
    for (const Expansion& e : expansions) {
        PropertyDictionary out;
        ASSERT_TRUE(StyleSheetSpecification::ParsePropertyDeclaration(out, e.name, e.value))
            << e.name << ": " << e.value;
        // Equal sizes, together with every expected id being found below, mean that the shorthand
        // wrote these longhands and no others.
        EXPECT_EQ(out.size(), e.expected.size()) << e.name << ": " << e.value;
        for (const auto& [id, property] : e.expected) {
            // Presence is asserted before at(), which would throw for a missing id and lose the
            // message naming the row.
            ASSERT_TRUE(out.count(id)) << e.name << ": " << e.value;
            EXPECT_EQ(out.at(id), property) << e.name << ": " << e.value << " id " << static_cast<int>(id);
        }
    }
}

TEST(PropertyParsing, BadValuesAreRefusedAndLeaveNothingBehind) {
    // The rows cover empty text, unknown or missing units, numbers that are not finite or too
    // large, a leading plus, a space before the unit, units the property does not take, unknown
    // keywords, malformed colours, and shorthands with too many or repeated parts.
    const std::vector<std::pair<const char*, const char*>> bad = {
        {"width", ""},
        {"width", "10pt"},
        {"width", "px"},
        {"width", "inf"},
        {"width", "nan"},
        {"width", "1e7px"},
        {"width", "1e400"},
        {"width", "+5px"},
        {"width", "5 px"},
        {"opacity", "50%"},
        {"opacity", "2px"},
        {"border-top-width", "5%"},
        {"display", "grid"},
        {"position", "sticky"},
        {"color", "pink"},
        {"color", "#abcde"},
        {"color", "#abcdeg"},
        {"color", "rgb(1, 2)"},
        {"color", "rgb(1,2,3,4)"},
        {"margin", "1px 2px 3px 4px 5px"},
        {"margin", "1px bogus"},
        {"border", "1px 2px"},
        {"flex", "1 2 3 4"},
        {"gap", ""},
        {"no-such-property", "1px"},
    };
    for (const auto& [name, value] : bad) {
        PropertyDictionary out;
        // The dictionary starts with one unrelated entry so that a partial write shows up in the
        // size. For "1px bogus", a parser that stored the first margin before reading the second
        // value would leave more than one entry.
        out[PropertyId::Top] = Property(7.0f, Unit::PX);
        EXPECT_FALSE(StyleSheetSpecification::ParsePropertyDeclaration(out, name, value)) << name << ": " << value;
        EXPECT_EQ(out.size(), 1u) << name << ": " << value;
    }
}

TEST(PropertyParsing, PropertyIdsFitEightBitsAndNameRoundTrips) {
    // Growing the enum past what one byte holds stops the build here rather than failing at run
    // time.
    static_assert(sizeof(PropertyId) == 1);
    // Walks the ids from 1 up to, but not including, NumDefinedIds. An id added to the enum
    // without a definition fails the null check, which has to come before GetName is called on it.
    for (int i = 1; i < static_cast<int>(PropertyId::NumDefinedIds); ++i) {
        auto id = static_cast<PropertyId>(i);
        const Rml::PropertyDefinition* definition = StyleSheetSpecification::GetProperty(id);
        ASSERT_NE(definition, nullptr) << i;
        EXPECT_EQ(StyleSheetSpecification::GetPropertyId(definition->GetName()), id);
    }
    // A shorthand parses as a declaration but has no id of its own, so looking up its name gives
    // Invalid.
    EXPECT_EQ(StyleSheetSpecification::GetPropertyId("margin"), PropertyId::Invalid);
    // These units are pinned to separate bits, 1 << 4 to 1 << 7, so they can be combined in a mask
    // without overlapping.
    EXPECT_EQ(static_cast<int>(Unit::NUMBER), 16);
    EXPECT_EQ(static_cast<int>(Unit::PERCENT), 32);
    EXPECT_EQ(static_cast<int>(Unit::PX), 64);
    EXPECT_EQ(static_cast<int>(Unit::DP), 128);
}

TEST(Variant, ConvertsBetweenNumbersAndTextsAndRefusesWhatDoesNotFit) {
    // Conversion to int drops the fraction towards zero, so -3.9 becomes -3 and not -4.
    EXPECT_EQ(Rml::Variant(3.9f).Get<int>(), 3);
    EXPECT_EQ(Rml::Variant(-3.9).Get<int>(), -3);
    EXPECT_EQ(Rml::Variant(Rml::String("42")).Get<int>(), 42);
    EXPECT_EQ(Rml::Variant(Rml::String("4.5")).Get<float>(), 4.5f);
    // The argument to Get is the fallback returned when the held value cannot be converted; here
    // "x" is not a number, so -1 comes back.
    EXPECT_EQ(Rml::Variant(Rml::String("x")).Get<int>(-1), -1);
    // The range must be checked before casting, since converting an out-of-range or NaN double to
    // int is undefined behaviour in C++.
    EXPECT_EQ(Rml::Variant(1e20).Get<int>(-1), -1);
    EXPECT_EQ(Rml::Variant(std::numeric_limits<double>::quiet_NaN()).Get<int>(-1), -1);
    // 2 to the power of 40 has its low 32 bits all zero, so a plain narrowing cast would give 0
    // instead of the fallback.
    EXPECT_EQ(Rml::Variant(std::int64_t{1} << 40).Get<int>(-1), -1);
    EXPECT_EQ(Rml::Variant(true).Get<Rml::String>(), "true");
    EXPECT_EQ(Rml::Variant(7).Get<Rml::String>(), "7");
    EXPECT_EQ(Rml::Variant(Colourb(1, 2, 3, 4)).Get<Colourb>(), Colourb(1, 2, 3, 4));
    EXPECT_EQ(Rml::Variant(5).Get<Colourb>(Colourb(9, 9, 9)), Colourb(9, 9, 9));
    EXPECT_EQ(Rml::Variant().Get<int>(11), 11);
    // Equality compares the held type as well as the number, which is why the tables above must
    // spell 0 and 0.0f with care.
    EXPECT_FALSE(Rml::Variant(1) == Rml::Variant(1.0f));
}

TEST(Matrix, OrthographicProjectionMapsTheFrameToClipSpace) {
    // The bottom is 1080 and the top is 0, so y grows downwards in the frame while clip space y
    // grows upwards. The y scale is therefore negative: -2/1080.
    Rml::Matrix4f m = Rml::Matrix4f::ProjectOrtho(0, 1920, 1080, 0, -10000, 10000);
    // Transforms a point with z = 0 and w = 1, so the z column drops out and column 3 is added as
    // the translation.
    auto apply = [&](float x, float y) {
        return std::pair{m(0, 0) * x + m(0, 1) * y + m(0, 3), m(1, 0) * x + m(1, 1) * y + m(1, 3)};
    };
    EXPECT_EQ(apply(0, 0), (std::pair{-1.0f, 1.0f}));
    // Traced for the far corner: 1920 * 2/1920 - 1 = 1 and 1080 * -2/1080 + 1 = -1.
    EXPECT_EQ(apply(1920, 1080), (std::pair{1.0f, -1.0f}));
    // Column-major storage: the translation sits in elements 12 to 14.
    EXPECT_FLOAT_EQ(m.data()[12], -1.0f);
    EXPECT_FLOAT_EQ(m.data()[13], 1.0f);
    EXPECT_EQ(m * Rml::Matrix4f::Identity(), m);
}

} // namespace
