#include "layout_fixture.h"

namespace {

using ui_toolkit_test::BoxRect;
using ui_toolkit_test::LayoutTest;
using ui_toolkit_test::Near;

struct BoxCase {
    const char* name;
    const char* body; // markup inside <body>
    const char* id;   // the element whose border box is checked
    BoxRect expected; // at a context of 800 x 600, worked out by hand
};

// Boxes of small fixtures. The body is the viewport's width and fills no more height than its
// content; each fixture's first element sits at (0, 0).
const BoxCase kBoxCases[] = {
    // Flex row: three items of 100, 150 and 50 with gaps of 10 in 600 leave 280 free.
    {"flex_start",
     R"(<div style="display:flex; width:600px; height:100px; column-gap:10px;">
        <div style="width:100px"/><div id="b" style="width:150px"/><div id="c" style="width:50px"/></div>)",
     "c",
     {270, 0, 50, 100}},
    {"flex_end",
     R"(<div style="display:flex; width:600px; height:100px; column-gap:10px; justify-content:flex-end;">
        <div id="a" style="width:100px"/><div style="width:150px"/><div style="width:50px"/></div>)",
     "a",
     {280, 0, 100, 100}},
    {"center",
     R"(<div style="display:flex; width:600px; height:100px; column-gap:10px; justify-content:center;">
        <div style="width:100px"/><div id="b" style="width:150px"/><div style="width:50px"/></div>)",
     "b",
     {250, 0, 150, 100}},
    {"space_between",
     R"(<div style="display:flex; width:600px; height:100px; column-gap:10px; justify-content:space-between;">
        <div style="width:100px"/><div id="b" style="width:150px"/><div id="c" style="width:50px"/></div>)",
     "b",
     {250, 0, 150, 100}},
    {"space_around",
     R"(<div style="display:flex; width:600px; height:100px; column-gap:10px; justify-content:space-around;">
        <div style="width:100px"/><div style="width:150px"/><div id="c" style="width:50px"/></div>)",
     "c",
     {503.3333f, 0, 50, 100}},
    {"space_evenly",
     R"(<div style="display:flex; width:600px; height:100px; column-gap:10px; justify-content:space-evenly;">
        <div id="a" style="width:100px"/><div style="width:150px"/><div id="c" style="width:50px"/></div>)",
     "c",
     {480, 0, 50, 100}},
    // Growth shares the 200 free in the ratio 1 : 3.
    {"grow",
     R"(<div style="display:flex; width:410px; column-gap:10px;">
        <div style="flex:1 0 100px; height:20px"/><div id="b" style="flex:3 0 100px; height:20px"/></div>)",
     "b",
     {160, 0, 250, 20}},
    // Shrinking weighs the 100 too many by shrink x basis: 200 and 600 of 800.
    {"shrink",
     R"(<div style="display:flex; width:300px;">
        <div style="width:200px; flex-shrink:1; height:20px"/><div id="b" style="width:200px; flex-shrink:3; height:20px"/></div>)",
     "b",
     {175, 0, 125, 20}},
    // An item that reaches its maximum is frozen and the rest goes to the other.
    {"grow_max",
     R"(<div style="display:flex; width:400px;">
        <div style="flex:1 0 100px; max-width:120px; height:20px"/><div id="b" style="flex:1 0 100px; height:20px"/></div>)",
     "b",
     {120, 0, 280, 20}},
    // Column: the second item grows into the 180 left of 300; both stretch to the width.
    {"column_grow",
     R"(<div style="display:flex; flex-direction:column; width:200px; height:300px;">
        <div style="height:50px"/><div id="b" style="height:70px; flex-grow:1"/></div>)",
     "b",
     {0, 50, 200, 250}},
    {"column_center",
     R"(<div style="display:flex; flex-direction:column; align-items:center; width:200px; height:300px;">
        <div id="a" style="width:80px; height:50px"/></div>)",
     "a",
     {60, 0, 80, 50}},
    {"row_reverse",
     R"(<div style="display:flex; flex-direction:row-reverse; width:300px; height:10px;">
        <div id="a" style="width:100px"/><div style="width:50px"/></div>)",
     "a",
     {200, 0, 100, 10}},
    // Absolute boxes in a relative block of 400 x 300 with padding 10 and border 5: its padding
    // box starts at (5, 5) and measures 420 x 320.
    {"absolute_left_top",
     R"(<div style="position:relative; width:400px; height:300px; padding:10px; border-width:5px;">
        <div id="a" style="position:absolute; left:20px; top:30px; width:50px; height:40px"/></div>)",
     "a",
     {25, 35, 50, 40}},
    {"absolute_right_bottom",
     R"(<div style="position:relative; width:400px; height:300px; padding:10px; border-width:5px;">
        <div id="a" style="position:absolute; right:10px; bottom:20px; width:50px; height:40px"/></div>)",
     "a",
     {365, 265, 50, 40}},
    {"absolute_stretched",
     R"(<div style="position:relative; width:400px; height:300px; padding:10px; border-width:5px;">
        <div id="a" style="position:absolute; left:0px; right:0px; top:0px; height:10px"/></div>)",
     "a",
     {5, 5, 420, 10}},
    {"absolute_percent",
     R"(<div style="position:relative; width:400px; height:300px; padding:10px; border-width:5px;">
        <div id="a" style="position:absolute; left:50%; top:25%; width:25%; height:10%"/></div>)",
     "a",
     {215, 85, 105, 32}},
    // Without a positioned ancestor the document's box is the containing block (here 800 x 80).
    {"absolute_in_document",
     R"(<div style="margin:40px;"><div id="a" style="position:absolute; right:0px; bottom:0px; width:10px; height:10px"/></div>)",
     "a",
     {790, 70, 10, 10}},
    // Relative offsets in percent of the containing block's width, as the slider's circle.
    {"relative_percent",
     R"(<div style="width:200px; height:20px;"><div id="a" style="position:relative; left:50%; width:16px; height:16px; margin-left:-8px"/></div>)",
     "a",
     {92, 0, 16, 16}},
    // Percentages of the containing block: widths and paddings of its width, heights of its height.
    {"percent",
     R"(<div style="width:800px; height:400px;"><div id="a" style="width:50%; height:25%; padding-left:10%"/></div>)",
     "a",
     {0, 0, 480, 100}},
    {"auto_margins_centre",
     R"(<div id="a" style="width:200px; height:10px; margin-left:auto; margin-right:auto"/>)",
     "a",
     {300, 0, 200, 10}},
    {"auto_margin_left", R"(<div id="a" style="width:200px; height:10px; margin-left:auto"/>)", "a", {600, 0, 200, 10}},
    {"min_width", R"(<div id="a" style="width:50px; min-width:100px; height:10px"/>)", "a", {0, 0, 100, 10}},
    {"max_width", R"(<div id="a" style="width:500px; max-width:300px; height:10px"/>)", "a", {0, 0, 300, 10}},
    {"min_height", R"(<div id="a" style="width:10px; height:5px; min-height:30px"/>)", "a", {0, 0, 10, 30}},
    {"content_box",
     R"(<div id="a" style="width:200px; height:100px; padding:20px; border-width:5px"/>)",
     "a",
     {0, 0, 250, 150}},
    {"border_box",
     R"(<div id="a" style="box-sizing:border-box; width:200px; height:100px; padding:20px; border-width:5px"/>)",
     "a",
     {0, 0, 200, 100}},
    // Negative margins pull a block up and widen an auto width.
    {"negative_margin_top",
     R"(<div style="height:50px"/><div id="a" style="height:10px; margin-top:-20px"/>)",
     "a",
     {0, 30, 800, 10}},
    {"negative_margin_left", R"(<div id="a" style="height:10px; margin-left:-10px"/>)", "a", {-10, 0, 810, 10}},
    // Blocks stack; an undisplayed one takes no room.
    {"display_none",
     R"(<div style="height:30px; display:none"/><div id="a" style="height:10px"/>)",
     "a",
     {0, 0, 800, 10}},
    // Flex items with auto margins: the free space goes to the margins.
    {"flex_auto_margins",
     R"(<div style="display:flex; width:500px; height:100px; align-items:flex-start;">
        <div id="a" style="width:100px; height:20px; margin:auto"/></div>)",
     "a",
     {200, 40, 100, 20}},
    // dp lengths follow the ratio (here 1).
    {"dp", R"(<div id="a" style="width:100dp; height:10dp"/>)", "a", {0, 0, 100, 10}},
};

