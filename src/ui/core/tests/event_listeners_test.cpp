// Handlers by name for the "on..." attributes of documents, and the custom element tags.

#include "plixoui/event_listeners.h"
#include "plixoui/menu_controller.h"
#include "ui_test_fixture.h"
#include "ui_toolkit/element_document.h"
#include "ui_toolkit/factory.h"

#include <string>
#include <vector>

namespace {

using plixoui_test::UiTest;

// The handlers are plain functions with no state of their own, so they write to this shared list.
// It outlives each test, which is why SetUp clears it.
std::vector<std::string>& calls() {
    static std::vector<std::string> list;
    return list;
}
// The parameter is logged as it arrives, colon included: "pick:1" gives "first:1", and a value
// without a colon gives just "first".
void first_handler(const std::string& parameter, Rml::Event&) {
    calls().push_back("first" + parameter);
}
void second_handler(const std::string& parameter, Rml::Event&) {
    calls().push_back("second" + parameter);
}

// How many elements the menus' table made (its makers are plain functions).
int menu_elements_made = 0;

class EventListenerTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        calls().clear();
        menu_elements_made = 0;
        Rml::Factory::RegisterEventListenerInstancer(&instancer);
    }
    void TearDown() override {
        // The menus' table is not part of the fixture, so a table set by one test would otherwise
        // still serve the next.
        plixoui::set_menus({});
        // The instancer is a member of the fixture and dies with it, so the factory must let go of
        // its pointer here.
        Rml::Factory::RegisterEventListenerInstancer(nullptr);
        UiTest::TearDown();
    }
    // Handlers must be registered before this call, since the "on..." attributes are resolved
    // while the markup loads. The context owns the document; callers only borrow the pointer.
    Rml::ElementDocument* load(const char* markup) {
        Rml::ElementDocument* document = plixoui::ui_state->toolkit_context->LoadDocumentFromMemory(markup);
        document->Show();
        return document;
    }
    plixoui::UiEventListenerInstancer instancer;
};

TEST_F(EventListenerTest, HandlersGetTheTextFromTheColonOn) {
    instancer.register_event("start_game", &first_handler);
    instancer.register_event("set_tab", &second_handler);
    Rml::ElementDocument* document = load(R"(<body>
        <div id="start" onclick="start_game"/>
        <div id="tab" onclick="set_tab:2:b"/>
        <div id="unknown" onclick="open_nothing"/></body>)");
    document->GetElementById("start")->Click();
    document->GetElementById("tab")->Click();
    document->GetElementById("unknown")->Click();
    // Only the first colon splits name from parameter, so "2:b" arrives whole; the unknown name
    // logs nothing.
    EXPECT_EQ(calls(), (std::vector<std::string>{"first", "second:2:b"}));

    // Registered after the document loaded: the element keeps no listener.
    instancer.register_event("open_nothing", &first_handler);
    document->GetElementById("unknown")->Click();
    EXPECT_EQ(calls().size(), 2u);
}

// Listeners are shared by the whole attribute value, not by handler name: "pick:1" and "pick:2"
// run the same handler but need one listener each to carry their parameter.
TEST_F(EventListenerTest, OneListenerPerAttributeValue) {
    instancer.register_event("pick", &first_handler);
    instancer.register_event("pick", &second_handler); // the first registration wins
    Rml::EventListener* one = instancer.InstanceEventListener("pick:1", nullptr);
    Rml::EventListener* again = instancer.InstanceEventListener("pick:1", nullptr);
    Rml::EventListener* other = instancer.InstanceEventListener("pick:2", nullptr);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one, again);
    EXPECT_NE(one, other);
    EXPECT_EQ(instancer.InstanceEventListener("missing", nullptr), nullptr);
    // Four requests leave two listeners: the repeated "pick:1" reuses the first, and the
    // unregistered name adds none.
    EXPECT_EQ(instancer.listeners.size(), 2u);

    Rml::ElementDocument* document =
        load(R"(<body><div id="x" onclick="pick:1"/><div id="y" onclick="pick:2"/></body>)");
    document->GetElementById("x")->Click();
    document->GetElementById("y")->Click();
    // "first" in both entries also shows that the second registration of "pick" changed nothing.
    EXPECT_EQ(calls(), (std::vector<std::string>{"first:1", "first:2"}));
}

TEST_F(EventListenerTest, CustomTagsMakeTheMenusElements) {
    plixoui::register_custom_elements();
    Rml::ElementDocument* document = load(R"(<body><plixo-mod-menu id="m"/><plixo-config-sub-menu id="s"/></body>)");
    // Without the menus: plain elements under the tag.
    EXPECT_EQ(document->GetElementById("m")->GetTagName(), "plixo-mod-menu");

    plixoui::Menus table;
    // Only this maker is set, so the config sub-menu tag still has none and must fall back to a
    // plain element.
    table.create_mod_menu_element = [](const std::string& tag) {
        ++menu_elements_made;
        auto element = std::make_unique<Rml::Element>(tag);
        // The tag is the same with or without the menus, so this attribute is what tells an
        // element from the maker apart.
        element->SetAttribute("made-by", "menus");
        return element;
    };
    plixoui::set_menus(table);
    // The table is looked up when an element is made, so the tags need no second registration, but
    // a new document has to be loaded to see the change.
    Rml::ElementDocument* second = load(R"(<body><plixo-mod-menu id="m"/><plixo-config-sub-menu id="s"/></body>)");
    // One, because the first document's elements were made before the table was set.
    EXPECT_EQ(menu_elements_made, 1);
    EXPECT_TRUE(second->GetElementById("m")->HasAttribute("made-by"));
    EXPECT_FALSE(second->GetElementById("s")->HasAttribute("made-by"));
}

} // namespace
