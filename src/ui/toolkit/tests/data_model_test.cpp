/*
 * Follows values from C++ state to the document and back through data bindings. The fixture binds
 * one FixtureState to the context, Load shows a document and runs the first update, and the tests
 * then change the state, use the controls or send events. A change made in C++ shows only after
 * its variable is marked dirty and the context is updated, whereas a write from a control or an
 * event expression marks the variable itself. Later tests cover faulty bindings, code that throws,
 * elements removed under a loop and loops that grow too large. The last one checks what
 * expressions yield and which texts the parser refuses.
 */
#include "data_expression.h"
#include "data_model_fixture.h"
#include "form_controls.h"
#include "toolkit_fixture.h"
#include "toolkit_internal.h"

namespace {

using namespace ui_toolkit_test;

// The text an element shows: its text runs and those of its displayed descendants, in order.
Rml::String ShownText(Rml::Element* element) {
    if (auto* text = dynamic_cast<Rml::ElementText*>(element))
        return text->GetText();
    // An undisplayed element hides its whole subtree, which keeps a loop's template out of the
    // result. Only display is looked at: an element hidden through visibility still contributes
    // its text.
    if (element->GetProperty<int>(Rml::PropertyId::Display) == 0)
        return Rml::String();
    Rml::String shown;
    for (int i = 0; i < element->GetNumChildren(); ++i)
        shown += ShownText(element->GetChild(i));
    return shown;
}

class DataModelTest : public ToolkitTest {
protected:
    void SetUp() override {
        ToolkitTest::SetUp();
        // Set before the model is made, since the definitions behind "inputs" follow this pointer.
        container.state = &state;
        ASSERT_TRUE(MakeFixtureModel(*context, state, container, handle));
    }
    // Loads the fixture document (or another) and runs the first update.
    void Load(const char* rml = kFixtureDocument) {
        // The source name given here is the one that log messages start with, so tests can search
        // for "fixture.rml" and a line number.
        document = context->LoadDocumentFromMemory(rml, "fixture.rml");
        // A failure here leaves Load but not the test that called it.
        ASSERT_NE(document, nullptr);
        document->Show();
        context->Update();
    }
    Rml::Element* Find(const char* id) { return document->GetElementById(id); }
    Rml::String Shown(const char* id) { return ShownText(Find(id)); }
    // The fallback sets a missing attribute apart from an empty one.
    Rml::String Attribute(const char* id, const char* name) {
        return Find(id)->GetAttribute<Rml::String>(name, "<none>");
    }
    bool Checked(const char* id) { return Rml::Detail::PresentAttribute(*Find(id), "checked") != nullptr; }

