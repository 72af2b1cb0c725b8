/*
 * Drives text fields, checkboxes, radio buttons, range sliders and tab sets with key, text and
 * pointer steps, then checks the attributes, child elements and events that result. Tests begin
 * with LoadControl, which loads a fresh body and routes the "change" events of one element into
 * `changes`. Run then plays the steps, and the test compares the log with the exact sequence
 * expected, so a surplus event fails as surely as a missing one. Text editing and range input are
 * table driven: a row holds markup, steps, final value and change log.
 */
#include "form_controls.h"
#include "input_fixture.h"
#include "text_shaping.h"

namespace {

using namespace ui_toolkit_test;
namespace Input = Rml::Input;
using Lines = std::vector<Rml::String>;

class FormControlsTest : public InputTest {
protected:
    // Loads the markup as the body and records the "change" values of `id`.
    void LoadControl(const Rml::String& body, const char* id) {
        // ASSERT macros compile only in functions returning void, so this helper must keep that
        // return type.
        ASSERT_NE(Load("<body>" + body + "</body>"), nullptr);
        ASSERT_NE(Find(id), nullptr);
        Find(id)->AddEventListener("change", &recorder);
        recorder.actions[Rml::String(id) + ":change"] = [this](Rml::Event& event) {
            changes.push_back(event.GetParameter<Rml::String>("value", "<none>"));
        };
    }
    // An absent attribute and an empty one both read as "" here.
    Rml::String Value(const char* id) { return Find(id)->GetAttribute<Rml::String>("value", ""); }
    // What a text field shows: the text before and after its caret.
    Rml::String Shown(const char* id) {
        Rml::Element* field = Find(id);
        // Relies on the child order of a text field: text before the caret, the caret itself, text
        // after it. The casts are unchecked, so this is for text and password fields only.
        return static_cast<Rml::ElementText*>(field->GetChild(0))->GetText() +
               static_cast<Rml::ElementText*>(field->GetChild(2))->GetText();
    }
    Lines changes;
};

// `caret` counts bytes, not characters: after "xy\xC3\xA9" it is 4. `changes` has one entry per
// step that altered the value; steps that only move the caret add none.
struct TextCase {
    const char* name;
    const char* initial;
    std::vector<Step> steps;
    const char* value;
    std::size_t caret;
    Lines changes;
};

// The second row, traced with | as the caret: two Lefts give "hél|lo", Backspace "hé|lo", Left
// "h|élo", Delete "h|lo", Home and X "X|hlo", End and ! "Xhlo!|".
const TextCase kTextCases[] = {
    {"typing_appends", "", {Text("ab"), Text("c")}, "abc", 3, {"ab", "abc"}},
    // "h\xC3\xA9llo" is "héllo": the caret steps over the two bytes of é as one character.
    {"caret_keys_and_deletion_by_character",
     "h\xC3\xA9llo",
     {Key(Input::KI_LEFT), Key(Input::KI_LEFT), Key(Input::KI_BACK), Key(Input::KI_LEFT), Key(Input::KI_DELETE),
      Key(Input::KI_HOME), Text("X"), Key(Input::KI_END), Text("!")},
     "Xhlo!",
     5,
     {"h\xC3\xA9lo", "hlo", "Xhlo", "Xhlo!"}},
    {"nothing_to_delete_sends_nothing",
     "ab",
     {Key(Input::KI_DELETE), Key(Input::KI_HOME), Key(Input::KI_BACK), Key(Input::KI_LEFT)},
     "ab",
     0,
     {}},
    // Line feeds (Return gives one) and other control characters stay out of a one-line field;
    // text that is not UTF-8 is refused whole.
    {"control_characters_and_bad_bytes_stay_out",
     "",
     {Text("\n"), Text("x\x01y\t"), Text("\xff\xfe"), Text("\xC3\xA9")},
     "xy\xC3\xA9",
     4,
     {"xy", "xy\xC3\xA9"}},
    // The clipboard holds "a\nb c"; V without Ctrl is no paste.
    {"paste_with_ctrl_v", "x", {Key(Input::KI_V, Input::KM_CTRL), Key(Input::KI_V)}, "xab c", 5, {"xab c"}},
};

class TextFieldTest : public FormControlsTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TextFieldTest, KeysAndTextEditTheValue) {
    const TextCase& row = GetParam();
    // Both types must store the same value, caret and change log; they differ only in what they
    // show.
    for (const char* type : {"text", "password"}) {
        SCOPED_TRACE(type);
        // The second pass would otherwise be compared with the first one's entries too.
        changes.clear();
        // The initial text goes into the markup unescaped, so rows must keep quotes and markup
        // characters out of it.
        LoadControl(Rml::String("<input id=\"field\" type=\"") + type + "\" value=\"" + row.initial + "\"/>", "field");
        system.SetClipboardText("a\nb c");
        // Rows count on focus leaving the caret at the end of the initial text: pasting into "x"
        // gives "xab c".
        ASSERT_TRUE(Find("field")->Focus());
        Run(row.steps);
        EXPECT_EQ(Value("field"), row.value);
        EXPECT_EQ(static_cast<Rml::ElementFormControlInput*>(Find("field"))->GetCaret(), row.caret);
        EXPECT_EQ(changes, row.changes);
        // One asterisk per character, not per byte: "xy\xC3\xA9" is four bytes but shows three.
        if (Rml::String(type) == "password")
            EXPECT_EQ(Shown("field"), Rml::String(Rml::Detail::DecodeUtf8(row.value).size(), '*'));
        else
            EXPECT_EQ(Shown("field"), row.value);
        // The next pass loads another element with the id "field", so this document goes first.
        document->Close();
    }
}

