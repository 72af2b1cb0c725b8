/*
 * Checks which glyphs text is drawn with and where they land, by laying out small documents and
 * reading the placed glyphs back from the element boxes. Line widths are compared with a separate
 * calculation made directly from FreeType, so the toolkit is not measured against itself. The
 * TextTest fixture supplies the context, document and recording renderer, and skips its tests when
 * the fonts are absent. Other tests ask the font engine for faces, decode UTF-8 without a fixture,
 * or open a font file directly. After a change to a document, Update has to run before its glyphs
 * are read.
 */
#include "layout_fixture.h"
#include "text_shaping.h"
#include "ui_toolkit/element_text.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <map>

namespace {

using Rml::Detail::ElementAccess;
using ui_toolkit_test::BoxRect;
using ui_toolkit_test::LayoutTest;

// Adds glyph access to the layout fixture and makes its tests depend on the full set of fonts,
// since they name faces by index and compare exact widths.
class TextTest : public LayoutTest {
protected:
    void SetUp() override {
        // The base set-up runs first because fonts_loaded is read straight after it. A skip raised
        // in SetUp keeps the test body from running.
        LayoutTest::SetUp();
        if (fonts_loaded != 9)
            GTEST_SKIP() << "the program's fonts are not in this build";
    }

    // The glyphs of the element's first text child.
    const std::vector<Rml::Detail::PlacedGlyph>& Glyphs(const char* id) {
        // The element's first child must be the text itself; with a tag in front, as in a
        // paragraph starting with a span, this would read the box of the wrong element.
        return ElementAccess::Box(*Find(id)->GetChild(0)).glyphs;
    }

    // Line widths: from each line's first glyph to the end of its last glyph's advance.
    std::vector<float> LineWidths(const char* id) {
        // Glyphs of one line share exactly the same y, so a float works as the key. The map is
        // sorted, so the widths come out from the top line down.
        std::map<float, std::pair<float, float>> lines; // baseline -> first x, end x
        for (const auto& glyph : Glyphs(id)) {
            // try_emplace only starts an entry for the first glyph of a line and leaves an
            // existing one alone; the min and max below then widen it.
            auto [slot, inserted] = lines.try_emplace(glyph.position.y, glyph.position.x, 0.0f);
            slot->second.first = std::min(slot->second.first, glyph.position.x);
            // The end is the last glyph's own advance, so letter spacing added after that glyph is
            // not part of the width.
            slot->second.second = std::max(slot->second.second, glyph.position.x + glyph.glyph->advance);
        }
        std::vector<float> widths;
        for (const auto& [baseline, extent] : lines)
            widths.push_back(extent.second - extent.first);
        return widths;
    }
};

// The same paragraph wrapped greedily at spaces from FreeType's own advances and kerning pairs.
std::vector<float> FreeTypeLines(const std::string& path, int pixel_size, const std::string& text, float width) {
    FT_Library library;
    FT_Init_FreeType(&library);
    FT_Face face;
    FT_New_Face(library, path.c_str(), 0, &face);
    // A width of 0 tells FreeType to use the same size as the height.
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixel_size));
    auto advance = [&](FT_UInt index) {
        FT_Load_Glyph(face, index, FT_LOAD_DEFAULT);
        // FreeType gives advances in 26.6 fixed point, 64 units to a pixel, so 640 means 10
        // pixels.
        return static_cast<float>(face->glyph->advance.x) / 64.0f;
    };
    auto word_width = [&](const std::string& word) {
        float total = 0.0f;
        FT_UInt previous = 0;
        for (char c : word) {
            // Each byte is looked up as one character, so the text must be ASCII. The cast keeps a
            // byte above 127 from turning into a negative code.
            FT_UInt index = FT_Get_Char_Index(face, static_cast<unsigned char>(c));
            // Index 0 stands for no previous glyph, so the first letter of a word gets no kerning.
            if (previous) {
                FT_Vector kerning{};
                FT_Get_Kerning(face, previous, index, FT_KERNING_DEFAULT, &kerning);
                total += static_cast<float>(kerning.x) / 64.0f;
            }
            total += advance(index);
            previous = index;
        }
        return total;
    };
    // The space is added as a bare advance, with no kerning against the letters on either side.
    float space = advance(FT_Get_Char_Index(face, ' '));
    std::vector<float> lines;
    // A negative width marks that no word has been placed yet, which 0 could not do since it is a
    // possible width.
    float line = -1.0f;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos)
            end = text.size();
        // Words are split at each single space, so two spaces in a row would count as an empty
        // word with another space before it. The test text has none.
        float word = word_width(text.substr(start, end - start));
        if (line < 0.0f) {
            line = word;
        } else if (line + space + word > width + 0.01f) {
            // The space at the break belongs to neither line. With a width of 300, a line of 200,
            // a space of 5 and a word of 96 make 301 and wrap; a word of 95 makes 300 and stays.
            // The 0.01 slack absorbs float rounding.
            lines.push_back(line);
            line = word;
        } else {
            line += space + word;
        }
        start = end + 1;
    }
    // The loop stores a line only when the next word overflows it, so the last one is added here.
    lines.push_back(line);
    // The face goes before the library, because FT_Done_FreeType also destroys the faces still
    // open in it and would leave this handle dangling.
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return lines;
}