TEST_F(LayoutTest, BoxesOfSmallFixturesMatchTheRulesWorkedByHand) {
    context->SetDimensions({800, 600});
    for (const BoxCase& c : kBoxCases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(Load(Rml::String("<body>") + c.body + "</body>"), nullptr);
        EXPECT_TRUE(Near(Box(c.id), c.expected));
        context->UnloadDocument(document);
    }
}

TEST_F(LayoutTest, DpLengthsScaleWithTheContextsRatio) {
    ASSERT_NE(Load(R"(<body><div id="a" style="width:100dp; height:10dp; margin-left:20dp"/></body>)"), nullptr);
    context->SetDensityIndependentPixelRatio(720.0f / 1080.0f);
    context->Update();
    EXPECT_TRUE(Near(Box("a"), {13.3333f, 0, 66.6667f, 6.6667f}));
}

TEST_F(LayoutTest, ScrollContainerClientAreaExcludesItsBarAndClampsTheScrollOffset) {
    ASSERT_NE(Load(R"(<body>
        <div id="auto" style="width:200px; height:100px; overflow-y:auto; padding:4px"><div style="height:300px"/></div>
        <div id="short" style="width:200px; height:100px; overflow-y:auto"><div style="height:30px"/></div>
        <div id="scroll" style="width:200px; height:100px; overflow-y:scroll"><div style="height:30px"/></div>
        <div id="hidden" style="width:200px; height:100px; overflow-y:hidden"><div style="height:300px"/></div>
        </body>)"),
              nullptr);
    Rml::Element* scrolling = Find("auto");
    EXPECT_FLOAT_EQ(scrolling->GetClientWidth(), 208.0f - Rml::Detail::kScrollbarWidth);
    EXPECT_FLOAT_EQ(scrolling->GetClientHeight(), 108.0f);
    EXPECT_FLOAT_EQ(Find("short")->GetClientWidth(), 200.0f);
    EXPECT_FLOAT_EQ(Find("scroll")->GetClientWidth(), 200.0f - Rml::Detail::kScrollbarWidth);
    EXPECT_FLOAT_EQ(Find("hidden")->GetClientWidth(), 200.0f);
    // The child lays out in the narrower client area, and scrolling moves it, within bounds.
    EXPECT_FLOAT_EQ(Rml::Detail::ElementAccess::Box(*scrolling->GetChild(0)).size.x,
                    200.0f - Rml::Detail::kScrollbarWidth);
    scrolling->SetScrollTop(1000.0f);
    EXPECT_FLOAT_EQ(scrolling->GetScrollTop(), 308.0f - 108.0f);
    EXPECT_FLOAT_EQ(scrolling->GetChild(0)->GetAbsoluteTop(), 4.0f - 200.0f);
    scrolling->SetScrollTop(-5.0f);
    EXPECT_FLOAT_EQ(scrolling->GetScrollTop(), 0.0f);
}