    // The model refers to the state and the container by address, so they are members of the
    // fixture and not locals of SetUp.
    FixtureState state;
    FixtureInputContainer container;
    Rml::DataModelHandle handle;
    Rml::ElementDocument* document = nullptr;
};

TEST_F(DataModelTest, ViewsShowNewValuesOnlyAfterTheVariableIsMarked) {
    Load();
    EXPECT_EQ(Shown("text"), "Volume 50%");
    state.volume = 85;
    // This update has to leave the text alone, because nothing told the model that volume changed.
    context->Update();
    EXPECT_EQ(Shown("text"), "Volume 50%");
    EXPECT_FALSE(handle.IsVariableDirty("volume"));
    handle.DirtyVariable("volume");
    EXPECT_TRUE(handle.IsVariableDirty("volume"));
    context->Update();
    // The update that shows the value also clears the mark.
    EXPECT_FALSE(handle.IsVariableDirty("volume"));
    EXPECT_EQ(Shown("text"), "Volume 85%");
    // Attribute, class and style views follow the same variable.
    EXPECT_EQ(Attribute("attrs", "title"), "v85");
    EXPECT_TRUE(Find("attrs")->IsClassSet("loud"));
    // The style view joins 85 and 'px' to the text "85px" and has it read as a width.
    EXPECT_EQ(Find("attrs")->GetLocalProperty(Rml::PropertyId::Width)->Get<float>(), 85.0f);
    EXPECT_EQ(Attribute("range", "value"), "85");

    state.volume = 5;
    state.name = "Grace";
    handle.DirtyAllVariables();
    context->Update();
    EXPECT_EQ(Shown("text"), "Volume 5%");
    EXPECT_FALSE(Find("attrs")->IsClassSet("loud"));
    // A volume of 5 fails the test for more than 10, and 1 is the hidden value of visibility.
    EXPECT_EQ(Find("visible")->GetProperty<int>(Rml::PropertyId::Visibility), 1);
    EXPECT_EQ(Attribute("name", "value"), "Grace");
    EXPECT_EQ(Shown("pipe"), "GRACE [South][5][x]");
}

TEST_F(DataModelTest, ConditionsToggleDisplayAndVisibility) {
    Load();
    EXPECT_NE(Find("if")->GetProperty<int>(Rml::PropertyId::Display), 0);
    EXPECT_EQ(Find("visible")->GetProperty<int>(Rml::PropertyId::Visibility), 0);
    EXPECT_TRUE(Checked("show_box"));
    state.show = false;
    // Exactly the limit of "volume > 10", which is strict, so the element has to be hidden.
    state.volume = 10;
    handle.DirtyVariable("show");
    handle.DirtyVariable("volume");
    context->Update();
    EXPECT_EQ(Find("if")->GetProperty<int>(Rml::PropertyId::Display), 0);
    EXPECT_EQ(Find("visible")->GetProperty<int>(Rml::PropertyId::Visibility), 1);
    EXPECT_FALSE(Checked("show_box"));
    state.show = true;
    handle.DirtyVariable("show");
    context->Update();
    EXPECT_NE(Find("if")->GetProperty<int>(Rml::PropertyId::Display), 0);
}

TEST_F(DataModelTest, LoopsRepeatOverTextsAndCustomDefinitions) {
    Load();
    EXPECT_EQ(Shown("list"), "0:North1:South2:East|end");
    // Going from three entries to one and then to four makes the loop both drop and add copies.
    state.areas = {"West"};
    handle.DirtyVariable("areas");
    context->Update();
    EXPECT_EQ(Shown("list"), "0:West|end");
    state.areas = {"a", "b", "c", "d"};
    handle.DirtyVariable("areas");
    context->Update();
    EXPECT_EQ(Shown("list"), "0:a1:b2:c3:d|end");
    // The template stays in its place, undisplayed; the copies follow it in order.
    EXPECT_EQ(Find("list")->GetNumChildren(), 6);

    // An index within a struct member, the same input by name, an index past the array's size
    // and an unknown member: the last two read empty.
    EXPECT_EQ(Shown("slot"), "START/1|START/1||");
    // One slot is changed, and both the path by index and the path by name have to show it.
    state.bindings.slots[3][1] = "changed";
    handle.DirtyVariable("inputs");
    context->Update();
    EXPECT_EQ(Shown("slot"), "changed|changed||");
    // Nested loops: over the input array, then over each input's slots, with the outer index.
    EXPECT_EQ(Shown("rows"), "0A/00A/11B/01B/12Z/02Z/13START/03changed4L/04L/1");
}

TEST_F(DataModelTest, TwoWayControlsWriteBack) {
    Load();
    EXPECT_TRUE(Checked("off"));
    EXPECT_FALSE(Checked("on"));
    // A radio writes its value text through the function's setter.
    Find("on")->Click();
    // The setter ran during the click, before an update. The check marks follow only after the
    // update, when both radios compare their value with the new mode.
    EXPECT_EQ(state.mode, 1);
    EXPECT_TRUE(handle.IsVariableDirty("mode"));
    context->Update();
    EXPECT_TRUE(Checked("on"));
    EXPECT_FALSE(Checked("off"));

    // A range writes an int; a text field writes its text.
    Rml::Dictionary right{{"key_identifier", Rml::Variant(static_cast<int>(Rml::Input::KI_RIGHT))}};
    // The right arrow key moves the range by one step, from 50 to 51.
    Find("range")->DispatchEvent(Rml::EventId::Keydown, right);
    EXPECT_EQ(state.volume, 51);
    context->Update();
    EXPECT_EQ(Shown("text"), "Volume 51%");
    // Typed text goes to the focused element, so the field needs the focus first. The "!" lands
    // after the existing "Ada".
    ASSERT_TRUE(Find("name")->Focus());
    context->ProcessTextInput("!");
    EXPECT_EQ(state.name, "Ada!");
    context->Update();
    EXPECT_EQ(Shown("pipe"), "ADA! [South][51][x]");

    // A checkbox writes a bool.
    Find("show_box")->Click();
    // As with the radio, the state changes at once and the element bound to it follows with the
    // next update.
    EXPECT_FALSE(state.show);
    context->Update();
    EXPECT_EQ(Find("if")->GetProperty<int>(Rml::PropertyId::Display), 0);
}

TEST_F(DataModelTest, EventsCallCallbacksAndAssign) {
    Load();
    // The order of the clicks fixes the records: calls[0] comes from "two" and calls[1] from
    // "one".
    Find("two")->Click();
    Find("one")->Click();
    ASSERT_EQ(state.calls.size(), 2u);
    EXPECT_EQ(state.calls[0], (Rml::VariantList{Rml::Variant(1), Rml::Variant(2)}));
    // The callback reads one argument where the first call gave two: a shorter list.
    EXPECT_EQ(state.calls[1], (Rml::VariantList{Rml::Variant(50)}));
    // The assignment after the call wrote through the pointer and marked the variable.
    EXPECT_EQ(state.volume, 51);
    EXPECT_TRUE(handle.IsVariableDirty("volume"));
    // A callback tells an event that bubbled from a child from one of its own element.
    Find("child")->DispatchEvent(Rml::EventId::Mouseout, {});
    Find("row")->DispatchEvent(Rml::EventId::Mouseout, {});
    EXPECT_EQ(state.call_elements, (Rml::StringList{"two>two", "one>one", "child>row", "row>row"}));

    // The two typed letters arrive as one change event, so one value is recorded. The handler then
    // assigns that value with '!' added.
    ASSERT_TRUE(Find("changer")->Focus());
    context->ProcessTextInput("hi");
    EXPECT_EQ(state.change_values, (Rml::VariantList{Rml::Variant("hi")}));
    EXPECT_EQ(state.name, "hi!");
    context->Update();
    EXPECT_EQ(Shown("pipe"), "HI! [South][51][x]");
    // This field is bound to the same variable and follows the write made from the other one.
    EXPECT_EQ(Attribute("name", "value"), "hi!");
}

TEST_F(DataModelTest, ASecondModelOfOneNameIsRefused) {
    // SetUp has already made this model. The empty name below is refused on its own account.
    EXPECT_FALSE(context->CreateDataModel("settings"));
    EXPECT_FALSE(context->CreateDataModel(""));
    EXPECT_TRUE(context->CreateDataModel("other"));
}

TEST_F(DataModelTest, BrokenBindingsAreLoggedOnceAndInert) {
    const char* rml = R"rml(<body data-model="settings">
<p id="a" data-if="volume >">a</p>
<p id="b" data-attr-title="missing + 1">b</p>
<p id="c">{{ volume | nothing }}</p>
<p id="d" data-event-click="nothing(1)">d</p>
<p id="e" data-for="x : areas[">e</p>
<p id="f" data-style-nothing="volume">f</p>
<p id="g" data-value="volume + 1">g</p>
<p id="h">{{ volume</p>
<div data-model="absent"><p id="i" data-if="x">i</p></div>
<p id="j" data-event-click="ev.x = 1">j</p>
<p id="k" data-for="item, i : areas"><span data-if="i.x">k</span></p>
</body>)rml";
    Load(rml);
    for (const char* fragment : {
             "fixture.rml:2: data-if: expression ends too early",
             "fixture.rml:3: data-attr-title: unknown variable 'missing'",
             "fixture.rml:4: text: unknown transform 'nothing'",
             "fixture.rml:5: data-event-click: unknown event callback 'nothing'",
             "fixture.rml:6: data-for: an index must be a whole number",
             "fixture.rml:7: data-style-nothing: unknown property 'nothing'",
             "fixture.rml:8: data-value: needs a variable to write to",
             "fixture.rml:9: '{{' without '}}' in text",
             "fixture.rml:10: unknown data model 'absent'",
             "fixture.rml:11: data-event-click: only a variable can be assigned",
             "fixture.rml:12: data-if: the index 'i' has no members",
         })
        EXPECT_TRUE(system.Logged(fragment)) << fragment;
    // Three copies of the broken element log once.
    int logged = 0;
    // The areas hold three entries, so a message written for each copy would be counted three
    // times.
    for (const Rml::String& message : system.messages)
        logged += message.find("fixture.rml:12:") != Rml::String::npos ? 1 : 0;
    EXPECT_EQ(logged, 1);
    // A condition that cannot be parsed leaves the element as it was: shown, not hidden.
    EXPECT_NE(Find("a")->GetProperty<int>(Rml::PropertyId::Display), 0);
    EXPECT_EQ(Attribute("b", "title"), "<none>");
    EXPECT_EQ(Shown("h"), "{{ volume");
    // The faulty bindings have to stay without effect later too, when every variable is marked and
    // the element with the unknown callback is clicked.
    handle.DirtyAllVariables();
    context->Update();
    Find("d")->Click();
    EXPECT_EQ(Shown("c"), "{{ volume | nothing }}");
}

TEST_F(DataModelTest, ThrowingCodeIsLoggedAndUpdatesGoOn) {
    Load();
    EXPECT_EQ(Shown("risky"), "1");
    state.getter_throws = true;
    // Marked together with "risky", so that one update has both a view that throws and a view that
    // has to be refreshed all the same.
    state.volume = 60;
    handle.DirtyVariable("risky");
    handle.DirtyVariable("volume");
    EXPECT_NO_THROW(context->Update());
    // The number counts the lines of kFixtureDocument from its first, so a line added above the
    // "risky" element changes it.
    EXPECT_TRUE(system.Logged("fixture.rml:18: 'risky' threw: getter failed"));
    // A read that threw shows as empty text, not as the last good value.
    EXPECT_EQ(Shown("risky"), "");
    EXPECT_EQ(Shown("text"), "Volume 60%");
    EXPECT_NO_THROW(Find("boom")->Click());
    EXPECT_TRUE(system.Logged("fixture.rml:19: 'boom' threw: callback failed"));
    // Once the getter works again, the view has to recover with the next marked update.
    state.getter_throws = false;
    state.volume = 61;
    handle.DirtyVariable("risky");
    handle.DirtyVariable("volume");
    context->Update();
    EXPECT_EQ(Shown("risky"), "1");
    EXPECT_EQ(Shown("text"), "Volume 61%");
}

TEST_F(DataModelTest, RemovedCopiesAndUnloadedDocumentsLeaveNoViews) {
    Load();
    // Code that takes copies away makes the loop start again from its first item.
    Rml::Element* list = Find("list");
    // Child 0 is the template, so index 2 is the second copy, "1:South". The returned pointer is
    // dropped, which destroys the element.
    list->RemoveChild(list->GetChild(2));
    handle.DirtyVariable("areas");
    context->Update();
    EXPECT_EQ(Shown("list"), "0:North1:South2:East|end");
    // Replaces the template along with its copies, so the loop itself is gone and marking "areas"
    // may bring nothing back.
    list->SetInnerRML("<li>plain</li>");
    handle.DirtyAllVariables();
    context->Update();
    EXPECT_EQ(Shown("list"), "plain");
    // The model outlives the document. Marking and updating afterwards must not reach views of
    // elements that no longer exist.
    context->UnloadDocument(document);
    context->Update();
    handle.DirtyAllVariables();
    EXPECT_NO_THROW(context->Update());
}

TEST_F(DataModelTest, LoopNestingAndCopiesAreBounded) {
    // Builds the given number of loops inside each other, all over "areas" but each with its own
    // item name, a0, a1 and so on.
    auto nested = [](int levels) {
        Rml::String rml = "<body data-model=\"settings\">";
        for (int i = 0; i < levels; ++i)
            rml += "<div data-for=\"a" + std::to_string(i) + " : areas\">";
        rml += "x";
        for (int i = 0; i < levels; ++i)
            rml += "</div>";
        return rml + "</body>";
    };
    // With a single entry each level makes one copy, so it is the depth and not the number of
    // copies that meets its limit.
    state.areas = {"one"};
    Load(nested(10).c_str());
    EXPECT_TRUE(system.Logged("data-for nested deeper than 8"));
    EXPECT_EQ(ShownText(document), "");
    // Load overwrites the pointer, so the first document has to be unloaded before the next one is
    // loaded.
    context->UnloadDocument(document);

    // 100 x 100 x 100 copies would be a million elements.
    state.areas.assign(100, "a");
    // Three levels stay within the limit of eight, so only the bound on copies can stop this one.
    Load(nested(3).c_str());
    EXPECT_TRUE(system.Logged("elements in copies"));
}

// Expressions evaluated in the fixture model: a table of text and what it reads.
TEST_F(DataModelTest, ExpressionsEvaluate) {
    struct Case {
        const char* expression;
        const char* result;
    };
    // Several rows pin down less obvious rules. Addition runs from left to right and turns to text
    // at the first text, so 'a' + 1 + 2 is "a12" but 1 + 2 + 'a' is "3a". An index past the end
    // reads empty, and numbers go beyond the 32-bit range without wrapping.
    const Case cases[] = {
        {"1 + 2 * 3", "7"},
        {"(1 + 2) * 3", "9"},
        {"7 / 2", "3.5"},
        {"-volume + 1", "-49"},
        {"'a' + 1 + 2", "a12"},
        {"1 + 2 + 'a'", "3a"},
        {"\"q\\\"x\"", "q\"x"},
        {"volume == 50 && show", "true"},
        {"volume != 50 || !show", "false"},
        {"volume >= '50'", "true"},
        {"'b' < 'a'", "false"},
        {"volume > 10 ? 'loud' : 'quiet'", "loud"},
        {"false ? 1 : true ? 2 : 3", "2"},
        {"areas[0] + areas[2]", "NorthEast"},
        {"areas[3]", ""},
        {"inputs.L[0]", "L/0"},
        {"name | upper | join('y')", "[ADA][y]"},
        {"1.5e3", "1500"},
        {"2147483647 + 1", "2147483648"},
        {"1 / 0", "inf"},
        {"mode", "Off"},
    };
    for (const Case& row : cases) {
        Rml::String escaped;
        // The expression is placed inside markup, so & and < have to be escaped, or the document
        // parser would take them for its own syntax.
        for (char c : Rml::String(row.expression))
            escaped += c == '&' ? "&amp;" : c == '<' ? "&lt;" : Rml::String(1, c);
        Rml::String rml = "<body data-model=\"settings\"><p id=\"p\">{{ " + escaped + " }}</p></body>";
        Rml::ElementDocument* loaded = context->LoadDocumentFromMemory(rml, "expression.rml");
        ASSERT_NE(loaded, nullptr) << row.expression << ": " << system.messages.back();
        context->Update();
        EXPECT_EQ(ShownText(loaded->GetElementById("p")), row.result) << row.expression;
        context->UnloadDocument(loaded);
    }
    // The source name is used for these documents only, so the check finds out whether one of the
    // valid expressions logged a complaint.
    EXPECT_FALSE(system.Logged("expression.rml"));

    const char* refused[] = {"1 +", "areas[-1]", "a[1",   "a[x]", "'open", "a..b",
                             "1 2", "f(1,",      "a = 1", "#",    "1abc",  "x |"};
    for (const char* text : refused) {
        // Made anew for each text, so a message found in it belongs to that text.
        Rml::String error;
        EXPECT_EQ(Rml::Detail::ParseDataExpression(text, error), nullptr) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
    // The brackets are balanced and the content is a plain 1, so the depth is the only reason to
    // refuse it.
    Rml::String deep(100, '(');
    Rml::String error;
    EXPECT_EQ(Rml::Detail::ParseDataExpression(deep + "1" + Rml::String(100, ')'), error), nullptr);
    EXPECT_EQ(error, "expression nested too deeply");
    // A flat chain of 5001 ones without a bracket is refused as well, so the limit on brackets is
    // not the only one.
    Rml::String long_sum = "1";
    for (int i = 0; i < 5000; ++i)
        long_sum += "+1";
    EXPECT_EQ(Rml::Detail::ParseDataExpression(long_sum, error), nullptr);
}

} // namespace
