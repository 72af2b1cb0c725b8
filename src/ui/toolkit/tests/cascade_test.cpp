/*
 * Checks which property value an element ends up with, using one small document that SetUp loads
 * from a string before each test. The tests read values back through GetProperty on elements found
 * by id, then change styles, attributes, pseudo-classes or the whole sheet and read again. Many
 * rules set the same property on purpose, so the number that comes back names the rule that won.
 * Within a test the steps build on each other, because later expectations rely on the state that
 * earlier calls left behind.
 */
#include "toolkit_fixture.h"

namespace {

using Rml::Colourb;
using Rml::Property;
using Rml::PropertyId;
using Rml::Unit;
using ui_toolkit_test::ToolkitTest;

class CascadeTest : public ToolkitTest {
protected:
    void SetUp() override {
        ToolkitTest::SetUp();
        // All five width rules match #panel, all but the id rule match #inner, and only the plain
        // div rule matches #row, so each element stops at a different level. Changing a width here
        // changes the expected numbers below.
        document = context->LoadDocumentFromMemory(R"(<rml><head><style>
            body { color: #102030; font-size: 20px; letter-spacing: 1px; }
            div { width: 10px; }
            .wide { width: 20px; }
            div.wide { width: 30px; }
            #panel { width: 40px; }
            .wide { width: 25px; }                 /* lower specificity than div.wide: loses */
            #window[mouse-active] .row:hover { background-color: red; }
            .row:focus-visible { border-top-width: 3px; }
            .row:focus { border-top-width: 2px; }
            [disabled] { opacity: 0.5; }
            div > span { font-size: 1.5em; }
            span { padding-left: 2em; }
            p span { color: blue; }
            button:disabled { cursor: none-allowed; }
        </style></head>
        <body id="window">
          <div id="panel" class="wide"><div class="wide" id="inner"><span id="s">t</span></div></div>
          <div class="row" id="row" style="height: 5px; width: 6px"></div>
          <p><em><span id="deep">x</span></em></p>
          <button id="b" disabled="disabled">B</button>
        </body></rml>)");
        // A fatal failure in SetUp keeps the test body from running, so the tests use document
        // without a null check.
        ASSERT_NE(document, nullptr);
    }

    // The tests dereference the result unchecked, so an id passed here has to exist in the markup
    // above.
    Rml::Element* Get(const char* id) { return document->GetElementById(id); }
    Rml::ElementDocument* document = nullptr;
};

TEST_F(CascadeTest, SpecificityOrderInlineAndLocalValues) {
    EXPECT_EQ(*Get("panel")->GetProperty(PropertyId::Width), Property(40.0f, Unit::PX)); // #id wins
    EXPECT_EQ(*Get("inner")->GetProperty(PropertyId::Width), Property(30.0f, Unit::PX)); // div.wide over .wide
    Rml::Element* row = Get("row");
    EXPECT_EQ(*row->GetProperty(PropertyId::Width), Property(6.0f, Unit::PX)); // style attribute over the sheet
    EXPECT_EQ(*row->GetLocalProperty(PropertyId::Height), Property(5.0f, Unit::PX));
    // Given in dp where the other sources use px, so the unit as well as the number shows which
    // source is in force.
    ASSERT_TRUE(row->SetProperty("width", "7dp"));
    EXPECT_EQ(*row->GetProperty(PropertyId::Width), Property(7.0f, Unit::DP)); // local over the style attribute
    // Taking the local value away uncovers the style attribute's 6px, not the sheet's 10px:
    // setting the property did not overwrite the attribute's declaration.
    row->RemoveProperty(PropertyId::Width);
    EXPECT_EQ(*row->GetProperty(PropertyId::Width), Property(6.0f, Unit::PX));
    // Emptying the attribute withdraws all it declared. Width falls back to the div rule, and
    // height, which no rule sets, has no local value left.
    row->SetAttribute("style", Rml::String());
    EXPECT_EQ(*row->GetProperty(PropertyId::Width), Property(10.0f, Unit::PX));
    EXPECT_EQ(row->GetLocalProperty(PropertyId::Height), nullptr);
    EXPECT_FALSE(row->SetProperty("width", "wide"));
}

TEST_F(CascadeTest, InheritanceAndRelativeLengths) {
    Rml::Element* span = Get("s");
    EXPECT_EQ(span->GetProperty<Colourb>(PropertyId::Color), Colourb(0x10, 0x20, 0x30));   // inherited
    EXPECT_EQ(*span->GetProperty(PropertyId::FontSize), Property(30.0f, Unit::PX));        // 1.5em of 20px
    EXPECT_EQ(*span->GetProperty(PropertyId::PaddingLeft), Property(60.0f, Unit::PX));     // 2em of its own 30px
    EXPECT_EQ(*span->GetProperty(PropertyId::LetterSpacing), Property(1.0f, Unit::PX));    // inherited
    EXPECT_EQ(span->GetProperty(PropertyId::Width)->unit, Unit::KEYWORD);                  // not inherited: auto
    EXPECT_EQ(*Get("deep")->GetProperty(PropertyId::FontSize), Property(20.0f, Unit::PX)); // not a child of a div
    EXPECT_EQ(Get("deep")->GetProperty<Colourb>(PropertyId::Color), Colourb(0, 0, 255));   // descendant of p

    // A change on the parent reaches inherited values below it.
    document->SetProperty("font-size", "10dp");
    // The em is resolved again and takes its parent's unit along: 1.5 times 10dp is 15dp, where it
    // was 30px before.
    EXPECT_EQ(*span->GetProperty(PropertyId::FontSize), Property(15.0f, Unit::DP));
    EXPECT_EQ(span->GetProperty(PropertyId::Display)->Get<int>(), 2); // inline by the default sheet
    EXPECT_EQ(Get("panel")->GetProperty(PropertyId::Display)->Get<int>(), 1);
}

TEST_F(CascadeTest, PseudoClassesAndAttributesToggle) {
    Rml::Element* row = Get("row");
    EXPECT_EQ(row->GetProperty<Colourb>(PropertyId::BackgroundColor), Colourb(0, 0, 0, 0));
    row->SetPseudoClass("hover", true);
    EXPECT_EQ(row->GetProperty<Colourb>(PropertyId::BackgroundColor), Colourb(0, 0, 0, 0)); // no mouse-active yet
    // The document is itself the body element with the id "window", so an attribute set on it
    // completes the ancestor half of the selector and restyles the row below.
    document->SetAttribute("mouse-active", true);
    EXPECT_EQ(row->GetProperty<Colourb>(PropertyId::BackgroundColor), Colourb(255, 0, 0));
    document->SetAttribute("mouse-active", false); // a false boolean attribute counts as absent
    EXPECT_EQ(row->GetProperty<Colourb>(PropertyId::BackgroundColor), Colourb(0, 0, 0, 0));
    // Now the other half is withdrawn: the attribute is present again but the hover is gone, which
    // shows that the rule needs both.
    document->SetAttribute("mouse-active", true);
    row->SetPseudoClass("hover", false);
    EXPECT_EQ(row->GetProperty<Colourb>(PropertyId::BackgroundColor), Colourb(0, 0, 0, 0));

    // Focus through the context sets :focus, and :focus-visible only when asked.
    document->Show();
    // Without the visible flag only .row:focus matches, hence 2px.
    ASSERT_TRUE(row->Focus(false));
    EXPECT_EQ(*row->GetProperty(PropertyId::BorderTopWidth), Property(2.0f, Unit::PX));
    ASSERT_TRUE(row->Focus(true));
    EXPECT_EQ(*row->GetProperty(PropertyId::BorderTopWidth), Property(2.0f, Unit::PX)); // .row:focus is later
    // The width cannot show this. Both focus rules have equal specificity and the later one gives
    // 2px either way, so the pseudo-class is asked for directly.
    EXPECT_TRUE(row->IsPseudoClassSet("focus-visible"));
    row->Blur();
    EXPECT_EQ(*row->GetProperty(PropertyId::BorderTopWidth), Property(0.0f, Unit::PX));

    Rml::Element* button = Get("b");
    // The one disabled attribute drives two rules, [disabled] for opacity and :disabled for
    // cursor. Setting it to false below has to undo both.
    EXPECT_EQ(*button->GetProperty(PropertyId::Opacity), Property(0.5f, Unit::NUMBER));
    EXPECT_EQ(button->GetProperty<Rml::String>(PropertyId::Cursor), "none-allowed");
    button->SetAttribute("disabled", false);
    EXPECT_EQ(*button->GetProperty(PropertyId::Opacity), Property(1.0f, Unit::NUMBER));
    EXPECT_EQ(button->GetProperty<Rml::String>(PropertyId::Cursor), "");
}

TEST_F(CascadeTest, SharedSheetReplacesTheDocumentsOwnAndChangesAreReported) {
    // The changes gathered while loading are taken and dropped next, so that the set read after
    // the swap holds only what the swap caused.
    Rml::Element* panel = Get("panel");
    (void)panel->TakeChangedProperties();
    Rml::StreamMemory stream(Rml::String("#panel { width: 1px; } body { color: white; }"));
    stream.SetSourceURL("plixo.rcss");
    document->SetStyleSheetContainer(Rml::Factory::InstanceStyleSheetStream(&stream));
    EXPECT_EQ(*panel->GetProperty(PropertyId::Width), Property(1.0f, Unit::PX));
    Rml::PropertyIdSet changed = panel->TakeChangedProperties();
    EXPECT_TRUE(changed.Contains(PropertyId::Width));
    // The new sheet sets color on body only. The panel reports it all the same, because its
    // inherited value changed.
    EXPECT_TRUE(changed.Contains(PropertyId::Color));
    EXPECT_FALSE(changed.Contains(PropertyId::Height));
    // Taking the set also empties it, so a second call with no change between finds nothing.
    EXPECT_TRUE(panel->TakeChangedProperties().Empty());
    // With no container the width returns to its initial keyword: the document's own style block,
    // replaced earlier, does not come back with its 40px.
    document->SetStyleSheetContainer(nullptr);
    EXPECT_EQ(panel->GetProperty(PropertyId::Width)->unit, Unit::KEYWORD);
}

} // namespace