// The row name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, TextFieldTest, ::testing::ValuesIn(kTextCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FormControlsTest, TextFieldsShowACaretAndAskForTheKeyboardOnlyWhileFocused) {
    struct KeyboardSystem : CapturingSystemInterface {
        void ActivateKeyboard(Rml::Vector2f, float) override { calls.push_back("activate"); }
        void DeactivateKeyboard() override { calls.push_back("deactivate"); }
        Lines calls;
    } keyboard;
    // Replaces the fixture's system interface, so that keyboard requests land in `calls`.
    Rml::SetSystemInterface(&keyboard);
    LoadControl(R"(<input id="field" value="ab"/><div id="other" style="height: 10px; tab-index: auto"/>)", "field");
    Rml::Element* caret = Find("field")->GetChild(1);
    // A display of 0 is none: the caret element exists from the start but is not shown.
    EXPECT_EQ(caret->GetProperty<int>(Rml::PropertyId::Display), 0);
    ASSERT_TRUE(Find("field")->Focus());
    EXPECT_NE(caret->GetProperty<int>(Rml::PropertyId::Display), 0);
    // Up, down and Tab are the document's: nothing lies below the field, Tab goes on.
    Run({Key(Input::KI_DOWN)});
    EXPECT_EQ(FocusId(), "field");
    Run({Key(Input::KI_TAB)});
    EXPECT_EQ(FocusId(), "other");
    EXPECT_EQ(caret->GetProperty<int>(Rml::PropertyId::Display), 0);
    ASSERT_TRUE(Find("field")->Focus());
    document->RemoveChild(Find("field")); // focus leaves with the element
    // The pairs are focus and Tab, then focus again and removal. The Down key in between, which
    // moved nothing, adds no call.
    EXPECT_EQ(keyboard.calls, (Lines{"activate", "deactivate", "activate", "deactivate"}));
    // `keyboard` is a local, so the toolkit must be handed back the fixture's interface before it
    // goes out of scope.
    Rml::SetSystemInterface(&system);
}

TEST_F(FormControlsTest, DisabledControlsTakeNoInput) {
    // One control has disabled="disabled" and the other disabled="": the attribute's presence
    // counts, not its value.
    LoadControl(R"(<input id="field" value="a" disabled="disabled"/><input id="box" type="checkbox" disabled=""/>)",
                "field");
    // A disabled field still accepts focus here, so the text and Backspace below are really aimed
    // at it.
    ASSERT_TRUE(Find("field")->Focus());
    Run({Text("b"), Key(Input::KI_BACK)});
    Find("box")->Click();
    EXPECT_EQ(Value("field"), "a");
    EXPECT_FALSE(Find("box")->HasAttribute("checked"));
    EXPECT_TRUE(changes.empty());
}

