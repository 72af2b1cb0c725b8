/*
 * Takes three documents through scripted changes and compares the boxes after each one with those
 * of a fresh document. A step is a function applied to whichever document it is given, so the same
 * steps can be replayed on the document under test and on its reference. Open brings a document to
 * a chosen step, Collect flattens its element tree into a list of placed boxes, and Differences
 * pairs two such lists by path and describes what does not agree. Steps build on one another, so
 * their order matters and replaying them must give the same content each time.
 */
#include "layout_fixture.h"

#include <functional>
#include <map>
#include <sstream>

// An update lays out only what a change can reach. Whatever it keeps, it must leave every box
// where a layout of the whole document would put it: each case changes the content of a document
// step by step and compares the boxes after every update with a fresh document that took the same
// changes before its first layout.

namespace {
// Names that other sources of this program also define.
namespace incremental_layout {

using Rml::Detail::ElementAccess;
using ui_toolkit_test::BoxRect;
using ui_toolkit_test::LayoutTest;

using Change = std::function<void(Rml::ElementDocument&)>;

// The label appears in the trace of a failure, to tell which change led to the wrong boxes.
struct Step {
    const char* what;
    Change change;
};

// One document with the size and pixel ratio to lay it out at. The changes made before the first
// layout apply to both the updated and the reference document, and are not compared as steps of
// their own.
struct Case {
    const char* name;
    Rml::String rml;
    Rml::Vector2i dimensions;
    float dp_ratio;
    std::vector<Change> before_first_layout; // the state the document is first laid out in
    std::vector<Step> steps;
};

// GoogleTest finds this by the type's namespace and uses it to print the parameter, in place of a
// dump of its bytes.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

// A missing id is recorded as a failure without ending the test, so callers must still check for
// null.
Rml::Element* ById(Rml::ElementDocument& document, const char* id) {
    Rml::Element* element = document.GetElementById(id);
    if (!element)
        ADD_FAILURE() << "no element #" << id;
    return element;
}

// The element is looked up when the change runs, not when it is made, since each document has its
// own. The text is copied into the function, but the id is kept as a pointer and has to outlive
// it, as a string literal does.
Change SetText(const char* id, Rml::String text) {
    return [id, text](Rml::ElementDocument& d) {
        if (Rml::Element* e = ById(d, id))
            e->SetInnerRML(text);
    };
}

// The capture copies three pointers and not their characters, so pass literals or other strings
// that outlive the case.
Change SetStyle(const char* id, const char* property, const char* value) {
    return [=](Rml::ElementDocument& d) {
        if (Rml::Element* e = ById(d, id))
            e->SetProperty(property, value);
    };
}

// Adds to the content instead of replacing it, so the elements already in the parent are kept
// along with their boxes.
Change Append(const char* id, Rml::String rml) {
    return [id, rml](Rml::ElementDocument& d) {
        Rml::Element* parent = ById(d, id);
        if (!parent)
            return;
        // The markup is parsed inside a div that is never attached to the document; only its
        // children move over.
        Rml::ElementPtr holder = d.CreateElement("div");
        holder->SetInnerRML(rml);
        // Taking child 0 each time keeps the order, as the rest shift down when it leaves: "three"
        // is appended before "four".
        while (holder->GetNumChildren() > 0)
            parent->AppendChild(holder->RemoveChild(holder->GetChild(0)));
    };
}

// The pointer that RemoveChild hands back is dropped, which destroys the element, so nothing may
// use it afterwards.
Change Remove(const char* id) {
    return [id](Rml::ElementDocument& d) {
        if (Rml::Element* e = ById(d, id))
            e->GetParentNode()->RemoveChild(e);
    };
}

// What is compared for one element. For a hidden one the box and scroll size keep their defaults,
// so geometry left from when it was shown cannot count as a difference.
struct Placed {
    std::string path;
    bool displayed = false;
    BoxRect box;
    Rml::Vector2f scroll_size;
};

// Walks the tree with each parent before its children. A path joins ids where there are any, as in
// /#top/#flow/#inline, and otherwise tag and index, as in div[1]. Siblings must not share an id,
// because the path is the key by which the two layouts are matched.
void Collect(Rml::Element& element, const std::string& path, std::vector<Placed>& out) {
    Rml::Detail::ElementBox& box = ElementAccess::Box(element);
    Placed placed{path, box.displayed, {}, {}};
    if (box.displayed) {
        placed.box = {element.GetAbsoluteLeft(), element.GetAbsoluteTop(), box.size.x, box.size.y};
        placed.scroll_size = box.scroll_size;
    }
    out.push_back(placed);
    // Nothing below a hidden element is listed, so boxes kept there from an earlier layout are not
    // compared.
    if (!box.displayed)
        return;
    for (int i = 0; i < element.GetNumChildren(); ++i) {
        Rml::Element& child = *element.GetChild(i);
        std::string name =
            child.GetId().empty() ? child.GetTagName() + "[" + std::to_string(i) + "]" : "#" + child.GetId();
        Collect(child, path + "/" + name, out);
    }
}

std::vector<Placed> Boxes(Rml::ElementDocument& document) {
    std::vector<Placed> boxes;
    Collect(document, "", boxes);
    return boxes;
}

// The boxes that differ, one line each, and the elements only one of the layouts shows.
std::string Differences(const std::vector<Placed>& updated, const std::vector<Placed>& whole) {
    // Holds pointers into the second list, which must stay unchanged while the map is in use.
    std::map<std::string, const Placed*> by_path;
    for (const Placed& placed : whole)
        by_path[placed.path] = &placed;
    // Scroll sizes may differ by a hundredth of a pixel, which leaves room for rounding when the
    // layouts add up in a different order.
    auto close = [](float a, float b) { return std::abs(a - b) <= 0.01f; };
    auto describe = [](std::ostream& out, const Placed& p) {
        out << (p.displayed ? "" : "(hidden) ") << p.box << " scroll {" << p.scroll_size.x << ", " << p.scroll_size.y
            << "}";
    };
    std::ostringstream out;
    for (const Placed& a : updated) {
        auto found = by_path.find(a.path);
        if (found == by_path.end()) {
            out << a.path << " is only in the updated layout\n";
            continue;
        }
        const Placed& b = *found->second;
        // Removing each match leaves only the elements that the updated layout lacks, which the
        // last loop reports. The reference b stays valid, since it refers to the list and not to
        // the map entry.
        by_path.erase(found);
        if (a.displayed == b.displayed && ui_toolkit_test::Near(a.box, b.box) &&
            close(a.scroll_size.x, b.scroll_size.x) && close(a.scroll_size.y, b.scroll_size.y))
            continue;
        out << a.path << " ";
        describe(out, a);
        out << ", whole layout ";
        describe(out, b);
        out << "\n";
    }
    for (const auto& [path, placed] : by_path)
        out << path << " is only in the whole layout\n";
    return out.str();
}

class IncrementalLayoutTest : public LayoutTest, public ::testing::WithParamInterface<Case> {
protected:
    // The case's document in `in`, first laid out after its first `steps_taken` steps.
    static Rml::ElementDocument* Open(Rml::Context& in, const Case& c, std::size_t steps_taken) {
        Rml::ElementDocument* d = in.LoadDocumentFromMemory(c.rml);
        if (!d)
            return nullptr;
        // All changes come before the one Update, so the document is laid out for the first time
        // in its final state. With steps_taken at 0 that is the starting state of the case.
        for (const Change& change : c.before_first_layout)
            change(*d);
        for (std::size_t i = 0; i < steps_taken; ++i)
            c.steps[i].change(*d);
        d->Show();
        in.Update();
        return d;
    }
};

TEST_P(IncrementalLayoutTest, EveryUpdateLeavesTheBoxesOfAWholeLayout) {
    if (fonts_loaded != 9)
        GTEST_SKIP() << "the program's fonts are not in this build";
    const Case& c = GetParam();
    // The documents laid out whole live in a context of their own, so that the document under
    // test sees exactly one update per step.
    Rml::Context* reference = Rml::CreateContext("reference", c.dimensions);
    ASSERT_NE(reference, nullptr);
    // Both contexts need the same size and ratio, or every box would differ for reasons unrelated
    // to the update.
    reference->SetDensityIndependentPixelRatio(c.dp_ratio);
    context->SetDimensions(c.dimensions);
    context->SetDensityIndependentPixelRatio(c.dp_ratio);
    // This document stays open through all the steps, so an error kept from one update can still
    // show in a later comparison.
    Rml::ElementDocument* updated = Open(*context, c, 0);
    ASSERT_NE(updated, nullptr);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        SCOPED_TRACE(c.steps[i].what);
        c.steps[i].change(*updated);
        context->Update();
        // Replays the steps from the beginning: at i = 2 the fresh document takes steps 0, 1 and 2
        // before its first layout.
        Rml::ElementDocument* whole = Open(*reference, c, i + 1);
        ASSERT_NE(whole, nullptr);
        std::string differences = Differences(Boxes(*updated), Boxes(*whole));
        EXPECT_TRUE(differences.empty()) << differences;
        // Clears the reference context, so that the next fresh document is laid out there on its
        // own.
        reference->UnloadDocument(whole);
        reference->Update();
    }
}

const char* const kLongText = "A line of text long enough to wrap more than once inside the narrow boxes of these "
                              "documents, so that the height of its box follows its width.";

// The prompt as the UI builds it: laid out once with empty texts, then filled when it opens.
Case Prompt() {
    // At 360 pixels high a ratio of 1/3 makes the view 1080dp tall.
    Case c{"Prompt", ui_toolkit_testing::PromptMarkup(), {640, 360}, 1.0f / 3.0f, {}, {}};
    for (const char* id : {"header", "body", "confirm", "cancel"})
        c.before_first_layout.push_back(SetText(id, ""));
    c.steps = {
        {"the texts filled",
         [](Rml::ElementDocument& d) {
             // Each call makes a change and applies it at once, so the single update that follows
             // has four changed texts to deal with.
             SetText("header", "Are you sure you want to quit?")(d);
             SetText("body", "Any progress since your last save will be lost.")(d);
             SetText("confirm", "Quit")(d);
             SetText("cancel", "Cancel")(d);
         }},
        {"a longer body", SetText("body", kLongText)},
        {"one button hidden", SetStyle("cancel", "display", "none")},
        {"the body emptied", SetText("body", "")},
        {"the button shown again", SetStyle("cancel", "display", "block")},
    };
    return c;
}

// The mod configuration page: a header, and a body whose scrolling list of options takes the
// height left below it, beside a description that follows the hovered option.
Case ConfigPage() {
    // At a ratio of 0.5 the window asks for 750 by 450 pixels in a view of 640 by 360. Its limits
    // of 94% and 92% therefore decide, giving about 601.6 by 331.2, and the percent sizes inside
    // follow from those.
    Case c{"ConfigPage",
           R"(<rml><head><style>
div { display: block; }
body { width: 100%; height: 100%; display: flex; flex-direction: column; font-size: 20dp; line-height: 28dp; }
.row { display: flex; flex-direction: row; }
.column { display: flex; flex-direction: column; }
.option { display: flex; flex-direction: column; row-gap: 16dp; height: 100dp; }
</style></head><body>
<div id="backdrop" style="display: flex; flex: 1 1 auto; align-items: center; justify-content: center;">
 <div id="window" class="column" style="box-sizing: border-box; width: 1500dp; max-width: 94%; height: 900dp;
      max-height: 92%; border-width: 1.1dp; padding: 16dp;">
  <div id="host" style="display: flex; width: 100%; height: 100%;">
   <div id="page" class="column" style="flex: 1 1 100%; height: 100%;">
    <div id="header" class="row" style="align-items: center; padding: 12dp; column-gap: 24dp;">
     <div id="back" style="padding: 8dp;">Back</div><div id="title" style="font-size: 36dp;">Title</div>
    </div>
    <div id="body" class="row" style="justify-content: space-evenly; padding: 32dp; flex: 1 1 100%;">
     <div id="options" style="flex-basis: 100%; height: 100%;">
      <div id="list" style="flex: 1 1 100%; width: 100%; height: 100%; max-height: 100%; overflow-y: auto;"/>
     </div>
     <div id="description" style="min-width: 800dp; padding: 0dp 16dp;"></div>
    </div>
   </div>
  </div>
 </div>
</div>
</body></rml>)", {640, 360}, 0.5f, {}, {}};
    // An option is 100dp high, 50 pixels here, so the five present after the later step need 250
    // pixels of scroll height in the list.
    auto option = [](const char* id, const char* name) {
        return Rml::String("<div id=\"") + id + "\" class=\"option\"><div>" + name + "</div><div>value</div></div>";
    };
    c.steps = {
        {"the title set", SetText("title", "Tuner")},
        // Two changes in one update, the one laid out from inside what the other lays out.
        {"options added as the title changes",
         [option](Rml::ElementDocument& d) {
             Append("list", option("volume", "Volume") + option("scale", "Scale"))(d);
             SetText("title", "Tuner settings")(d);
         }},
        {"an option hovered", SetText("description", "How loud.")},
        {"a long description", SetText("description", kLongText)},
        {"more options than fit", Append("list", option("a", "A") + option("b", "B") + option("c", "C"))},
        {"the description cleared", SetText("description", "")},
        {"options removed",
         [](Rml::ElementDocument& d) {
             // Takes out four of the five options, leaving only the volume.
             for (const char* id : {"a", "b", "c", "scale"})
                 Remove(id)(d);
         }},
    };
    return c;
}

// Blocks, inline boxes, flex rows and columns of content-sized items, percent heights and boxes
// placed in a block above the part that changes.
Case Mixed() {
    // The box #floating sits inside #pinned but is placed against #frame, its nearest positioned
    // ancestor. When #grower makes #frame taller, the corner box must move although nothing inside
    // #pinned, whose size is fixed, has changed.
    Case c{"Mixed",
           R"(<rml><head><style>
div { display: block; }
body { width: 100%; height: 100%; font-size: 16px; line-height: 20px; }
</style></head><body>
<div id="top" style="width: 400px; margin: 0px auto; padding: 4px;">
 <div id="flow">First <span id="inline">inline</span> text<div id="ib" style="display: inline-block;">box</div></div>
 <div id="row" style="display: flex; column-gap: 6px;">
  <div id="grow" style="flex: 1 1 auto;">grows</div><div id="fit">fits</div><div id="fixed" style="width: 50px;"/>
 </div>
 <div id="stack" style="display: flex; flex-direction: column; width: 200px;">
  <div id="item1">one</div><div id="item2" style="display: flex;"><div id="inner">two</div></div>
 </div>
 <div id="tall" style="height: 120px;">
  <div id="half" style="height: 50%;"><div id="deep">deep</div></div>
  <div id="after">after</div>
 </div>
 <div id="frame" style="position: relative;">
  <div id="pinned" style="width: 200px; height: 60px;">
   <div id="floating" style="position: absolute; right: 0px; bottom: 0px;">corner</div><div id="pinned-text">pinned</div>
  </div>
  <div id="grower">grows</div>
 </div>
 <div id="tail">tail</div>
</div>
</body></rml>)",
           {800, 600},
           1.0f,
           {},
           {}};
    // Effects accumulate: #fit still holds the long text when #top narrows from 400 to 300 pixels,
    // so its wrapping must be worked out again. The text put in #deep outgrows #half, which stays
    // at 50% of 120, or 60 pixels.
    c.steps = {
        {"inline text grows", SetText("inline", "much longer inline text that wraps the line")},
        {"a row item grows", SetText("fit", kLongText)},
        {"a column item grows", SetText("inner", kLongText)},
        {"a percent-height child fills", SetText("deep", kLongText)},
        {"text beside a box placed in a block above", SetText("pinned-text", kLongText)},
        {"that block grows", SetText("grower", kLongText)},
        {"the outer width changes", SetStyle("top", "width", "300px")},
        {"a row item hidden", SetStyle("grow", "display", "none")},
        {"a column item emptied", SetText("inner", "")},
        {"content appended", Append("stack", "<div>three</div><div>four</div>")},
        {"the escaping box removed", Remove("floating")},
    };
    return c;
}

// The case name becomes the end of the test's name, so it has to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Documents, IncrementalLayoutTest, ::testing::Values(Prompt(), ConfigPage(), Mixed()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

} // namespace incremental_layout
} // namespace
