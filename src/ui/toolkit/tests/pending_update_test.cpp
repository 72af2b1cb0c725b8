#include "layout_fixture.h"

#include <functional>

// Whether a context has something to draw anew: every kind of change is pending until an update
// takes it, an update and a render of documents at rest leave nothing pending, and what an update
// leaves behind itself (a hover moved under a pointer that stood still) waits for the next one.

namespace {
// Names that other sources of this program also define.
namespace pending_update {

using ui_toolkit_test::LayoutTest;

const char* const kDocument = R"(<rml><head><style>
div { display: block; }
body { width: 100%; height: 100%; font-size: 16px; }
#list { height: 40px; overflow-y: auto; }
.row { height: 30px; }
#hidden { display: none; }
</style></head><body data-model="pending">
<div id="spacer" style="height: 0px;"/>
<div id="target" style="width: 200px; height: 100px;">target</div>
<div id="list"><div class="row">1</div><div class="row">2</div><div class="row">3</div></div>
<div id="hidden"><div id="inside">inside</div></div>
<p id="bound">{{ volume }}</p>
<input id="field" type="text" value="abc"/>
</body></rml>)";

class PendingUpdateTest : public LayoutTest {
protected:
    // One frame as the UI draws it.
    void Frame() {
        context->Update();
        context->Render();
    }
    Rml::Element* Get(const char* id) {
        Rml::Element* element = Find(id);
        EXPECT_NE(element, nullptr) << id;
        return element;
    }
};

TEST_F(PendingUpdateTest, EveryChangeIsPendingUntilAnUpdateTakesIt) {
    int volume = 40;
    Rml::DataModelConstructor model = context->CreateDataModel("pending");
    ASSERT_TRUE(model);
    ASSERT_TRUE(model.Bind("volume", &volume));
    Rml::ElementDocument* other = context->LoadDocumentFromMemory("<rml><body>other</body></rml>");
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(context->HasPendingUpdate()) << "nothing drawn yet";
    document = context->LoadDocumentFromMemory(kDocument);
    ASSERT_NE(document, nullptr);
    document->Show();
    // In front, and without the focus: hiding it changes nothing else.
    other->Show(Rml::ModalFlag::None, Rml::FocusFlag::None);
    Frame();
    EXPECT_FALSE(context->HasPendingUpdate());
    Frame();
    EXPECT_FALSE(context->HasPendingUpdate()) << "an update and a render at rest change nothing";

    Rml::ElementPtr detached = document->CreateElement("div");
    struct Step {
        const char* what;
        std::function<void()> change;
        bool pending;             // before the next update
        bool left_behind = false; // after it: the update itself changed something
    };
    const Step steps[] = {
        {"a property", [&] { Get("target")->SetProperty("width", "150px"); }, true},
        {"a class", [&] { Get("target")->SetClass("wide", true); }, true},
        {"an attribute", [&] { Get("target")->SetAttribute("title", "t"); }, true},
        {"a text", [&] { Get("target")->SetInnerRML("another text"); }, true},
        {"a child added", [&] { Get("target")->AppendChild(document->CreateElement("div")); }, true},
        {"a child removed", [&] { Get("target")->RemoveChild(Get("target")->GetChild(0)); }, true},
        {"scrolled", [&] { Get("list")->SetScrollTop(20.0f); }, true},
        {"scrolled to where it is", [&] { Get("list")->SetScrollTop(20.0f); }, false},
        {"an element inside a box not displayed", [&] { Get("inside")->SetProperty("color", "red"); }, true},
        {"a bound value",
         [&] {
             volume = 41;
             model.GetModelHandle().DirtyVariable("volume");
         },
         true},
        {"the front document hidden", [&] { other->Hide(); }, true},
        {"and shown again", [&] { other->Show(Rml::ModalFlag::None, Rml::FocusFlag::None); }, true},
        {"the document behind pulled to the front", [&] { document->PullToFront(); }, true},
        {"the front document pulled to the front", [&] { document->PullToFront(); }, false},
        {"new dimensions",
         [&] {
             context->SetDimensions({1280, 720});
         },
         true},
        {"a new dp ratio", [&] { context->SetDensityIndependentPixelRatio(2.0f); }, true},
        {"text typed",
         [&] {
             Get("field")->Focus();
             context->ProcessTextInput("d");
         },
         true},
        {"an element outside every document", [&] { detached->SetProperty("width", "1px"); }, false},
        {"the pointer moved over an element", [&] { context->ProcessMouseMove(50, 50, 0); }, true},
        // The pointer stays; the element moves away from under it: the update that moves it
        // takes the hover off afterwards, which the next update draws.
        {"the element under a still pointer moved", [&] { Get("spacer")->SetProperty("height", "200px"); }, true, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        EXPECT_EQ(context->HasPendingUpdate(), step.pending);
        Frame();
        EXPECT_EQ(context->HasPendingUpdate(), step.left_behind);
        Frame();
        EXPECT_FALSE(context->HasPendingUpdate());
    }
    EXPECT_FALSE(Get("target")->IsPseudoClassSet("hover"));
}

} // namespace pending_update
} // namespace