TEST_F(FormControlsTest, RadioButtonsOfOneNameCheckOneAtATime) {
    LoadControl(R"(<input type="radio" name="targeting" id="switch" value="Switch" checked="checked"/>
<input type="radio" name="targeting" id="hold" value="Hold"/>
<input type="radio" name="other" id="other" value="x" checked="checked"/>)",
                "hold");
    Find("switch")->AddEventListener("change", &recorder);
    // Both buttons of the group now write to `changes`, so an event from the one losing its check
    // would show up too.
    recorder.actions["switch:change"] = recorder.actions["hold:change"];
    Find("hold")->Click();
    EXPECT_TRUE(Find("hold")->HasAttribute("checked"));
    EXPECT_FALSE(Find("switch")->HasAttribute("checked"));
    EXPECT_TRUE(Find("other")->HasAttribute("checked"));
    Find("hold")->Click(); // checked already: nothing changes
    ASSERT_TRUE(Find("switch")->Focus());
    Run({Key(Input::KI_RETURN)});
    EXPECT_TRUE(Find("switch")->HasAttribute("checked"));
    EXPECT_FALSE(Find("hold")->HasAttribute("checked"));
    // Only the button that becomes checked reports a change.
    EXPECT_EQ(changes, (Lines{"Hold", "Switch"}));
}

TEST_F(FormControlsTest, CheckboxesToggleAndReportTheirValue) {
    LoadControl(R"(<input type="checkbox" id="box"/><input type="checkbox" id="named" value="beeps"/>)", "box");
    Find("named")->AddEventListener("change", &recorder);
    recorder.actions["named:change"] = recorder.actions["box:change"];
    Find("box")->Click();
    EXPECT_TRUE(Find("box")->HasAttribute("checked"));
    Find("box")->Click();
    EXPECT_FALSE(Find("box")->HasAttribute("checked"));
    Find("named")->Click();
    // Without a value attribute a checked box reports "on"; unchecking reports an empty value.
    EXPECT_EQ(changes, (Lines{"on", "", "beeps"}));
}

// `attributes` is pasted into the tag as it stands. `changes` lists only real moves: in the first
// row the fourth Right at 10 and the sixth Left at 0 add nothing, leaving eight entries for ten
// keys.
struct RangeCase {
    const char* name;
    const char* attributes;
    std::vector<Step> steps;
    const char* value;
    Lines changes;
};

// The range is 200 px wide at the document's left edge, 20 px high.
const RangeCase kRangeCases[] = {
    {"keys_step_and_stop_at_the_limits",
     R"(min="0" max="10" step="2" value="4")",
     {Key(Input::KI_RIGHT), Key(Input::KI_RIGHT), Key(Input::KI_RIGHT), Key(Input::KI_RIGHT), Key(Input::KI_LEFT),
      Key(Input::KI_LEFT), Key(Input::KI_LEFT), Key(Input::KI_LEFT), Key(Input::KI_LEFT), Key(Input::KI_LEFT)},
     "0",
     {"6", "8", "10", "8", "6", "4", "2", "0"}},
    // 50 px is 2.5, snapped to 2; the drag to 150 px is 7.5, snapped to 8; beyond the end is 10.
    {"press_and_drag_set_the_value",
     R"(min="0" max="10" step="2" value="4")",
     {Move(50, 10), Down(), Move(150, 10), Move(400, 10), Move(410, 10), Up()},
     "10",
     {"2", "8", "10"}},
    {"step_any_moves_freely",
     R"(min="0" max="1" step="any" value="0.5")",
     {Move(50, 10), Down(), Up(), Key(Input::KI_RIGHT)},
     "0.26",
     {"0.25", "0.26"}},
    // Numbers that are not numbers take the defaults (0 to 100, step 1); a maximum below the
    // minimum is the minimum.
    {"bad_numbers_take_defaults", R"(min="x" max="1e400" value="50.5")", {Key(Input::KI_RIGHT)}, "52", {"52"}},
    {"maximum_below_minimum", R"(min="5" max="1")", {Key(Input::KI_LEFT), Move(150, 10), Down(), Up()}, "", {}},
};

