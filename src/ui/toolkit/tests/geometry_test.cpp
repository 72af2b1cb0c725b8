/*
 * Checks what the toolkit hands to the render interface, and how little it recomputes when
 * something changes. Tests load a document and call Frame, which leaves exactly one frame's draws
 * in `render.draws`; they then compare textures, vertices, colours, scissors and order. The later
 * tests change a property or the tree between two frames and look at the layout statistics or at
 * the boxes that moved.
 */
#include "layout_fixture.h"

namespace {

using Rml::Detail::ElementAccess;
using Rml::Detail::GetLayoutStatistics;
using ui_toolkit_test::LayoutTest;
using ui_toolkit_testing::RecordedDraw;
using ui_toolkit_testing::ScissorState;

class GeometryTest : public LayoutTest {
protected:
    // Earlier draws are cleared first, so indices into `render.draws` count from the start of this
    // frame. Update has to precede Render, since it brings layout up to date with property
    // changes.
    void Frame() {
        render.ClearDraws();
        context->Update();
        context->Render();
    }
    // Reads the first vertex only, so it speaks for a whole draw just where that draw has a single
    // colour. An empty draw throws from at() instead of reading out of bounds.
    static Rml::Colourb ColourOf(const RecordedDraw& draw) { return draw.vertices.at(0).colour; }
};

TEST_F(GeometryTest, DrawListCarriesTexturesScissorsAndVertexCountsInDocumentOrder) {
    // An 8 x 4 image at four bytes per pixel, all 255: opaque white. It is registered before the
    // document that names it is loaded.
    render.AddImage("?/mod_api/0", {8, 4}, std::vector<std::uint8_t>(8 * 4 * 4, 255));
    ASSERT_NE(Load(R"(<body>
        <div style="width:100px; height:50px; background-color:#ff0000"/>
        <div style="position:absolute; left:10px; top:100px; width:60px; height:40px; overflow:hidden;
                    border-width:2px; border-color:#00ff00">
            <div style="width:200px; height:100px; background-color:#0000ff"/>
        </div>
        <img src="?/mod_api/0" style="position:absolute; left:300px; top:0px"/>
        </body>)"),
              nullptr);
    Frame();
    // The image's source name reaches the render interface as it stands.
    ASSERT_EQ(render.loaded_sources, std::vector<Rml::String>{"?/mod_api/0"});
    ASSERT_EQ(render.draws.size(), 4u);
    struct Expected {
        Rml::TextureHandle texture;
        std::size_t vertices, indices;
        Rml::Vector2f translation;
        ScissorState scissor;
        Rml::Colourb colour;
    };
    // The document has no text and so needs no glyph pages, which leaves the image as the first
    // texture in the map.
    const Rml::TextureHandle image = render.textures.begin()->first;
    // A texture of 0 means untextured, and an empty scissor means none is set. The bordered box
    // starts at (10, 100); its 2 px border puts the padding box at (12, 102), with the 60 x 40
    // size given in the style. Four border quads make 4 x 4 = 16 vertices and 4 x 6 = 24 indices.
    const Expected expected[] = {
        {0, 4, 6, {0, 0}, {}, {255, 0, 0, 255}},                         // the red box
        {0, 16, 24, {10, 100}, {}, {0, 255, 0, 255}},                    // four border quads
        {0, 4, 6, {12, 102}, {true, 12, 102, 60, 40}, {0, 0, 255, 255}}, // clipped to the padding box
        {image, 4, 6, {300, 0}, {}, {255, 255, 255, 255}},               // the image, at its own size
    };
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const RecordedDraw& draw = render.draws[i];
        EXPECT_EQ(draw.texture, expected[i].texture);
        EXPECT_EQ(draw.vertices.size(), expected[i].vertices);
        EXPECT_EQ(draw.indices.size(), expected[i].indices);
        EXPECT_EQ(draw.translation, expected[i].translation);
        EXPECT_EQ(draw.scissor, expected[i].scissor);
        EXPECT_EQ(ColourOf(draw), expected[i].colour);
    }
    // Vertex positions are relative to the draw's translation, so the corner opposite the origin
    // equals the image's size.
    EXPECT_EQ(render.draws[3].vertices[2].position, Rml::Vector2f(8, 4));
    // A second unchanged frame draws the same and loads nothing again.
    Frame();
    EXPECT_EQ(render.draws.size(), 4u);
    EXPECT_EQ(render.loaded_sources.size(), 1u);
}

