#include "input_fixture.h"

namespace {

using namespace ui_toolkit_test;
using Rml::Input::KeyIdentifier;
namespace Input = Rml::Input;

// A grid of 80 x 40 boxes, 100 px apart (columns x = 0, 100, 200, 300; rows y = 0, 100, 200,
// 300; f and g off the columns), with nav properties of every kind.
const char* const kGrid = R"(<rml><head><style>
.b { position: absolute; width: 80px; height: 40px; tab-index: auto;
     nav-up: auto; nav-right: auto; nav-down: auto; nav-left: auto; }
</style></head><body>
<div class="b" id="a" style="left: 0; top: 0"/>
<div class="b" id="b" style="left: 100px; top: 0"/>
<div class="b" id="hidden" style="left: 200px; top: 0; visibility: hidden"/>
<div class="b" id="unfocusable" style="left: 300px; top: 0; focus: none"/>
<div class="b" id="c" style="left: 0; top: 100px"/>
<div class="b" id="d" style="left: 100px; top: 100px; nav-up: none"/>
<div class="b" id="e" style="left: 200px; top: 100px; nav-left: #a; nav-down: #nowhere"/>
<div class="b" id="untabbed" style="left: 300px; top: 100px; tab-index: none"/>
<div class="b" id="f" style="left: 40px; top: 200px; nav-right: horizontal; nav-up: horizontal"/>
<div class="b" id="g" style="left: 320px; top: 200px; nav-left: vertical; nav-up: vertical"/>
<div class="b" id="h" style="left: 100px; top: 300px"/>
</body></rml>)";

struct NavigationCase {
    const char* from;
    KeyIdentifier key;
    int modifiers;
    const char* to;
};

const NavigationCase kNavigationCases[] = {
    // auto, each direction: left and right within the row, up and down to the nearest row, and
    // in it to the nearest element, however far off to the side (f, not h straight below d).
    {"a", Input::KI_RIGHT, 0, "b"},
    {"a", Input::KI_DOWN, 0, "c"},
    {"c", Input::KI_UP, 0, "a"},
    {"b", Input::KI_LEFT, 0, "a"},
    {"b", Input::KI_DOWN, 0, "d"},
    {"c", Input::KI_RIGHT, 0, "d"},
    {"d", Input::KI_DOWN, 0, "f"},
    {"h", Input::KI_UP, 0, "f"},
    {"f", Input::KI_LEFT, 0, "f"},
    // Hidden, focus-none and tab-index-none elements are never targets: beside b the row holds
    // only those two, beside e only untabbed; and left and right never leave the row.
    {"b", Input::KI_RIGHT, 0, "b"},
    {"e", Input::KI_RIGHT, 0, "e"},
    // none stays; "#id" goes there, a missing id stays.
    {"d", Input::KI_UP, 0, "d"},
    {"e", Input::KI_LEFT, 0, "a"},
    {"e", Input::KI_DOWN, 0, "e"},
    // horizontal keeps to the row in every direction (up finds no row element above f);
    // vertical keeps to the column, where nothing can take focus.
    {"f", Input::KI_RIGHT, 0, "g"},
    {"f", Input::KI_UP, 0, "f"},
    {"g", Input::KI_LEFT, 0, "g"},
    {"g", Input::KI_UP, 0, "g"},
    // Tab order: document order of tab-index auto elements, wrapping both ways.
    {"a", Input::KI_TAB, 0, "b"},
    {"b", Input::KI_TAB, 0, "c"},
    {"e", Input::KI_TAB, 0, "f"},
    {"g", Input::KI_TAB, 0, "h"},
    {"h", Input::KI_TAB, 0, "a"},
    {"a", Input::KI_TAB, Input::KM_SHIFT, "h"},
    {"c", Input::KI_TAB, Input::KM_SHIFT, "b"},
    // From an element outside the tab order, its neighbours in the document.
    {"untabbed", Input::KI_TAB, 0, "f"},
    {"untabbed", Input::KI_TAB, Input::KM_SHIFT, "e"},
};

class NavigationTest : public InputTest, public ::testing::WithParamInterface<NavigationCase> {};

TEST_P(NavigationTest, KeyMovesFocus) {
    const NavigationCase& row = GetParam();
    ASSERT_NE(Load(kGrid), nullptr);
    ASSERT_TRUE(Find(row.from)->Focus());
    Run({Key(row.key, row.modifiers)});
    EXPECT_EQ(FocusId(), row.to);
    if (FocusId() != row.from) {
        EXPECT_TRUE(Find(row.to)->IsPseudoClassSet("focus-visible"));
    }
}

