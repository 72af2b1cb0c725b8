#include "debugger_overlay.h"
#include "input_fixture.h"

namespace {

using namespace ui_toolkit_test;

TEST_F(InputTest, DebuggerOutlinesAndNamesTheHoveredElement) {
    ASSERT_NE(Load(R"(<body><div style="height: 40px"/><div id="inner" class="row wide"
style="margin-left: 50px; width: 100px; height: 60px"/></body>)"),
              nullptr);
    ASSERT_TRUE(Rml::Debugger::Initialise(context));
    Rml::ElementDocument* overlay = Rml::Detail::DebuggerOverlay();
    ASSERT_NE(overlay, nullptr);
    Run({Move(60, 50), Relayout()});
    render.ClearDraws();
    context->Render();
    const std::size_t document_draws = render.draws.size();

    Rml::Debugger::SetVisible(true);
    Run({Down(), Relayout()});
    Rml::Element* outline = overlay->GetChild(0);
    Rml::Element* panel = overlay->GetChild(1);
    std::vector<Rml::String> lines;
    for (int i = 0; i < panel->GetNumChildren(); ++i)
        if (auto* text = dynamic_cast<Rml::ElementText*>(panel->GetChild(i)))
            lines.push_back(text->GetText());
    EXPECT_EQ(lines, (std::vector<Rml::String>{"<div>", "id: inner", "classes: row wide",
                                               "pseudo-classes: hover focus active", "box: 50, 40, 100 x 60"}));
    EXPECT_EQ(outline->GetAbsoluteLeft(), 50.0f);
    EXPECT_EQ(outline->GetAbsoluteTop(), 40.0f);
    // The overlay is drawn over the documents, and never hovered itself.
    render.ClearDraws();
    context->Render();
    EXPECT_GT(render.draws.size(), document_draws);
    EXPECT_EQ(context->GetHoverElement(), Find("inner"));

    Rml::Debugger::SetVisible(false);
    render.ClearDraws();
    context->Render();
    EXPECT_EQ(render.draws.size(), document_draws);
    Rml::Debugger::Shutdown();
    EXPECT_EQ(Rml::Detail::DebuggerOverlay(), nullptr);
}

// A program that ends with the toolkit still up (its owner never shut it down) leaves the
// toolkit's own records to the static teardown, which must take them down in order: the
// contexts while the debugger that watches them and the fonts their text uses still exist.
TEST_F(InputTest, ExitingWithTheToolkitAndItsShownDebuggerStillUpIsClean) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Load(R"(<body><div id="inner" class="a-class-name-long-enough" style="width: 100px; height: 60px">
Some text in a font</div></body>)");
            Rml::Debugger::Initialise(context);
            Rml::Debugger::SetVisible(true);
            Run({Move(20, 20), Relayout()});
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