TEST_F(GeometryTest, TextIsDrawnFromGeneratedGlyphPages) {
    // The glyph checks need real fonts; when any of the nine is absent the test is skipped instead
    // of failing.
    if (fonts_loaded != 9)
        GTEST_SKIP() << "the program's fonts are not in this build";
    // The half pixel in left: 5.5px is there for the rounding check at the end.
    ASSERT_NE(Load("<body><p style=\"position:absolute; left:5.5px; top:7px; color:#ffee00\">Hi</p></body>"), nullptr);
    Frame();
    ASSERT_EQ(render.draws.size(), 1u);
    const RecordedDraw& draw = render.draws[0];
    ASSERT_TRUE(render.textures.count(draw.texture));
    EXPECT_TRUE(render.textures.at(draw.texture).source.empty()); // generated, not loaded
    EXPECT_EQ(draw.vertices.size(), 8u);                          // one quad per glyph
    EXPECT_EQ(ColourOf(draw), Rml::Colourb(255, 238, 0, 255));
    EXPECT_EQ(draw.translation.x, std::round(draw.translation.x)); // glyphs land on whole pixels
}

TEST_F(GeometryTest, PaintOrderFollowsZIndexThenDocumentOrder) {
    // The red channel numbers the boxes 1 to 5 in document order, so a draw's colour tells which
    // box it came from.
    ASSERT_NE(Load(R"(<body>
        <div style="position:absolute; width:10px; height:10px; background-color:#010000; z-index:2"/>
        <div style="position:absolute; width:10px; height:10px; background-color:#020000; z-index:1"/>
        <div style="position:absolute; width:10px; height:10px; background-color:#030000"/>
        <div style="position:absolute; width:10px; height:10px; background-color:#040000; z-index:-1"/>
        <div style="position:absolute; width:10px; height:10px; background-color:#050000; z-index:1"/>
        </body>)"),
              nullptr);
    Frame();
    std::vector<int> order;
    for (const RecordedDraw& draw : render.draws)
        order.push_back(ColourOf(draw).red);
    // z-index -1 comes first (4), then the box without a z-index (3), then the two with 1 in
    // document order (2, 5), and 2 last (1).
    EXPECT_EQ(order, (std::vector<int>{4, 3, 2, 5, 1}));
}

TEST_F(GeometryTest, OpacityFadesTheWholeSubtreeAndHiddenElementsDrawNothing) {
    ASSERT_NE(Load(R"(<body>
        <div style="opacity:0.5; width:10px; height:10px; background-color:#ff000080">
            <div style="opacity:0.5; width:10px; height:10px; background-color:#00ff00"/>
        </div>
        <div style="visibility:hidden; width:10px; height:10px; background-color:#0000ff">
            <div style="visibility:visible; width:10px; height:10px; background-color:#ffffff"/>
        </div>
        <div style="opacity:0; width:10px; height:10px; background-color:#ffffff"/>
        </body>)"),
              nullptr);
    Frame();
    // Two faded boxes and the visible child of the hidden one. The hidden box itself and the one
    // with opacity 0 add no draw. Nested opacities multiply: 0.5 x 0.5 is 0.25, and 255 x 0.25 =
    // 63.75 rounds to 64.
    ASSERT_EQ(render.draws.size(), 3u);
    EXPECT_EQ(ColourOf(render.draws[0]), Rml::Colourb(255, 0, 0, 64));      // 128 x 0.5
    EXPECT_EQ(ColourOf(render.draws[1]), Rml::Colourb(0, 255, 0, 64));      // 255 x 0.25
    EXPECT_EQ(ColourOf(render.draws[2]), Rml::Colourb(255, 255, 255, 255)); // visible inside hidden
}