TEST_F(LayoutTest, InlineBlocksFlowInLinesAndWrap) {
    ASSERT_NE(Load(R"(<body><div style="width:250px">
        <div id="a" style="display:inline-block; width:100px; height:20px"/>
        <div id="b" style="display:inline-block; width:100px; height:20px"/>
        <div id="c" style="display:inline-block; width:100px; height:20px"/>
        </div></body>)"),
              nullptr);
    BoxRect a = Box("a"), b = Box("b"), c = Box("c");
    EXPECT_FLOAT_EQ(a.x, 0.0f);
    // The white space between the tags is a space of the line, as between words (none when
    // no face is loaded to measure it).
    EXPECT_GE(b.x, 100.0f);
    EXPECT_LT(b.x, 110.0f);
    EXPECT_FLOAT_EQ(c.x, 0.0f); // on the next line
    EXPECT_GT(c.y, a.y + 19.0f);
}

TEST_F(LayoutTest, PromptPanelIsCentredAndAtMost700DpWide) {
    if (!fonts_loaded)
        GTEST_SKIP() << "the program's fonts are not in this build";
    for (auto [width, height] : {std::pair{1920, 1080}, {1280, 720}}) {
        SCOPED_TRACE(width);
        context->SetDimensions({width, height});
        context->SetDensityIndependentPixelRatio(static_cast<float>(height) / 1080.0f);
        ASSERT_NE(Load(ui_toolkit_testing::PromptMarkup()), nullptr);
        float ratio = static_cast<float>(height) / 1080.0f;
        BoxRect panel = Box("panel");
        EXPECT_NEAR(panel.width, 700.0f * ratio, 0.01f);
        EXPECT_NEAR(panel.x * 2.0f + panel.width, static_cast<float>(width), 0.01f);
        EXPECT_NEAR(panel.y * 2.0f + panel.height, static_cast<float>(height), 0.01f);
        EXPECT_GT(panel.height, 200.0f * ratio);
        // The veil covers the screen; the two buttons sit side by side in the row, centred.
        EXPECT_TRUE(Near(Box("veil"), {0, 0, static_cast<float>(width), static_cast<float>(height)}));
        BoxRect confirm = Box("confirm"), cancel = Box("cancel");
        EXPECT_NEAR(confirm.y, cancel.y, 0.01f);
        EXPECT_GE(confirm.width, 185.0f * ratio - 0.01f);
        float left_room = confirm.x - panel.x, right_room = panel.x + panel.width - (cancel.x + cancel.width);
        EXPECT_NEAR(left_room, right_room, 0.01f);
        context->UnloadDocument(document);
        context->Update();
    }
}

} // namespace
