/*
 * Checks how the toolkit turns markup into elements: inner markup, whole documents from memory or
 * disk, linked style sheets and the closing of documents. The fixture supplies the context that
 * loads the markup and the system whose logged messages show why something was refused. The
 * recording classes act as a program's own element and listener types: they are registered with
 * the factory first, and the load then fills their counter and lists.
 */
#include "toolkit_fixture.h"

#include <filesystem>
#include <fstream>
#include <random>

namespace {

using ui_toolkit_test::ToolkitTest;

// An element that is not text, or a null pointer, gives the marker string, so a wrong tree fails a
// comparison instead of crashing.
Rml::String TextOf(Rml::Element* element) {
    auto* text = dynamic_cast<Rml::ElementText*>(element);
    return text ? text->GetText() : "<not text>";
}

using MarkupTest = ToolkitTest;

TEST_F(MarkupTest, InnerMarkupDecodesEntitiesAndKeepsLineBreaks) {
    Rml::ElementDocument* document = context->CreateDocument();
    Rml::Element* label = document->AppendChild(document->CreateElement("label"));
    label->SetInnerRML("a&lt;b&amp;&quot;&apos;&gt;&#65;&#x42;&nbsp;<br/>second<span class=\"x\">in</span>");
    // Text, br, text and span make four; the assertion ends the test otherwise, because the lines
    // below index children 0 to 3.
    ASSERT_EQ(label->GetNumChildren(), 4);
    // Decimal reference 65 gives A, hexadecimal 42 (66) gives B, and the no-break space U+00A0
    // takes two bytes in UTF-8, C2 A0.
    EXPECT_EQ(TextOf(label->GetChild(0)), "a<b&\"'>AB\xC2\xA0");
    EXPECT_EQ(label->GetChild(1)->GetTagName(), "br");
    EXPECT_EQ(TextOf(label->GetChild(2)), "second");
    EXPECT_TRUE(label->GetChild(3)->IsClassSet("x"));
    EXPECT_EQ(TextOf(label->GetChild(3)->GetFirstChild()), "in");

    // Markup that does not parse changes nothing.
    label->SetInnerRML("<span>unclosed");
    EXPECT_EQ(label->GetNumChildren(), 4);
    EXPECT_TRUE(system.Logged("unclosed tag <span>"));
    label->SetInnerRML("");
    EXPECT_EQ(label->GetNumChildren(), 0);
}

class RecordingElement : public Rml::Element {
public:
    explicit RecordingElement(const Rml::String& tag) : Element(tag) { ++made; }
    // Shared by all instances and kept between tests in one process, so a test zeroes it before
    // counting.
    static inline int made = 0;
};

class RecordingListener : public Rml::EventListener {
public:
    void ProcessEvent(Rml::Event& event) override { events.push_back(event.GetType()); }
    std::vector<Rml::String> events;
};

class RecordingInstancer : public Rml::EventListenerInstancer {
public:
    // The attribute's text and the tag are noted before the choice, so a refused listener is
    // recorded too. Other values share one listener, a member of this object, which has to live
    // while elements may send it events.
    Rml::EventListener* InstanceEventListener(const Rml::String& value, Rml::Element* element) override {
        values.emplace_back(value, element->GetTagName());
        return value == "none" ? nullptr : &listener;
    }
    std::vector<std::pair<Rml::String, Rml::String>> values;
    RecordingListener listener;
};

// Instancers outlive the toolkit's elements, as the UI's own do.
class InstancingTest : public ToolkitTest {
protected:
    Rml::ElementInstancerGeneric<RecordingElement> instancer;
    RecordingInstancer listeners;
};

TEST_F(InstancingTest, DocumentLoadInstancesCustomTagsAndEventListeners) {
    Rml::Factory::RegisterElementInstancer("plixo-mod-menu", &instancer);
    Rml::Factory::RegisterEventListenerInstancer(&listeners);
    RecordingElement::made = 0;

    Rml::ElementDocument* document = context->LoadDocumentFromMemory(R"(<?xml version="1.0"?>
<!-- the launcher -->
<rml>
<head><title> Launcher </title></head>
<body id="window" onkeydown="menu_key">
  <div><button id="start" onclick="start_game" onmouseover="none">Start</button></div>
  <plixo-mod-menu id="mods"/>
  <tabset id="tabs"><tabs><tab>A</tab><tab>B</tab></tabs><panels><panel>1</panel><panel>2</panel></panels></tabset>
</body>
</rml>)",
                                                                     "launcher.rml");
    // The last logged message explains a failed load; back() on an empty container is undefined,
    // hence the check.
    ASSERT_NE(document, nullptr) << (system.messages.empty() ? "" : system.messages.back());
    EXPECT_EQ(document->GetTitle(), "Launcher");
    EXPECT_FALSE(document->IsShown());
    EXPECT_EQ(document->GetId(), "window");
    EXPECT_EQ(RecordingElement::made, 1);
    EXPECT_NE(dynamic_cast<RecordingElement*>(document->GetElementById("mods")), nullptr);
    EXPECT_NE(dynamic_cast<Rml::ElementTabSet*>(document->GetElementById("tabs")), nullptr);