class RangeTest : public FormControlsTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(RangeTest, KeysAndPointerMoveTheValue) {
    const RangeCase& row = GetParam();
    // With a width of 200 px from x = 0, a pointer at x stands for x / 200 of the range: 50 px on
    // 0 to 1 is 0.25.
    LoadControl(Rml::String(R"(<input id="range" type="range" style="display: block; width: 200px; height: 20px" )") +
                    row.attributes + "/>",
                "range");
    ASSERT_TRUE(Find("range")->Focus());
    Run(row.steps);
    // In the maximum_below_minimum row both limits are 5, so no input can move the value and the
    // attribute is never written: it reads as "".
    EXPECT_EQ(Value("range"), row.value);
    EXPECT_EQ(changes, row.changes);
}

INSTANTIATE_TEST_SUITE_P(Rows, RangeTest, ::testing::ValuesIn(kRangeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FormControlsTest, RangeBarSitsAtTheValue) {
    LoadControl(R"(<input id="range" type="range" min="0" max="10" value="4"/>)", "range");
    Rml::Element* bar = Find("range")->GetChild(0)->GetChild(0);
    EXPECT_EQ(bar->GetTagName(), "sliderbar");
    // 4 on a range of 0 to 10 is 40 percent of the way.
    EXPECT_EQ(*bar->GetLocalProperty(Rml::PropertyId::Left), Rml::Property(40.0f, Rml::Unit::PERCENT));
    // The bar follows the attribute at once; no frame is run before the check.
    Find("range")->SetAttribute("value", "10");
    EXPECT_EQ(*bar->GetLocalProperty(Rml::PropertyId::Left), Rml::Property(100.0f, Rml::Unit::PERCENT));
    // Turned into a text field, it shows its value as text instead.
    Find("range")->SetAttribute("type", "text");
    EXPECT_EQ(Shown("range"), "10");
}

TEST_F(FormControlsTest, TabHeadersActivateTheirTabWithTabchange) {
    // The headers lie side by side, each 100 px wide, so x = 150 hits t1 and x = 250 hits t2.
    LoadControl(R"(<tabset id="set"><tabs><tab id="t0" style="width: 100px; height: 30px">A</tab><tab id="t1"
style="width: 100px; height: 30px">B</tab><tab id="t2" style="width: 100px; height: 30px; tab-index: auto">C</tab></tabs>
<panels><panel id="p0"/><panel id="p1"/><panel id="p2"/></panels></tabset>)",
                "set");
    // Gives one string for all three panels, a dash for each one not displayed: "-p1-" means that
    // only p1 shows.
    auto displayed = [&] {
        Rml::String shown;
        for (const char* id : {"p0", "p1", "p2"})
            shown += Find(id)->GetProperty<int>(Rml::PropertyId::Display) == 0 ? "-" : id;
        return shown;
    };
    EXPECT_EQ(displayed(), "p0--");
    EXPECT_TRUE(Find("t0")->IsPseudoClassSet("selected"));
    Find("set")->AddEventListener("tabchange", &recorder);
    recorder.actions["set:tabchange"] = [this](Rml::Event& event) {
        changes.push_back(std::to_string(event.GetParameter<int>("tab_index", -1)));
    };
    Run({Move(150, 10), Down(), Up()});
    EXPECT_EQ(displayed(), "-p1-");
    ASSERT_TRUE(Find("t2")->Focus());
    // Return activates t2, so the click that follows lands on a tab already active and must not
    // send a second tabchange.
    Run({Key(Input::KI_RETURN), Move(250, 10), Down(), Up()});
    EXPECT_EQ(displayed(), "--p2");
    EXPECT_TRUE(Find("t2")->IsPseudoClassSet("selected"));
    // LoadControl listens for "change" on the set as well, so this also shows that switching tabs
    // sends no such event.
    EXPECT_EQ(changes, (Lines{"1", "2"}));
}

} // namespace
