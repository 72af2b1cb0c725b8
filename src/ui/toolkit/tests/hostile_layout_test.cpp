// Values a mod's style setters may hand layout: anything a float can hold, at any depth.

#include "layout_fixture.h"

#include <cmath>
#include <limits>

namespace {

using Rml::Detail::ElementAccess;
using ui_toolkit_test::LayoutTest;

// Sets one value as width, top margin and left padding at once, then checks that the box and its
// follower stay finite. Values that are not finite or are negative give a padding of 0, and huge
// ones stop at 1e6.
TEST_F(LayoutTest, NonFiniteLengthsCountAsZeroAndHugeOnesClamp) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float value;
        Rml::Unit unit;
        // The left padding expected after clamping, not the width of the element. The rows with
        // UNKNOWN and NUMBER expect a bare number to count as pixels.
        float width;
    } cases[] = {
        {std::nanf(""), Rml::Unit::PX, 0.0f}, {inf, Rml::Unit::PX, 0.0f},         {-inf, Rml::Unit::DP, 0.0f},
        {1e30f, Rml::Unit::PX, 1e6f},         {-1e30f, Rml::Unit::PX, 0.0f},      {1e30f, Rml::Unit::PERCENT, 1e6f},
        {1e30f, Rml::Unit::DP, 1e6f},         {25.0f, Rml::Unit::UNKNOWN, 25.0f}, {7.0f, Rml::Unit::NUMBER, 7.0f},
    };
    ASSERT_NE(Load(R"(<body><div id="a" style="height:10px"/><div id="after" style="height:10px"/></body>)"), nullptr);
    Rml::Element* a = Find("a");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        a->SetProperty(Rml::PropertyId::Width, Rml::Property(c.value, c.unit));
        a->SetProperty(Rml::PropertyId::MarginTop, Rml::Property(c.value, c.unit));
        a->SetProperty(Rml::PropertyId::PaddingLeft, Rml::Property(c.value, c.unit));
        context->Update();
        context->Render();
        const Rml::Detail::ElementBox& box = ElementAccess::Box(*a);
        EXPECT_TRUE(std::isfinite(box.size.x) && std::isfinite(box.size.y));
        // The box may hold a width and a left padding that are both clamped to 1e6, which makes
        // 2e6; the extra 1 allows for rounding.
        EXPECT_LE(box.size.x, 2e6f + 1.0f);
        // The follower is stacked below, so a bad margin or height of the first box would show up
        // in its position.
        EXPECT_TRUE(std::isfinite(Find("after")->GetAbsoluteTop()));
        EXPECT_FLOAT_EQ(box.padding[Rml::Detail::kLeft], c.width);
    }
    // Numbers too: flex factors, opacity and line heights that are not finite fall back.
    a->SetProperty(Rml::PropertyId::FlexGrow, Rml::Property(std::nanf(""), Rml::Unit::NUMBER));
    a->SetProperty(Rml::PropertyId::Opacity, Rml::Property(inf, Rml::Unit::NUMBER));
    a->SetProperty(Rml::PropertyId::LineHeight, Rml::Property(inf, Rml::Unit::NUMBER));
    a->SetProperty(Rml::PropertyId::ZIndex, Rml::Property(std::nanf(""), Rml::Unit::NUMBER));
    // No result is compared for these four properties; the update and the render only have to
    // complete.
    context->Update();
    context->Render();
}

TEST_F(LayoutTest, FontPixelSizesClampToTheFacesLimits) {
    // Any one face will do, as only its pixel size is compared.
    if (!fonts_loaded)
        GTEST_SKIP() << "the program's fonts are not in this build";
    ASSERT_NE(Load(R"(<body><p id="p">Ab</p></body>)"), nullptr);
    Rml::Element* p = Find("p");
    // Sizes are rounded to whole pixels and kept within 1 to 512: 20.4 gives 20, 511.6 gives 512,
    // and NaN gives the lower limit.
    struct Case {
        float size;
        int pixels;
    } cases[] = {{1e9f, 512}, {0.0f, 1}, {-5.0f, 1}, {std::nanf(""), 1}, {20.4f, 20}, {511.6f, 512}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        p->SetProperty(Rml::PropertyId::FontSize, Rml::Property(c.size, Rml::Unit::PX));
        context->Update();
        context->Render();
        const auto& glyphs = ElementAccess::Box(*p->GetChild(0)).glyphs;
        // Stops the test before glyphs[0] is read if the text was not laid out as its two letters.
        ASSERT_EQ(glyphs.size(), 2u);
        EXPECT_EQ(glyphs[0].face->PixelSize(), c.pixels);
    }
}

TEST_F(LayoutTest, ElementsNestedPast256LevelsAreNeitherLaidOutNorDrawn) {
    ASSERT_NE(Load("<body/>"), nullptr);
    Rml::Element* parent = document;
    std::vector<Rml::Element*> chain;
    // Builds the chain through element calls, which can go deeper than the 256 levels a parsed
    // document may have.
    for (int depth = 1; depth <= 300; ++depth) {
        Rml::ElementPtr child = document->CreateElement("div");
        // Padding gives each box an area and the background gives it something to draw, so the
        // draws count the displayed boxes.
        child->SetProperty("padding", "1px");
        child->SetProperty("background-color", "#ffffff");
        // The tree takes ownership; the chain holds plain pointers that are valid while the
        // document lives.
        parent = parent->AppendChild(std::move(child));
        chain.push_back(parent);
    }
    context->Update();
    context->Render();
    context->Update();
    // chain[i] is at depth i + 1 below the document.
    EXPECT_TRUE(ElementAccess::Box(*chain[254]).displayed);
    // The document is level 1, so chain[254] is level 256, the last one shown, and chain[255] is
    // level 257.
    EXPECT_FALSE(ElementAccess::Box(*chain[255]).displayed);
    EXPECT_FALSE(ElementAccess::Box(*chain[299]).displayed);
    // One draw for each of chain[0] to chain[254]; the document itself has no background.
    EXPECT_EQ(render.draws.size(), 255u);
    int logged = 0;
    for (const Rml::String& message : system.messages)
        logged += message.find("nested deeper than 256 levels") != Rml::String::npos ? 1 : 0;
    // Two updates and a render have run by now, yet the message may appear only once.
    EXPECT_EQ(logged, 1);
}

// A failed load reports false and logs the path, and must leave the faces already loaded in use.
TEST_F(LayoutTest, AFontThatFailsToLoadIsSkippedAndTheOthersServe) {
    EXPECT_FALSE(Rml::LoadFontFace("/no/such/font.ttf"));
    EXPECT_TRUE(system.Logged("/no/such/font.ttf: not a font file"));
    // Text still lays out: with the faces that loaded, or taking no room when none did.
    ASSERT_NE(Load(R"(<body><p id="p">text</p></body>)"), nullptr);
    context->Render();
    EXPECT_EQ(ElementAccess::Box(*Find("p")->GetChild(0)).glyphs.size(), fonts_loaded ? 4u : 0u);
}

} // namespace