TEST_F(TextTest, WrappedLineWidthsAreSumsOfFreeTypeAdvancesAndKerning) {
    // Starts with pairs such as "AV", "To" and "Ta", which kerning usually pulls together, so a
    // layout that ignored kerning would differ in width.
    const std::string text = "AVAWAY To Tay: a paragraph of Lato wraps at spaces, kerning its pairs as the face's "
                             "table says, and every line ends before the box does.";
    for (int size : {16, 28}) {
        SCOPED_TRACE(size);
        ASSERT_NE(Load("<body><p id=\"p\" style=\"width:300px; font-size:" + std::to_string(size) + "px\">" + text +
                       "</p></body>"),
                  nullptr);
        std::vector<float> expected =
            FreeTypeLines((ui_toolkit_testing::AssetsFolder() / "LatoLatin-Regular.ttf").string(), size, text, 300.0f);
        std::vector<float> actual = LineWidths("p");
        // The counts must match before the loop indexes both lists, and more than one line is
        // required so that wrapping is really exercised.
        ASSERT_EQ(actual.size(), expected.size());
        ASSERT_GT(actual.size(), 1u);
        for (std::size_t i = 0; i < actual.size(); ++i) {
            EXPECT_NEAR(actual[i], expected[i], 0.01f) << "line " << i;
            EXPECT_LE(actual[i], 300.0f);
        }
        context->UnloadDocument(document);
    }
}

TEST_F(TextTest, AGlyphMissingFromLatoIsDrawnFromTheFallbackFace) {
    ASSERT_NE(Load("<body><p id=\"p\">Snow &#x2603;!</p></body>"), nullptr);
    const auto& glyphs = Glyphs("p");
    // Four letters, the snowman and the exclamation mark make six: the space places no glyph,
    // which puts the snowman at index 4.
    ASSERT_EQ(glyphs.size(), 6u);
    EXPECT_EQ(glyphs[0].face->FaceIndex(), 0); // Lato
    EXPECT_EQ(glyphs[4].face->FaceIndex(), 7); // the emoji face, loaded as the fallback
    // Index 0 is a font's missing-glyph entry, so a fallback face that lacked the character would
    // fail here.
    EXPECT_NE(glyphs[4].glyph->index, 0u);
    EXPECT_EQ(glyphs[5].face->FaceIndex(), 0);
}

