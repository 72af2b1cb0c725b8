/*
 * Exercises the toolkit's core: event dispatch and focus, tab sets, contexts, font loading, the
 * adapter for older render interfaces, data model binding and the debugger. The event tests attach
 * listeners that write to one shared trace, then compare that trace with the route the event
 * should have taken. EventTest adds a body with two nested divs to ToolkitTest, while the other
 * tests use ToolkitTest directly. Listeners and the render interface are handed over by raw
 * address, so a local one has to be detached before its scope ends.
 */
#include "toolkit_fixture.h"

#include <filesystem>
#include <fstream>
#include <random>

namespace {

using ui_toolkit_test::ToolkitTest;

// Appends "name:phase" to a trace that several listeners share by reference, so the order of calls
// across them is kept. The vector has to outlive the listener.
class TraceListener : public Rml::EventListener {
public:
    TraceListener(std::vector<Rml::String>& trace, Rml::String name) : trace_(trace), name_(std::move(name)) {}
    void ProcessEvent(Rml::Event& event) override {
        // The phase is written as its number: 1 while capturing, 2 at the target, 4 while
        // bubbling. The entry is made before on_event runs, so it is there even if the handler
        // destroys the element.
        trace_.push_back(name_ + ":" + std::to_string(static_cast<int>(event.GetPhase())));
        if (on_event)
            on_event(event);
    }
    // Left empty, the listener only records; calling an empty std::function would throw, hence the
    // check above. It is public so that a test can change the reaction of a listener already
    // attached.
    std::function<void(Rml::Event&)> on_event;

private:
    std::vector<Rml::String>& trace_;
    Rml::String name_;
};

class EventTest : public ToolkitTest {
protected:
    void SetUp() override {
        ToolkitTest::SetUp();
        document = context->LoadDocumentFromMemory("<body><div id=\"outer\"><div id=\"inner\"/></div></body>");
        ASSERT_NE(document, nullptr);
        outer = document->GetElementById("outer");
        inner = document->GetElementById("inner");
    }
    // Declared ahead of the listeners that refer to it: members are destroyed in reverse order, so
    // the vector goes last.
    std::vector<Rml::String> trace;
    TraceListener capture{trace, "capture"}, at_outer{trace, "outer"}, at_inner{trace, "inner"}, at_body{trace, "body"};
    Rml::ElementDocument* document = nullptr;
    // Plain pointers into the document's tree. They dangle once a test removes and destroys the
    // elements.
    Rml::Element* outer = nullptr;
    Rml::Element* inner = nullptr;
};

TEST_F(EventTest, EventsTravelCaptureTargetBubbleAndStopWhenAsked) {
    // The third argument asks for the capture phase, which lets this listener run before the
    // target although it sits on the document.
    document->AddEventListener(Rml::EventId::Click, &capture, true);
    document->AddEventListener(Rml::EventId::Click, &at_body);
    outer->AddEventListener("click", &at_outer);
    inner->AddEventListener(Rml::EventId::Click, &at_inner);
    EXPECT_TRUE(inner->DispatchEvent(Rml::EventId::Click, {{"button", Rml::Variant(0)}}));
    EXPECT_EQ(trace, (std::vector<Rml::String>{"capture:1", "inner:2", "outer:4", "body:4"}));

    trace.clear();
    // The handler runs while the event bubbles, after capture and target are done. Stopping here
    // therefore drops only "body:4" from the second trace and turns the result of the dispatch to
    // false.
    at_outer.on_event = [](Rml::Event& event) {
        EXPECT_EQ(event.GetParameter<int>("button", -1), 0);
        EXPECT_EQ(event.GetCurrentElement()->GetId(), "outer");
        EXPECT_EQ(event.GetTargetElement()->GetId(), "inner");
        event.StopPropagation();
    };
    EXPECT_FALSE(inner->DispatchEvent(Rml::EventId::Click, {{"button", Rml::Variant(0)}}));
    EXPECT_EQ(trace, (std::vector<Rml::String>{"capture:1", "inner:2", "outer:4"}));
}

TEST_F(EventTest, HandlersMayRemoveListenersAndDestroyElementsMidDispatch) {
    outer->AddEventListener(Rml::EventId::Mousedown, &at_outer);
    inner->AddEventListener(Rml::EventId::Mousedown, &at_inner);
    document->AddEventListener(Rml::EventId::Mousedown, &at_body);
    // The target's handler removes the body's listener and destroys its own parent (and so itself).
    at_inner.on_event = [&](Rml::Event&) {
        document->RemoveEventListener(Rml::EventId::Mousedown, &at_body);
        document->RemoveChild(outer); // the returned pointer dies here, taking inner with it
    };
    // From here on outer and inner point to destroyed elements, so only the document may still be
    // asked.
    inner->DispatchEvent(Rml::EventId::Mousedown, {});
    // Neither ancestor is reached: outer was removed from the tree, and the body's listener was
    // taken away before its turn came.
    EXPECT_EQ(trace, std::vector<Rml::String>{"inner:2"});
    EXPECT_EQ(document->GetNumChildren(), 0);
}

TEST_F(EventTest, AnElementCannotBecomeItsOwnDescendantsChild) {
    // The returned pointer owns the subtree. Keeping it in a variable keeps outer and inner alive
    // while they are out of the document.
    Rml::ElementPtr detached = document->RemoveChild(outer);
    ASSERT_EQ(detached.get(), outer);
    // inner lies inside outer, so accepting this would close a loop in the tree. The refusal gives
    // null and leaves the old parent link as it was.
    EXPECT_EQ(inner->AppendChild(std::move(detached)), nullptr);
    EXPECT_TRUE(system.Logged("<div> cannot be appended to <div>"));
    EXPECT_EQ(inner->GetNumChildren(), 0);
    EXPECT_EQ(inner->GetParentNode(), outer);
    delete outer; // refused elements stay with the caller's code, which released them
}

TEST_F(EventTest, FocusMovesBetweenElementsWithBlurAndFocusEvents) {
    // Needed first, since elements of a hidden document take no focus, as the end of this test
    // shows.
    document->Show();
    inner->AddEventListener(Rml::EventId::Focus, &at_inner);
    inner->AddEventListener(Rml::EventId::Blur, &at_inner);
    ASSERT_TRUE(inner->Focus(true));
    // The context, the document and the ancestor have to name the same focused element.
    EXPECT_EQ(context->GetFocusElement(), inner);
    EXPECT_EQ(document->GetFocusLeafNode(), inner);
    EXPECT_EQ(outer->GetFocusLeafNode(), inner);
    ASSERT_TRUE(outer->Focus());
    EXPECT_FALSE(inner->IsPseudoClassSet("focus"));
    // The trace holds names and phases but no event type, so the focus and the blur that followed
    // both read "inner:2".
    EXPECT_EQ(trace, (std::vector<Rml::String>{"inner:2", "inner:2"}));

    // Hidden, undisplayed or unfocusable elements take no focus.
    inner->SetProperty("display", "none");
    EXPECT_FALSE(inner->Focus());
    // The first obstacle is cleared before the second is set, so that each is shown to refuse
    // focus alone.
    inner->RemoveProperty("display");
    inner->SetProperty("focus", "none");
    EXPECT_FALSE(inner->Focus());
    // outer still holds the focus here. Hiding the document has to take it away and not merely
    // refuse new requests.
    document->Hide();
    EXPECT_EQ(context->GetFocusElement(), nullptr);
    EXPECT_FALSE(outer->Focus());
}

TEST_F(ToolkitTest, TabSetShowsOnlyTheActivePanel) {
    // Laid out over lines as a document is: the white space between headers and panels is text,
    // which is neither.
    Rml::ElementDocument* document = context->LoadDocumentFromMemory(R"(<rml>
<body>
<tabset id="t">
    <tabs>
        <tab>A</tab>
        <tab id="tab_b">B</tab>
    </tabs>
    <panels>
        <panel id="p0"/>
        <panel id="p1"/>
    </panels>
</tabset>
</body>
</rml>
)");
    ASSERT_NE(document, nullptr);
    // The cast succeeds only if the tabset tag created an element of this class, whose methods the
    // rest of the test calls.
    auto* tabset = dynamic_cast<Rml::ElementTabSet*>(document->GetElementById("t"));
    ASSERT_NE(tabset, nullptr);
    std::vector<Rml::String> trace;
    TraceListener listener(trace, "tabchange");
    // No tab has this index, so a value of -1 at the check would mean that no event arrived.
    int reported = -1;
    listener.on_event = [&](Rml::Event& event) { reported = event.GetParameter<int>("tab_index", -1); };
    tabset->AddEventListener(Rml::EventId::Tabchange, &listener);
    EXPECT_EQ(tabset->GetNumTabs(), 2);
    tabset->SetActiveTab(1);
    EXPECT_EQ(tabset->GetActiveTab(), 1);
    EXPECT_EQ(reported, 1);
    // Display is compared as a number: 0 is undisplayed and 1 is shown as a block.
    EXPECT_EQ(document->GetElementById("p0")->GetProperty<int>(Rml::PropertyId::Display), 0);
    EXPECT_EQ(document->GetElementById("p1")->GetProperty<int>(Rml::PropertyId::Display), 1);
    // There are only tabs 0 and 1, so this request has to change nothing: the active tab stays 1
    // and the trace still holds the single event of the first switch.
    tabset->SetActiveTab(5);
    EXPECT_EQ(tabset->GetActiveTab(), 1);
    EXPECT_EQ(trace.size(), 1u);
    // Going back to the first tab makes the click a real change. Without it reported would already
    // be 1, whatever the click did.
    tabset->SetActiveTab(0);
    document->GetElementById("tab_b")->Click();
    EXPECT_EQ(reported, 1);
    EXPECT_TRUE(document->GetElementById("tab_b")->IsPseudoClassSet("selected"));
    tabset->RemoveEventListener(Rml::EventId::Tabchange, &listener); // the listener dies before the document
}

TEST_F(ToolkitTest, ContextsAreNamedOnceAndOnlyAfterInitialise) {
    // The fixture's own context already holds this name.
    EXPECT_EQ(Rml::CreateContext("main", {1, 1}), nullptr);
    EXPECT_TRUE(system.Logged("a context named 'main' exists already"));
    context->SetDensityIndependentPixelRatio(1080.0f / 1080.0f * 0.5f);
    // Neither an infinite nor a negative ratio may be stored, so the 0.5 set just before has to
    // survive both calls.
    context->SetDensityIndependentPixelRatio(std::numeric_limits<float>::infinity());
    context->SetDensityIndependentPixelRatio(-1.0f);
    EXPECT_EQ(context->GetDensityIndependentPixelRatio(), 0.5f);
    Rml::Shutdown();
    EXPECT_EQ(Rml::CreateContext("other", {1, 1}), nullptr);
}

TEST_F(ToolkitTest, FontFacesLoadFromFilesAndRefuseWhatIsNoFont) {
    // Needs the DejaVu fonts installed at this path on the machine that runs the test.
    EXPECT_TRUE(Rml::LoadFontFace("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    EXPECT_TRUE(
        Rml::LoadFontFace("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", true, Rml::Style::FontWeight::Auto));
    EXPECT_FALSE(Rml::LoadFontFace("/no/such/font.ttf"));
    EXPECT_TRUE(system.Logged("/no/such/font.ttf: not a font file"));
    // The random number keeps test runs that share a temporary directory from using each other's
    // file.
    std::filesystem::path junk = std::filesystem::path(testing::TempDir()) /
                                 ("ui_toolkit_not_a_font_" + std::to_string(std::random_device{}()) + ".ttf");
    // The unnamed stream closes at the end of this statement, so the text is on disk before the
    // loader opens the file.
    std::ofstream(junk) << "definitely not a font";
    EXPECT_FALSE(Rml::LoadFontFace(junk.string()));
    std::filesystem::remove(junk);
}

// A render interface in the older style that draws nothing. It notes the textures it is asked to
// load or release and answers each load with the same made-up handle and size.
class RecordingRenderInterface : public Rml::RenderInterfaceCompatibility {
public:
    void RenderGeometry(Rml::Vertex*, int, int*, int, Rml::TextureHandle, const Rml::Vector2f&) override {}
    void EnableScissorRegion(bool) override {}
    void SetScissorRegion(int, int, int, int) override {}
    bool LoadTexture(Rml::TextureHandle& handle, Rml::Vector2i& dimensions, const Rml::String& source) override {
        loads.push_back(source);
        // A value other than the zero the test starts with, so its arrival shows that the call
        // came through the adapter.
        handle = 7;
        dimensions = {2, 3};
        return true;
    }
    bool GenerateTexture(Rml::TextureHandle&, const std::uint8_t*, const Rml::Vector2i&) override { return false; }
    void ReleaseTexture(Rml::TextureHandle handle) override { released.push_back(handle); }
    void SetTransform(const Rml::Matrix4f*) override {}
    std::vector<Rml::String> loads;
    std::vector<Rml::TextureHandle> released;
};

TEST_F(ToolkitTest, CompatibilityRenderInterfaceIsAdaptedAndTexturesReleaseBySource) {
    RecordingRenderInterface render;
    // The toolkit is given the adapter, not the object itself, and calls on the adapter are passed
    // on to the overrides above.
    Rml::SetRenderInterface(render.GetAdaptedInterface());
    Rml::Vertex vertex{};
    EXPECT_EQ(render.CompileGeometry(&vertex, 1, nullptr, 0, 0), 0u); // nothing compiled: every draw is direct
    Rml::TextureHandle handle = 0;
    Rml::Vector2i size;
    EXPECT_TRUE(render.GetAdaptedInterface()->LoadTexture(handle, size, "thumb"));
    EXPECT_EQ(handle, 7u);
    // A source that was never loaded has no handle, so no release may reach the interface.
    Rml::ReleaseTexture("never-loaded");
    EXPECT_TRUE(render.released.empty());
    // render is a local, so the toolkit has to let go of it before it is destroyed.
    Rml::SetRenderInterface(nullptr);
}

TEST_F(ToolkitTest, DataModelsBindByNameAndTrackDirtyVariables) {
    // Bound by address below, so these locals have to stay in place for as long as the model may
    // read them.
    int volume = 40;
    std::vector<Rml::String> names{"a", "b"};
    Rml::DataModelConstructor constructor = context->CreateDataModel("sound_options_model");
    ASSERT_TRUE(constructor);
    EXPECT_FALSE(context->CreateDataModel("sound_options_model"));
    EXPECT_TRUE(constructor.Bind("volume", &volume));
    // A name can be bound once; the second attempt is refused even with the same address.
    EXPECT_FALSE(constructor.Bind("volume", &volume));
    // Done before names is bound, since that bind relies on the type being known.
    ASSERT_TRUE(constructor.RegisterArray<std::vector<Rml::String>>());
    EXPECT_TRUE(constructor.Bind("names", &names));
    int mode = 1;
    EXPECT_TRUE(constructor.BindFunc(
        "mode", [&](Rml::Variant& v) { v = Rml::String(mode ? "On" : "Off"); },
        [&](const Rml::Variant& v) { mode = v.Get<Rml::String>() == "On"; }));

    Rml::DataModelHandle handle = constructor.GetModelHandle();
    ASSERT_TRUE(handle);
    // Binding alone marks nothing. Marking one name leaves the others untouched, until
    // DirtyAllVariables marks them all.
    EXPECT_FALSE(handle.IsVariableDirty("volume"));
    handle.DirtyVariable("volume");
    EXPECT_TRUE(handle.IsVariableDirty("volume"));
    EXPECT_FALSE(handle.IsVariableDirty("mode"));
    handle.DirtyAllVariables();
    EXPECT_TRUE(handle.IsVariableDirty("mode"));
    EXPECT_FALSE(Rml::DataModelHandle());
}

// A null context is refused, and so is a second attachment, even to the same context. Shutting
// down also ends visibility, without a call to hide it.
TEST_F(ToolkitTest, DebuggerAttachesToOneContext) {
    EXPECT_FALSE(Rml::Debugger::Initialise(nullptr));
    EXPECT_TRUE(Rml::Debugger::Initialise(context));
    EXPECT_FALSE(Rml::Debugger::Initialise(context));
    Rml::Debugger::SetVisible(true);
    EXPECT_TRUE(Rml::Debugger::IsVisible());
    Rml::Debugger::Shutdown();
    EXPECT_FALSE(Rml::Debugger::IsVisible());
}

} // namespace