TEST_F(GeometryTest, RoundedBordersKeepEachSidesColourAndStayInsideTheBox) {
    ASSERT_NE(Load(R"(<body><div style="width:100px; height:60px; border-width:4px; border-radius:16px;
        border-top-color:#ff0000; border-right-color:#00ff00; border-bottom-color:#0000ff; border-left-color:#ffff00;
        background-color:#202020"/></body>)"),
              nullptr);
    Frame();
    // Background and borders of one element share a single draw.
    ASSERT_EQ(render.draws.size(), 1u);
    const RecordedDraw& draw = render.draws[0];
    std::set<std::uint32_t> colours;
    // The border box is 100 + 2 x 4 = 108 px wide and 60 + 2 x 4 = 68 px high; the extra 0.001
    // allows for float rounding on the curves.
    for (const Rml::Vertex& vertex : draw.vertices) {
        colours.insert(vertex.colour.red << 16 | vertex.colour.green << 8 | vertex.colour.blue);
        EXPECT_GE(vertex.position.x, -0.001f);
        EXPECT_LE(vertex.position.x, 108.001f);
        EXPECT_GE(vertex.position.y, -0.001f);
        EXPECT_LE(vertex.position.y, 68.001f);
    }
    // The set must match exactly, so a blend of two side colours at a corner would fail here.
    EXPECT_EQ(colours, (std::set<std::uint32_t>{0xff0000, 0x00ff00, 0x0000ff, 0xffff00, 0x202020}));
    // The corners are curved: more than the 4 + 16 vertices of a square box.
    EXPECT_GT(draw.vertices.size(), 20u);
}

TEST_F(GeometryTest, AColourChangeRegeneratesOneElementAndLaysOutNothing) {
    ASSERT_NE(Load(R"(<body><div id="a" style="width:10px; height:10px; background-color:#ff0000"/>
        <div><p>text</p><div style="height:10px; background-color:#00ff00"/></div></body>)"),
              nullptr);
    Frame();
    // The counters keep adding up until reset; clearing them after the first frame leaves only the
    // work that the change causes.
    GetLayoutStatistics() = {};
    Find("a")->SetProperty("background-color", "#0000ff");
    Frame();
    EXPECT_EQ(GetLayoutStatistics().layout_roots, 0);
    EXPECT_EQ(GetLayoutStatistics().elements_laid_out, 0);
    // Only the recoloured box is generated anew; the text and the green box keep their geometry.
    EXPECT_EQ(GetLayoutStatistics().geometry_generated, 1);
    EXPECT_EQ(ColourOf(render.draws.at(0)), Rml::Colourb(0, 0, 255, 255));
    // An unchanged frame does neither.
    GetLayoutStatistics() = {};
    Frame();
    EXPECT_EQ(GetLayoutStatistics().elements_laid_out, 0);
    EXPECT_EQ(GetLayoutStatistics().geometry_generated, 0);
}

TEST_F(GeometryTest, AWidthChangeLaysOutOnlyItsLayoutRoot) {
    ASSERT_NE(Load(R"(<body>
        <div id="root" style="width:400px; height:300px; display:flex">
            <div id="a" style="width:100px"><p>first</p></div><div id="b"><p>second</p></div>
        </div>
        <div id="other"><p>elsewhere</p><p>and more</p></div>
        </body>)"),
              nullptr);
    Frame();
    // The pass stored in a box serves as a stamp: if it is the same after the change, that box was
    // not laid out again.
    int other_pass = ElementAccess::Box(*Find("other")).pass;
    float b_left = Find("b")->GetAbsoluteLeft();
    GetLayoutStatistics() = {};
    Find("a")->SetProperty("width", "150px");
    Frame();
    EXPECT_EQ(GetLayoutStatistics().layout_roots, 1);
    // The root, a (with its paragraph and text) and b (whose width the flex row decides).
    EXPECT_LE(GetLayoutStatistics().elements_laid_out, 7);
    // Equal sizes alone would not prove this, since a repeated layout could give the same result.
    EXPECT_EQ(ElementAccess::Box(*Find("other")).pass, other_pass);
    // Growing a from 100 to 150 px pushes b along the flex row by the same 50 px.
    EXPECT_FLOAT_EQ(Find("b")->GetAbsoluteLeft(), b_left + 50.0f);
    EXPECT_FLOAT_EQ(ElementAccess::Box(*Find("a")).size.x, 150.0f);
}

TEST_F(GeometryTest, ChangesInsideAFlowMoveWhatFollows) {
    ASSERT_NE(
        Load(
            R"(<body><div id="list"><div id="first" style="height:10px"/><div id="last" style="height:10px"/></div></body>)"),
        nullptr);
    Frame();
    EXPECT_FLOAT_EQ(Find("last")->GetAbsoluteTop(), 10.0f);
    Find("first")->SetProperty("height", "25px");
    Frame();
    EXPECT_FLOAT_EQ(Find("last")->GetAbsoluteTop(), 25.0f);
    // Appending and removing children lays the flow out again too.
    Rml::ElementPtr added = document->CreateElement("div");
    // The height is set before the element joins the tree; AppendChild then takes over ownership.
    added->SetProperty("height", "5px");
    Find("list")->AppendChild(std::move(added));
    Frame();
    // 25 for first, 10 for last and 5 for the added box.
    EXPECT_FLOAT_EQ(ElementAccess::Box(*Find("list")).size.y, 40.0f);
    // The returned owning pointer is dropped, which destroys the element. The list shrinks to 10 +
    // 5 = 15 px and last moves up to the top.
    Find("list")->RemoveChild(Find("first"));
    Frame();
    EXPECT_FLOAT_EQ(Find("last")->GetAbsoluteTop(), 0.0f);
    EXPECT_FLOAT_EQ(ElementAccess::Box(*Find("list")).size.y, 15.0f);
}

} // namespace
