/*
 * Checks colour parsing twice: first the parser object on its own, then the same rules working
 * inside the running toolkit. The table test sends each text through a helper that turns success
 * or failure into an optional colour, so accepted and refused inputs share one comparison. The
 * second test depends on its order: it records the toolkit's own behaviour, installs the parser,
 * repeats the checks on the same document, and shuts down last to see the old behaviour return.
 */
#include "plixoui/color_parser.h"

#include "ui_toolkit/core.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using Rml::Colourb;

std::optional<Colourb> parse(const plixoui::PropertyParserColorHack& parser, const char* text) {
    // Starts with a unit that a successful parse must replace, so the unit alone shows whether the
    // parser wrote to the property.
    Rml::Property property(Rml::String("unchanged"), Rml::Unit::STRING);
    if (!parser.parse_value(property, text, {})) {
        EXPECT_EQ(property.unit, Rml::Unit::STRING) << text << ": a failed parse must leave the property alone";
        return std::nullopt;
    }
    EXPECT_EQ(property.unit, Rml::Unit::COLOUR) << text;
    return property.Get<Colourb>();
}

TEST(ColorParser, ParsesHexRgbAndKeywordsWithFractionalAlpha) {
    plixoui::PropertyParserColorHack parser;
    // Alpha is a fraction of 255 cut down to a whole number: 0.5 gives 127.5, stored as 127.
    // Values above 1 clamp, so 128 means opaque here. Short hex doubles each digit: A becomes AA,
    // which is 170.
    const std::vector<std::pair<const char*, std::optional<Colourb>>> cases = {
        {"rgba(255, 0, 0, 0.5)", Colourb(255, 0, 0, 127)},
        {"rgba(255, 0, 0, 50%)", Colourb(255, 0, 0, 127)},
        {"rgba(255, 0, 0, 1)", Colourb(255, 0, 0, 255)},
        {"rgba(255, 0, 0, 128)", Colourb(255, 0, 0, 255)},
        {"rgb(10%, 20%, 100%)", Colourb(25, 51, 255, 255)},
        {"rgb(1, 2, 3)", Colourb(1, 2, 3, 255)},
        {"rgb(300, -5, 7)", Colourb(255, 0, 7, 255)},
        {"rgb(1, 2)", std::nullopt},
        {"rgba(1, 2, 3)", std::nullopt},
        {"rgb(1, 2, 3, 4)", std::nullopt},
        {"rgb 1, 2, 3", std::nullopt},
        {"#ABC", Colourb(170, 187, 204, 255)},
        {"#abcd", Colourb(170, 187, 204, 221)},
        {"#102030", Colourb(16, 32, 48, 255)},
        {"#10203040", Colourb(16, 32, 48, 64)},
        {"#abcde", std::nullopt},
        {"#abcdeg", std::nullopt},
        {"#", std::nullopt},
        {"WhiteSmoke", Colourb(245, 245, 245, 255)},
        {"Transparent", Colourb(0, 0, 0, 0)},
        {"grey", Colourb(128, 128, 128, 255)},
        {"pink", std::nullopt},
        {"", std::nullopt},
        // Single-precision percentages and double-precision fractions, truncated.
        {"rgba(0, 0, 0, 0.1)", Colourb(0, 0, 0, 25)},
        {"rgba(0, 0, 0, 0.7)", Colourb(0, 0, 0, 178)},
        {"rgba(0, 0, 0, 0.2)", Colourb(0, 0, 0, 51)},
        {"rgba(0, 0, 0, 33.3%)", Colourb(0, 0, 0, 84)},
        {"rgb(99.9%, 0.5%, 40%)", Colourb(254, 1, 102, 255)},
        {"rgba(12.9, 7, 0, .25)", Colourb(12, 7, 0, 63)},
        // Items too large or not numbers clamp instead of overflowing.
        {"rgb(99999999999999999999999, 0, 0)", Colourb(255, 0, 0, 255)},
        {"rgba(0, 0, 0, 1e999)", Colourb(0, 0, 0, 255)},
        {"rgba(0, 0, 0, nan)", Colourb(0, 0, 0, 0)},
        {"rgb(1e999%, -1e999%, x)", Colourb(255, 0, 0, 255)},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(parse(parser, text), expected) << text;
}

TEST(ColorParser, InstalledParserServesPropertiesDefinedBeforeIt) {
    ASSERT_TRUE(Rml::Initialise());
    Rml::ElementDocument document;
    // Before installation the toolkit's own rules apply: alpha counts to 255, no whitesmoke.
    ASSERT_TRUE(document.SetProperty("background-color", "rgba(255, 0, 0, 128)"));
    EXPECT_EQ(document.GetProperty<Colourb>(Rml::PropertyId::BackgroundColor), Colourb(255, 0, 0, 128));
    EXPECT_FALSE(document.SetProperty("color", "whitesmoke"));

    // Must come after Initialise and the checks above, since the point is that properties already
    // defined pick up the new rules.
    plixoui::install_color_parser();
    ASSERT_TRUE(document.SetProperty("background-color", "rgba(255, 0, 0, 0.5)"));
    EXPECT_EQ(document.GetProperty<Colourb>(Rml::PropertyId::BackgroundColor), Colourb(255, 0, 0, 127));
    // A shorthand reaches the parser too: the colour is read back from one of the four sides it
    // sets.
    ASSERT_TRUE(document.SetProperty("border", "2px WhiteSmoke"));
    EXPECT_EQ(document.GetProperty<Colourb>(Rml::PropertyId::BorderLeftColor), Colourb(245, 245, 245, 255));

    Rml::StreamMemory sheet(Rml::String("body { color: rgba(0, 0, 255, 25%); }"));
    document.SetStyleSheetContainer(Rml::Factory::InstanceStyleSheetStream(&sheet));
    // Clears any colour set on the element itself, which would win over the sheet's rule. The
    // sheet's 25% alpha is 63.75, cut to 63.
    document.RemoveProperty("color");
    EXPECT_EQ(document.GetProperty<Colourb>(Rml::PropertyId::Color), Colourb(0, 0, 255, 63));

    // Shutdown puts the toolkit's own parser back; the next start-up installs ours again.
    Rml::Shutdown();
    EXPECT_FALSE(document.SetProperty("color", "whitesmoke"));
}

} // namespace