    // The body comes first since it opens before the button, and "none" is listed although it got
    // no listener.
    EXPECT_EQ(listeners.values, (std::vector<std::pair<Rml::String, Rml::String>>{
                                    {"menu_key", "body"}, {"start_game", "button"}, {"none", "button"}}));
    Rml::Element* start = document->GetElementById("start");
    start->Click();
    start->DispatchEvent("mouseover", {});
    EXPECT_EQ(listeners.listener.events, std::vector<Rml::String>{"click"});
    document->DispatchEvent(Rml::EventId::Keydown, {});
    EXPECT_EQ(listeners.listener.events, (std::vector<Rml::String>{"click", "keydown"}));
}

TEST_F(MarkupTest, LinkedSheetsStayInsideTheDocumentFolder) {
    namespace fs = std::filesystem;
    fs::path root = fs::path(testing::TempDir()) / ("ui_toolkit_links_" + std::to_string(std::random_device{}()));
    fs::remove_all(root);
    fs::create_directories(root / "assets");
    // Each stream is a temporary that closes at the end of its statement, so the files are
    // complete before the document loads.
    std::ofstream(root / "outside.rcss") << "div { width: 5px; }";
    std::ofstream(root / "assets" / "menu.rcss") << "div { height: 7px; }";
    std::ofstream(root / "assets" / "menu.rml")
        << "<rml><head><link type=\"text/rcss\" href=\"menu.rcss\"/>\n"
           "<link type=\"text/rcss\" href=\"../outside.rcss\"/>\n"
           "<style>div { color: red; }</style></head><body><div id=\"d\"/></body></rml>";
    Rml::ElementDocument* document = context->LoadDocument((root / "assets" / "menu.rml").string());
    ASSERT_NE(document, nullptr);
    Rml::Element* div = document->GetElementById("d");
    EXPECT_EQ(*div->GetProperty(Rml::PropertyId::Height), Rml::Property(7.0f, Rml::Unit::PX));
    EXPECT_EQ(div->GetProperty(Rml::PropertyId::Width)->unit, Rml::Unit::KEYWORD); // the outside sheet was refused
    // The style block follows the refused link, so red shows that the refusal does not stop the
    // rest of the head.
    EXPECT_EQ(div->GetProperty<Rml::Colourb>(Rml::PropertyId::Color), Rml::Colourb(255, 0, 0));
    EXPECT_TRUE(system.Logged("menu.rml:2: style sheet '../outside.rcss' lies outside the document's folder"));
    fs::remove_all(root);
}

TEST_F(MarkupTest, DocumentsLoadHiddenAndCloseAtTheNextUpdate) {
    Rml::ElementDocument* document = context->LoadDocumentFromMemory("<body><p>x</p></body>");
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(context->GetNumDocuments(), 1);
    document->Show();
    EXPECT_TRUE(document->IsShown());
    EXPECT_EQ(context->GetFocusElement(), document);
    context->UnloadDocument(document);
    // Count and focus drop at once, before the update below runs.
    EXPECT_EQ(context->GetNumDocuments(), 0);
    EXPECT_EQ(context->GetFocusElement(), nullptr);
    EXPECT_TRUE(context->Update());
    EXPECT_EQ(context->LoadDocument("/no/such/file.rml"), nullptr);
    EXPECT_TRUE(system.Logged("/no/such/file.rml:1: cannot read document"));
}

} // namespace
