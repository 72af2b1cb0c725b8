#include "input_fixture.h"

namespace {

using namespace ui_toolkit_test;
using Lines = std::vector<Rml::String>;

// Two nested boxes and one beside them, placed absolutely (context 1920 x 1080, 1 dp = 1 px).
const char* const kBoxes = R"(<rml><head><style>
div { position: absolute; }
#outer { left: 0; top: 0; width: 200px; height: 200px; }
#inner { left: 50px; top: 50px; width: 100px; height: 100px; }
#side { left: 300px; top: 0; width: 50px; height: 50px; }
#handle { left: 400px; top: 0; width: 50px; height: 50px; drag: drag; }
</style></head>
<body id="body" style="height: 500px"><div id="outer"><div id="inner"/></div><div id="side"/><div id="handle"/></body></rml>)";

// A label naming its control, a label holding its control, and text of its own.
const char* const kLabels = R"(<rml><head><style>
label, input { display: block; height: 40px; width: 200px; }
</style></head>
<body id="body"><label id="named" for="box">Tick</label><input id="box" type="checkbox"/>
<label id="holder"><span id="caption">Hold</span><input id="held" type="checkbox"/></label>
<label id="plain">Nothing</label></body></rml>)";

struct RoutingCase {
    const char* name;
    const char* fixture;
    std::vector<const char*> events;      // recorded on every element with an id
    std::vector<const char*> capture_ids; // elements that also record the capture phase
    std::vector<Step> steps;
    Lines expected;
};

const RoutingCase kRoutingCases[] = {
    {"hover_enters_and_leaves_nested_elements",
     kBoxes,
     {"mouseover", "mouseout"},
     {},
     {Move(10, 10), Move(60, 60), Move(70, 70), Move(10, 10), Move(310, 10), Leave()},
     {// Each element entered hears its own mouseover, which its ancestors hear bubbling.
      "body:mouseover:target", "outer:mouseover:target", "body:mouseover:bubble", "inner:mouseover:target",
      "outer:mouseover:bubble", "body:mouseover:bubble", "inner:mouseout:target", "outer:mouseout:bubble",
      "body:mouseout:bubble", "outer:mouseout:target", "body:mouseout:bubble", "side:mouseover:target",
      "body:mouseover:bubble", "side:mouseout:target", "body:mouseout:bubble", "body:mouseout:target"}},
    {"capture_target_and_bubble",
     kBoxes,
     {"mousedown", "click"},
     {"body", "outer"},
     {Move(60, 60), Down(), Up()},
     {"body:mousedown:capture", "outer:mousedown:capture", "inner:mousedown:target", "outer:mousedown:bubble",
      "body:mousedown:bubble", "body:click:capture", "outer:click:capture", "inner:click:target", "outer:click:bubble",
      "body:click:bubble"}},
    {"click_needs_the_release_over_the_pressed_element",
     kBoxes,
     {"click"},
     {},
     {Move(60, 60), Down(), Move(10, 10), Up(), Move(10, 10), Down(), Move(60, 60), Up()},
     // Pressed on outer, released on inner (inside it): outer is clicked.
     {"outer:click:target", "body:click:bubble"}},
    {"right_and_middle_buttons_press_and_release_without_click",
     kBoxes,
     {"mousedown", "mouseup", "click"},
     {},
     {Move(310, 10), Down(1), Up(1), Down(2), Up(2)},
     {"side:mousedown:target", "body:mousedown:bubble", "side:mouseup:target", "body:mouseup:bubble",
      "side:mousedown:target", "body:mousedown:bubble", "side:mouseup:target", "body:mouseup:bubble"}},
    {"drag_after_three_pixels_and_no_click",
     kBoxes,
     {"dragstart", "drag", "dragend", "click"},
     {},
     {Move(410, 10), Down(), Move(412, 11), Move(414, 12), Move(420, 12), Up()},
     // (412, 11) is within 3 px of the press; (414, 12) is past it.
     {"handle:dragstart:target", "body:dragstart:bubble", "handle:drag:target", "body:drag:bubble",
      "handle:drag:target", "body:drag:bubble", "handle:dragend:target", "body:dragend:bubble"}},
    {"no_drag_where_drag_is_none",
     kBoxes,
     {"dragstart", "drag", "dragend", "click"},
     {},
     {Move(310, 10), Down(), Move(320, 30), Move(310, 10), Up()},
     {"side:click:target", "body:click:bubble"}},
    {"label_clicks_the_control_it_names",
     kLabels,
     {"click", "change"},
     {},
     {Move(20, 20), Down(), Up()},
     {"named:click:target", "body:click:bubble", "box:click:target", "body:click:bubble", "box:change:target",
      "body:change:bubble"}},
    {"label_clicks_the_control_inside_it_once",
     kLabels,
     {"click", "change"},
     {},
     {Move(20, 90), Down(), Up(), Move(20, 110), Down(), Up()},
     {// On the caption: the label forwards to its control.
      "caption:click:target", "holder:click:bubble", "body:click:bubble", "held:click:target", "holder:click:bubble",
      "body:click:bubble", "held:change:target", "holder:change:bubble", "body:change:bubble",
      // On the control itself: no second click from the label.
      "held:click:target", "holder:click:bubble", "body:click:bubble", "held:change:target", "holder:change:bubble",
      "body:change:bubble"}},
    {"label_without_control_clicks_only_itself",
     kLabels,
     {"click"},
     {},
     {Move(20, 140), Down(), Up()},
     {"plain:click:target", "body:click:bubble"}},
};