std::string CaseName(const ::testing::TestParamInfo<NavigationCase>& info) {
    const char* key = info.param.key == Input::KI_LEFT    ? "left"
                      : info.param.key == Input::KI_RIGHT ? "right"
                      : info.param.key == Input::KI_UP    ? "up"
                      : info.param.key == Input::KI_DOWN  ? "down"
                                                          : "tab";
    return std::string(info.param.from) + "_" + key + (info.param.modifiers ? "_shift_" : "_") + info.param.to;
}

INSTANTIATE_TEST_SUITE_P(Rows, NavigationTest, ::testing::ValuesIn(kNavigationCases), CaseName);

TEST_F(InputTest, TabFromTheDocumentStartsAtEitherEnd) {
    ASSERT_NE(Load(kGrid), nullptr);
    EXPECT_EQ(context->GetFocusElement(), document);
    Run({Key(Input::KI_TAB)});
    EXPECT_EQ(FocusId(), "a");
    ASSERT_TRUE(document->Focus());
    Run({Key(Input::KI_TAB, Input::KM_SHIFT)});
    EXPECT_EQ(FocusId(), "h");
}

TEST_F(InputTest, ReturnAndKeypadEnterClickTheFocusedElement) {
    ASSERT_NE(Load(kGrid), nullptr);
    Record({"click", "keydown"});
    ASSERT_TRUE(Find("b")->Focus());
    Run({Key(Input::KI_RETURN), Key(Input::KI_NUMPADENTER)});
    EXPECT_EQ(recorder.log,
              (std::vector<Rml::String>{"b:keydown:target", "b:click:target", "b:keydown:target", "b:click:target"}));
    // A key that a listener stops moves nothing.
    recorder.actions["b:keydown"] = [](Rml::Event& event) { event.StopPropagation(); };
    EXPECT_TRUE(context->ProcessKeyDown(Input::KI_RIGHT, 0));
    EXPECT_EQ(FocusId(), "b");
}

TEST_F(InputTest, ShowFocusesTheAutofocusElementElseWhatTheDocumentHad) {
    ASSERT_NE(Load(R"(<body><div id="one" style="tab-index: auto"/><div id="two" style="tab-index: auto"
autofocus="autofocus"/></body>)"),
              nullptr);
    EXPECT_EQ(FocusId(), "two");
    Rml::ElementDocument* plain =
        context->LoadDocumentFromMemory(R"(<body id="plain"><div id="x" style="tab-index: auto"/></body>)");
    plain->Show();
    EXPECT_EQ(context->GetFocusElement(), plain);
    ASSERT_TRUE(plain->GetElementById("x")->Focus());
    plain->Hide();
    plain->Show();
    EXPECT_EQ(FocusId(), "x");
    // Keep leaves the focus where it is.
    document->Show(Rml::ModalFlag::None, Rml::FocusFlag::Keep);
    EXPECT_EQ(FocusId(), "x");
}

TEST_F(InputTest, KeyboardFocusMovesScrollTheListToShowTheFocus) {
    Rml::String rml = R"(<rml><head><style>
#list { height: 100px; overflow-y: auto; } .row { height: 40px; tab-index: auto; nav-up: auto; nav-down: auto; }
</style></head><body><div id="list">)";
    for (int i = 0; i < 10; ++i)
        rml += "<div class=\"row\" id=\"r" + std::to_string(i) + "\"/>";
    rml += "</div></body></rml>";
    ASSERT_NE(Load(rml), nullptr);
    Rml::Element* list = Find("list");
    ASSERT_TRUE(Find("r0")->Focus());
    for (int i = 0; i < 5; ++i)
        Run({Key(Input::KI_DOWN), Relayout()});
    EXPECT_EQ(FocusId(), "r5");
    // Row 5 spans 200..240: just enough scrolling to bring its bottom into the 100 px view.
    EXPECT_FLOAT_EQ(list->GetScrollTop(), 140.0f);
    Run({Key(Input::KI_TAB, Input::KM_SHIFT), Key(Input::KI_TAB, Input::KM_SHIFT), Relayout()});
    EXPECT_EQ(FocusId(), "r3");
    EXPECT_FLOAT_EQ(list->GetScrollTop(), 120.0f);
    Run({Key(Input::KI_TAB, Input::KM_SHIFT), Key(Input::KI_TAB, Input::KM_SHIFT), Key(Input::KI_TAB, Input::KM_SHIFT),
         Key(Input::KI_TAB, Input::KM_SHIFT), Relayout()});
    EXPECT_EQ(FocusId(), "r9"); // wrapped around the top
    EXPECT_FLOAT_EQ(list->GetScrollTop(), 300.0f);
}

} // namespace