TEST_F(TextTest, TheGlyphFontCoversEveryKeyButtonAxisAndHelpCharacter) {
    std::vector<char32_t> characters;
    for (char32_t c = 0xFF21; c <= 0xFF3A; ++c) // letter keys
        characters.push_back(c);
    for (char32_t c = 0xFF10; c <= 0xFF19; ++c) // digit keys
        characters.push_back(c);
    for (char32_t c = 0x2460; c <= 0x246B; ++c) // F1 to F12
        characters.push_back(c);
    for (char32_t c = 0x2429; c <= 0x243A; ++c) // shift, return, escape ... space, and the help's U+2424
        if (c != 0x242A)                        // not a key's glyph
            characters.push_back(c);
    for (char32_t c : std::initializer_list<char32_t>{
             0x2424, 0x23F4, 0x23F5, 0x23F6, 0x23F7, 0x21A7, 0x21A6, 0x21A4, 0x21A5, 0x21FA, 0x21F9, 0x21FB, 0x21BA,
             0x21BB, 0x2198, 0x2199, 0x219F, 0x21A1, 0x219E, 0x21A0, 0x21E7, 0x21C0, 0x21BC, 0x21C2, 0x21BE, 0x21C1,
             0x21BD, 0x21C3, 0x21BF, 0x2196, 0x21DC, 0x2197, 0x21DD, 0x21CE, 0xFF26, 'L',    'R'})
        characters.push_back(c);
    FT_Library library;
    // The file is opened with FreeType directly, so the engine's fallback face cannot hide a
    // character that this font lacks.
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    FT_Face face;
    ASSERT_EQ(
        FT_New_Face(library, (ui_toolkit_testing::AssetsFolder() / "promptfont/promptfont.ttf").string().c_str(), 0, &face), 0);
    EXPECT_STREQ(face->family_name, "promptfont");
    for (char32_t c : characters) {
        FT_UInt index = FT_Get_Char_Index(face, c);
        EXPECT_NE(index, 0u) << std::hex << static_cast<unsigned>(c);
        // FT_LOAD_NO_SCALE loads the outline in font units, so no pixel size has to be set first.
        ASSERT_EQ(FT_Load_Glyph(face, index, FT_LOAD_NO_SCALE), 0);
        // A character can be mapped to a glyph with an empty outline, which would draw nothing, so
        // points are required as well as an index.
        EXPECT_GT(face->glyph->outline.n_points, 0) << std::hex << static_cast<unsigned>(c);
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}

TEST_F(TextTest, FacesAreChosenByFamilyStyleAndNearestWeight) {
    // A family list, style and weight with the end of the path of the face they must select. Names
    // match without regard to case, unknown names are passed over, and an empty or wholly unknown
    // list falls back to Lato. Weight 600 picks the bold file because 700 is nearer than 400.
    struct Case {
        const char* family;
        bool italic;
        int weight;
        const char* file;
    } cases[] = {
        {"Lato", false, 400, "LatoLatin-Regular.ttf"},       {"lato", false, 600, "LatoLatin-Bold.ttf"},
        {"Lato", true, 700, "LatoLatin-BoldItalic.ttf"},     {"Lato", true, 300, "LatoLatin-Italic.ttf"},
        {"Comic Neue", false, 700, "ChiaroBold.otf"},        {"'Comic Neue', Lato", false, 400, "ChiaroNormal.otf"},
        {"Nothing, Lato", false, 900, "LatoLatin-Bold.ttf"}, {"", false, 400, "LatoLatin-Regular.ttf"},
        {"Unknown", true, 400, "LatoLatin-Italic.ttf"},      {"promptfont", false, 400, "promptfont.ttf"},
    };
    auto& engine = Rml::Detail::GetFontEngine();
    for (const Case& c : cases) {
        int face = engine.ChooseFace(c.family, c.italic, c.weight);
        // A negative result must stop the test here, since the cast below would turn it into a
        // huge index.
        ASSERT_GE(face, 0) << c.family;
        EXPECT_TRUE(engine.Faces()[static_cast<std::size_t>(face)].path.ends_with(c.file))
            << c.family << " " << c.weight << " chose " << engine.Faces()[static_cast<std::size_t>(face)].path;
    }
}

// White space between inline elements is one space of the line; on its own between blocks or
// among flex items it takes no room.
TEST_F(TextTest, WhiteSpaceBetweenTagsSeparatesInlineTextAndElsewhereTakesNoRoom) {
    // The line breaks, the indentation and the blank line inside this raw string are part of the
    // test, so reformatting it changes what is checked.
    Load(R"(<rml><body style="font-family: Lato; font-size: 20px;">
<div id="first"><span id="a">ab</span> <span id="b">cd</span><span id="c">ef</span></div>
<div id="spaced" style="white-space: pre;"><span id="p">ab</span>   <span id="q">cd</span></div>
<div style="height: 10px;"></div>
    
<div id="block" style="height: 10px;"></div>
<div style="display: flex; column-gap: 5px;">
    <div id="f1" style="width: 20px; height: 5px;"></div>
    <div id="f2" style="width: 20px; height: 5px;"></div>
</div>
</body></rml>)");
    ASSERT_NE(document, nullptr);
    const BoxRect a = Box("a"), b = Box("b"), c = Box("c");
    // The gap between the spans is measured once and reused below as the width of a single space.
    const float space = b.x - (a.x + a.width);
    EXPECT_GT(space, 3.0f) << "the space between the spans";
    EXPECT_LT(space, 8.0f);
    EXPECT_NEAR(c.x, b.x + b.width, 0.01f) << "no space where the markup has none";
    EXPECT_NEAR(Box("q").x - (Box("p").x + Box("p").width), 3.0f * space, 0.01f) << "pre keeps all three";

    // Both rows hold one line of text, so the distance between their tops is the height of a line.
    const float line = Box("spaced").y - Box("first").y;
    EXPECT_GT(line, 15.0f);
    // Two text lines and the 10px block lie above "block". With a line of 24 that is 48 + 10 = 58
    // below the first row; white space given a line of its own would push it further down.
    EXPECT_NEAR(Box("block").y, Box("first").y + 2.0f * line + 10.0f, 0.01f) << "blank lines between blocks take no room";
    EXPECT_NEAR(Box("f1").y, Box("block").y + 10.0f, 0.01f);
    EXPECT_NEAR(Box("f1").x, 0.0f, 0.01f);
    // The first item's 20px and one 5px gap make 25. If the white space counted as an item, a
    // second gap would be added.
    EXPECT_NEAR(Box("f2").x, 25.0f, 0.01f) << "white space is no flex item";
}

TEST_F(TextTest, WrappingSpacingAlignmentAndTransformsShapeTheLines) {
    ASSERT_NE(Load(R"(<body style="font-size:20px">
        <p id="plain" style="width:100px">one two three four</p>
        <p id="nowrap" style="width:100px; white-space:nowrap">one two three four</p>
        <p id="br">one<br/>two</p>
        <p id="spaced" style="letter-spacing:3px">abc</p>
        <p id="tight">abc</p>
        <p id="centre" style="width:400px; text-align:center">abc</p>
        <p id="right" style="width:400px; text-align:right">abc</p>
        <p id="upper" style="text-transform:uppercase">abc</p>
        <p id="capital" style="text-transform:capitalize">abc def</p>
        <p id="collapse">a    b</p>
        </body>)"),
              nullptr);
    EXPECT_GT(LineWidths("plain").size(), 1u);
    EXPECT_EQ(LineWidths("nowrap").size(), 1u);
    // The text runs past its 100px box, which shows that the single line comes from nowrap and not
    // from the words fitting.
    EXPECT_GT(LineWidths("nowrap")[0], 100.0f);
    // <br/> ends a line: "two" starts a second text run below the first.
    Rml::Element* br = Find("br");
    // The children are the first text, the br element and the second text, so the texts are at 0
    // and 2.
    ASSERT_EQ(br->GetNumChildren(), 3);
    EXPECT_GT(br->GetChild(2)->GetAbsoluteTop(), br->GetChild(0)->GetAbsoluteTop());
    EXPECT_FLOAT_EQ(br->GetChild(2)->GetAbsoluteLeft(), br->GetChild(0)->GetAbsoluteLeft());
    EXPECT_NEAR(LineWidths("spaced")[0], LineWidths("tight")[0] + 2 * 3.0f,
                0.01f); // spacing after each of the first two
    // The width of the plain "abc" serves for the centred and right-aligned copies, which use the
    // same font and size. At a width of 30, the centred text would start at 185 and the
    // right-aligned one at 370.
    float width = LineWidths("tight")[0];
    // Glyph positions are relative to the text element, so its absolute left is added to get a
    // position on the page.
    EXPECT_NEAR(Glyphs("centre")[0].position.x + Find("centre")->GetChild(0)->GetAbsoluteLeft(),
                (400.0f - width) / 2.0f, 0.01f);
    EXPECT_NEAR(Find("right")->GetChild(0)->GetAbsoluteLeft() + Glyphs("right")[0].position.x, 400.0f - width, 0.01f);
    auto index = [&](const char* id, std::size_t i) { return Glyphs(id)[i].glyph->index; };
    // Glyph indices belong to one face, so the comparison uses face 0, the Lato face, at the 20px
    // set on the body.
    auto index_of = [&](char32_t c) { return Rml::Detail::GetFontEngine().GetFaceSize(0, 20)->Glyph(c).index; };
    EXPECT_EQ(index("upper", 0), index_of(U'A'));
    EXPECT_EQ(index("upper", 2), index_of(U'C'));
    EXPECT_EQ(index("capital", 0), index_of(U'A'));
    EXPECT_EQ(index("capital", 1), index_of(U'b'));
    // Spaces place no glyph, so index 3 is the "d" of "def", the first letter of the second word.
    EXPECT_EQ(index("capital", 3), index_of(U'D'));
    // Runs of spaces collapse into one.
    ASSERT_EQ(Glyphs("collapse").size(), 2u);
    // No glyph stands for the collapsed space, so its advance can only be seen as the extra
    // distance between "a" and "b".
    float space = Rml::Detail::GetFontEngine().GetFaceSize(0, 20)->Glyph(U' ').advance;
    EXPECT_NEAR(Glyphs("collapse")[1].position.x - Glyphs("collapse")[0].position.x,
                Glyphs("collapse")[0].glyph->advance + space, 0.01f);
}

// A fractional letter spacing would pile up along a word until one glyph, put on its pixel,
// lands a pixel further than the others ("thumbna il"): every glyph steps by whole pixels, its
// advance, its kerning and the spacing rounded to a pixel.
TEST_F(TextTest, TheGlyphsOfASpacedWordStepByWholePixels) {
    ASSERT_NE(Load(R"(<body style="font-size:9px"><p id="p" style="letter-spacing:1.4px">thumbnail</p></body>)"),
              nullptr);
    const auto& glyphs = Glyphs("p");
    ASSERT_EQ(glyphs.size(), 9u);
    for (std::size_t i = 1; i < glyphs.size(); ++i) {
        // Nine letters give eight steps. Unrounded, the spacing would add 8 * 1.4 = 11.2 pixels
        // over the word; rounded, it adds 8.
        const float step = glyphs[i].position.x - glyphs[i - 1].position.x;
        const float kerning = glyphs[i].face->Kerning(glyphs[i - 1].glyph->index, glyphs[i].glyph->index);
        // With the previous glyph's advance and the pair's kerning taken away, only the spacing is
        // left: 1.4 rounded to 1.
        EXPECT_FLOAT_EQ(step - glyphs[i - 1].glyph->advance - kerning, 1.0f) << "glyph " << i;
        EXPECT_FLOAT_EQ(step, std::round(step)) << "glyph " << i;
    }
}

TEST(Utf8, BadBytesReadAsReplacementCharacters) {
    struct Case {
        const char* bytes;
        std::u32string characters;
    } cases[] = {
        {"abc", U"abc"},
        {"\xC3\xA9t\xC3\xA9", U"\u00E9t\u00E9"},
        {"\xE2\x98\x83", U"\u2603"},
        {"\xF0\x9F\x98\x80", U"\U0001F600"},
        {"a\xFF"
         "b",
         U"a\uFFFDb"},
        {"\xC0\xAF", U"\uFFFD\uFFFD"},                     // overlong
        {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},           // a surrogate
        {"\xE2\x98", U"\uFFFD\uFFFD"},                     // cut short
        {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"}, // past U+10FFFF
    };
    // Each byte that cannot be decoded gives its own U+FFFD, so a sequence cut short after two
    // bytes yields two and a three-byte surrogate yields three. Good bytes around a bad one are
    // kept, as in "a\xFF" followed by "b".
    for (const Case& c : cases)
        EXPECT_EQ(Rml::Detail::DecodeUtf8(c.bytes), c.characters) << c.bytes;
}

TEST_F(TextTest, TextSetWithBadBytesIsLaidOutWithReplacementCharacters) {
    ASSERT_NE(Load("<body><p id=\"p\">x</p></body>"), nullptr);
    // The literal is split because a hex escape takes in every hex digit after it, and "b" would
    // be read as part of \xFE.
    static_cast<Rml::ElementText*>(Find("p")->GetChild(0))
        ->SetText("a\xFF\xFE"
                  "b");
    context->Update();
    ASSERT_EQ(Glyphs("p").size(), 4u);
    // Both bad bytes share one cached glyph object, so comparing the pointers is enough to show
    // they are the same character.
    EXPECT_EQ(Glyphs("p")[1].glyph, Glyphs("p")[2].glyph);
    EXPECT_NE(Glyphs("p")[1].glyph->index, 0u); // U+FFFD, from Lato or the fallback
    EXPECT_NE(Glyphs("p")[1].glyph, Glyphs("p")[0].glyph);
}

TEST_F(TextTest, GlyphAtlasesAreReleasedWhenUnusedAndAtShutdown) {
    // The markup has no white space between the paragraphs, so child 0 is the 40px one removed
    // below.
    ASSERT_NE(Load("<body><p style=\"font-size:40px\">Atlas</p><p style=\"font-size:12px\">kept</p></body>"), nullptr);
    context->Render();
    std::size_t generated = render.textures.size();
    // The two font sizes need at least one texture each, and these exist only once the text has
    // been rendered.
    ASSERT_GE(generated, 2u);
    // The 40 px text goes: its page is released; the 12 px page stays.
    document->RemoveChild(document->GetChild(0));
    // Update alone must release the unused page; the counts are checked without another Render.
    context->Update();
    EXPECT_EQ(render.released.size(), 1u);
    EXPECT_EQ(render.textures.size(), generated - 1);
    Rml::Shutdown();
    // The recording renderer is read after the shutdown, so it has to outlive the toolkit.
    EXPECT_TRUE(render.textures.empty());
    ASSERT_TRUE(Rml::Initialise()); // the fixture's tear-down shuts the toolkit down again
}

} // namespace