class RoutingTest : public InputTest, public ::testing::WithParamInterface<RoutingCase> {};

TEST_P(RoutingTest, InputBecomesTheseEvents) {
    const RoutingCase& row = GetParam();
    ASSERT_NE(Load(row.fixture), nullptr);
    Record(row.events, row.capture_ids);
    Run(row.steps);
    EXPECT_EQ(recorder.log, row.expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, RoutingTest, ::testing::ValuesIn(kRoutingCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InputTest, HoverSetsAndClearsThePseudoClassAlongTheChain) {
    ASSERT_NE(Load(kBoxes), nullptr);
    Run({Move(60, 60)});
    EXPECT_EQ(context->GetHoverElement(), Find("inner"));
    for (const char* id : {"inner", "outer", "body"})
        EXPECT_TRUE(Find(id)->IsPseudoClassSet("hover")) << id;
    Run({Down()});
    for (const char* id : {"inner", "outer", "body"})
        EXPECT_TRUE(Find(id)->IsPseudoClassSet("active")) << id;
    Run({Up(), Leave()});
    EXPECT_EQ(context->GetHoverElement(), nullptr);
    for (const char* id : {"inner", "outer", "body"}) {
        EXPECT_FALSE(Find(id)->IsPseudoClassSet("hover")) << id;
        EXPECT_FALSE(Find(id)->IsPseudoClassSet("active")) << id;
    }
}

TEST_F(InputTest, StopPropagationEndsAfterTheCurrentElement) {
    ASSERT_NE(Load(kBoxes), nullptr);
    Record({"click"}, {"body"});
    // A second listener on outer still hears it: the event stops after outer, not inside it.
    EventRecorder second;
    Find("outer")->AddEventListener("click", &second);
    recorder.actions["outer:click"] = [](Rml::Event& event) { event.StopPropagation(); };
    Run({Move(60, 60), Down(), Up()});
    EXPECT_EQ(recorder.log, (Lines{"body:click:capture", "inner:click:target", "outer:click:bubble"}));
    EXPECT_EQ(second.log, Lines{"outer:click:bubble"});
    Find("outer")->RemoveEventListener("click", &second);
}

TEST_F(InputTest, ListenersMayDestroyTheirOwnOrTheNextListenersElement) {
    // inner's handler removes inner itself: its ancestors still hear the click bubbling.
    ASSERT_NE(Load(kBoxes), nullptr);
    Record({"click"});
    recorder.actions["inner:click"] = [&](Rml::Event&) { Find("outer")->RemoveChild(Find("inner")); };
    Run({Move(60, 60), Down(), Up()});
    EXPECT_EQ(recorder.log, (Lines{"inner:click:target", "outer:click:bubble", "body:click:bubble"}));
    EXPECT_EQ(context->GetHoverElement(), Find("outer"));
    document->Close();

    // inner's handler destroys outer, whose listener is next in line: it is skipped.
    ASSERT_NE(Load(kBoxes), nullptr);
    recorder = EventRecorder();
    Record({"click"}, {"body"});
    recorder.actions["inner:click"] = [&](Rml::Event&) { document->RemoveChild(Find("outer")); };
    // A listener destroyed while attached is skipped too: body's capture destroys inner's second.
    auto doomed = std::make_unique<EventRecorder>();
    Find("inner")->AddEventListener("click", doomed.get());
    recorder.actions["body:click"] = [&](Rml::Event& event) {
        if (event.GetPhase() == Rml::EventPhase::Capture)
            doomed.reset();
    };
    Run({Move(60, 60), Down(), Up()});
    EXPECT_EQ(doomed, nullptr);
    EXPECT_EQ(recorder.log, (Lines{"body:click:capture", "inner:click:target", "body:click:bubble"}));
    EXPECT_EQ(context->GetHoverElement(), document);
    Run({Down(), Up()});
}

TEST_F(InputTest, WheelScrollsTheNearestBoxThatCanScrollAfterMousescroll) {
    Rml::String rml = R"(<rml><head><style>
#outer { height: 200px; overflow-y: auto; } #inner { height: 100px; overflow-y: auto; } .row { height: 60px; }
</style></head><body id="body"><div id="outer"><div id="inner">)";
    for (int i = 0; i < 5; ++i)
        rml += R"(<div class="row"/>)";
    rml += "</div>";
    for (int i = 0; i < 10; ++i)
        rml += R"(<div class="row"/>)";
    rml += "</div></body></rml>";
    ASSERT_NE(Load(rml), nullptr);
    Record({"mousescroll"});
    Rml::Element* outer = Find("outer");
    Rml::Element* inner = Find("inner");
    Run({Move(20, 20), Wheel(1.0f)}); // over inner's first row
    EXPECT_EQ(recorder.log, (Lines{"inner:mousescroll:bubble", "outer:mousescroll:bubble", "body:mousescroll:bubble"}));
    EXPECT_FLOAT_EQ(inner->GetScrollTop(), 50.0f);
    EXPECT_FLOAT_EQ(outer->GetScrollTop(), 0.0f);
    // inner can move no further down (300 - 100 = 200 at most): the wheel moves outer then.
    Run({Wheel(10.0f), Wheel(1.0f)});
    EXPECT_FLOAT_EQ(inner->GetScrollTop(), 200.0f);
    EXPECT_GT(outer->GetScrollTop(), 0.0f);
    // Stopped, it scrolls nothing; a wheel without a number does nothing at all.
    float before = outer->GetScrollTop();
    recorder.actions["body:mousescroll"] = [](Rml::Event& event) { event.StopPropagation(); };
    Run({Wheel(-1.0f)});
    EXPECT_FLOAT_EQ(outer->GetScrollTop(), before);
    EXPECT_FALSE(context->ProcessMouseWheel(std::numeric_limits<float>::quiet_NaN(), 0));
}

TEST_F(InputTest, MousedownFocusesTheNearestFocusableElementWithoutTheKeyboardMark) {
    ASSERT_NE(Load(R"(<rml><head><style>
div { position: absolute; width: 100px; height: 100px; }
#wrap { left: 0; top: 0; } #shy { left: 10px; top: 10px; width: 50px; height: 50px; focus: none; }
#skip { left: 200px; top: 0; tab-index: none; }
</style></head><body id="body"><div id="wrap"><div id="shy"/></div><div id="skip"/></body></rml>)"),
              nullptr);
    Run({Move(20, 20), Down(), Up()});
    EXPECT_EQ(FocusId(), "wrap");
    EXPECT_FALSE(Find("wrap")->IsPseudoClassSet("focus-visible"));
    // Out of tab order, still focusable by the pointer.
    Run({Move(210, 10), Down(), Up()});
    EXPECT_EQ(FocusId(), "skip");
    // Blurring hands the focus to the document, where keys still arrive.
    Find("skip")->Blur();
    EXPECT_EQ(context->GetFocusElement(), document);
}

// The focus moves before the press is reported: a listener of the press that gives the focus
// elsewhere keeps it there, and the pressed element has it when the press arrives.
TEST_F(InputTest, APressListenerThatMovesTheFocusKeepsItWhereItPutIt) {
    ASSERT_NE(Load(R"(<rml><head><style>
div { position: absolute; width: 100px; height: 100px; }
#part { left: 0; top: 0; } #owner { left: 200px; top: 0; }
</style></head><body id="body"><div id="part"/><div id="owner"/></body></rml>)"),
              nullptr);
    Rml::String focused_at_press;
    Record({"mousedown"});
    recorder.actions["part:mousedown"] = [&](Rml::Event&) {
        focused_at_press = FocusId();
        Find("owner")->Focus();
    };
    Run({Move(20, 20), Down(), Up()});
    EXPECT_EQ(focused_at_press, "part");
    EXPECT_EQ(FocusId(), "owner");
}

TEST_F(InputTest, CursorFollowsTheHoveredElement) {
    struct CursorSystem : CapturingSystemInterface {
        void SetMouseCursor(const Rml::String& name) override { cursors.push_back(name); }
        std::vector<Rml::String> cursors;
    } cursors;
    Rml::SetSystemInterface(&cursors);
    ASSERT_NE(Load(R"(<body><div id="a" style="cursor: pointer; height: 50px"><div style="height: 20px"/></div>
<div style="height: 50px"/></body>)"),
              nullptr);
    Run({Move(5, 5), Move(6, 30), Move(5, 70), Leave()});
    EXPECT_EQ(cursors.cursors, (Lines{"pointer", ""}));
    Rml::SetSystemInterface(&system);
}

TEST_F(InputTest, DocumentsInFrontAndModalDocumentsTakeThePointer) {
    ASSERT_NE(Load(R"(<body id="back" style="height: 300px"/>)"), nullptr);
    Rml::ElementDocument* front = context->LoadDocumentFromMemory(R"(<body id="front" style="height: 100px"/>)");
    front->Show();
    context->Update();
    Run({Move(10, 10)});
    EXPECT_EQ(context->GetHoverElement(), front);
    Run({Move(10, 200)});
    EXPECT_EQ(context->GetHoverElement(), document);
    front->Show(Rml::ModalFlag::Modal);
    context->Update();
    EXPECT_EQ(context->GetHoverElement(), nullptr); // hover follows what is shown, without a move
    front->Hide();
    context->Update();
    EXPECT_EQ(context->GetHoverElement(), document);
}

} // namespace
