/*
 * Checks how a UI context owns its elements and styles: how ids are assigned, how queued updates
 * and texts are delivered, and when resources are destroyed. Probe elements write their updates
 * and destruction into a log owned by the fixture, and the tests compare that log with the
 * expected lines. Requests wait in queues until apply_queued_updates runs, so a test first queues,
 * then applies, then looks at the log. Elements are made while their context is open, which is why
 * the fixture opens one before each test and tests that switch contexts close one before opening
 * another.
 */
#include "plixoui/mod_callback_queue.h"
#include "plixoui/ui_context.h"

#include "ui_test_fixture.h"
#include "ui_toolkit/element_document.h"
#include "ui_toolkit/element_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace plixoui;
using plixoui_test::UiTest;

// An element that writes what happens to it into a shared log: its update events (with the
// text its toolkit element holds at that moment) and its destruction (with the context open
// at that moment).
class Probe : public Element {
public:
    // Passes no event bits and no text holding: a text-holding element refuses children, and these
    // tests nest probes. Texts therefore go in through queue_element_text, not set_text.
    Probe(Element* parent, std::vector<std::string>& log, std::string name)
        : Element(parent, 0, "div", false), log_(log), name_(std::move(name)) {}
    // Runs before ~Element destroys the children, so a parent's line comes before those of its
    // children.
    ~Probe() override { log_.push_back(name_ + " destroyed in " + std::to_string(get_current_context())); }
    void process_event(const Event& event) override {
        log_.push_back(name_ + " update " + std::to_string(static_cast<int>(event.type)) + " text '" + text() + "'");
    }
    std::string_view get_type_name() const override { return "Probe"; }

    // Joins the text runs among the direct children; children of other kinds are skipped, and with
    // no runs the result is empty.
    std::string text() const {
        std::string text;
        for (int i = 0; i < element->GetNumChildren(); ++i) {
            if (auto* run = dynamic_cast<Rml::ElementText*>(element->GetChild(i))) {
                text += run->GetText();
            }
        }
        return text;
    }

private:
    // Held by reference, so the log must outlive the probe, whose destructor still writes to it.
    std::vector<std::string>& log_;
    std::string name_;
};

class ResourceTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        id = create_context();
        open_context(id);
    }
    // The base TearDown destroys the contexts, and with them any remaining probes, while the log
    // member is still alive.
    void TearDown() override {
        close_current_context();
        UiTest::TearDown();
    }

    // The context takes ownership; the returned pointer is valid until the probe is destroyed.
    // Without a parent, the probe is attached to no other element.
    Probe* probe(const std::string& name, Element* parent = nullptr) {
        return add_resource(id, std::make_unique<Probe>(parent, log, name));
    }

    ContextId id = kNoContext;
    std::vector<std::string> log;
};

TEST_F(ResourceTest, ElementsAndStylesGetTaggedIdsAndElementsTheirToolkitId) {
    Element* element = create_element(id, get_context_root_element(id));
    // An element's id carries the bit 0x40000000 and a style's does not. The name uses the rest in
    // decimal: 0x40100000 without that bit is 0x00100000, which is 1048576.
    EXPECT_EQ(element->resource_id, 0x40100000u);
    EXPECT_EQ(element->id, "Element-1048576");
    EXPECT_EQ(element->element->GetId(), "Element-1048576");
    EXPECT_EQ(element->element->GetParentNode(), get_context_document(id));
    EXPECT_EQ(get_resource(element->resource_id), element);

    close_context(id);
    const ContextId other = create_context();
    open_context(other);
    Style* style = create_style(other);
    EXPECT_EQ(style->resource_id, 0x00100000u);
    EXPECT_FALSE(style->is_element());
    // Ids mean something only in their own context: the element's id finds this style.
    EXPECT_EQ(get_resource(0x40100000u), style);
    close_context(other);
    open_context(id);
}

TEST_F(ResourceTest, EachNewElementHearsOneUpdateAndRepeatedRequestsCollapse) {
    Probe* a = probe("a");
    Probe* b = probe("b");
    Style* style = create_style(id);
    // Adding the probe has already queued one update, so these two requests make three for a, and
    // still one is delivered.
    queue_element_update(id, a->resource_id);
    queue_element_update(id, a->resource_id);
    queue_element_update(id, style->resource_id); // accepted, never delivered
    apply_queued_updates(id);
    // Sorted because the test does not depend on the order in which different elements are
    // updated.
    std::sort(log.begin(), log.end());
    EXPECT_EQ(log, (std::vector<std::string>{"a update 7 text ''", "b update 7 text ''"}));

    log.clear();
    // The first call emptied the queue, so a second one without new requests delivers nothing.
    apply_queued_updates(id);
    EXPECT_TRUE(log.empty());
    queue_element_update(id, b->resource_id);
    apply_queued_updates(id);
    EXPECT_EQ(log, (std::vector<std::string>{"b update 7 text ''"}));
}

TEST_F(ResourceTest, TextsFollowUpdatesTheLaterWinsAndTextsOfGoneElementsAreDropped) {
    // A text queued by a constructor, before the element has an id.
    auto early = std::make_unique<Probe>(nullptr, log, "early");
    queue_element_text(id, early.get(), "from the constructor");
    Probe* added = add_resource(id, std::move(early));

    Probe* a = probe("a");
    queue_element_text(id, a, "first");
    queue_element_text(id, a, "second");
    Probe* gone = probe("gone");
    queue_element_text(id, gone, "never shown");
    destroy_resource(id, gone);
    // Never added: dropped by the scan.
    std::vector<std::string> unadded_log;
    // Its log is declared before it and so is still alive when the probe is destroyed at the end
    // of the test.
    Probe unadded(nullptr, unadded_log, "unadded");
    queue_element_text(id, &unadded, "nowhere");

    apply_queued_updates(id);
    std::sort(log.begin(), log.end());
    const std::string in = " destroyed in " + std::to_string(id);
    // The empty texts show that the queued ones had not yet been applied when the updates ran. The
    // destroyed probe has no update line: the update queued by adding it went with it.
    EXPECT_EQ(log, (std::vector<std::string>{"a update 7 text ''", "early update 7 text ''", "gone" + in}))
        << "updates come before texts";
    EXPECT_EQ(added->text(), "from the constructor");
    EXPECT_EQ(a->text(), "second");
    EXPECT_EQ(unadded.text(), "");
}

TEST_F(ResourceTest, UpdatesReachModCallbacksInOrderBeforeTheElement) {
    QueuedCallback drained;
    // The queue is not tied to one context, so entries left from earlier would be counted below.
    while (take_queued_mod_callback(drained)) {
    }
    Probe* a = probe("a");
    a->register_callback(id, 0x80001000, 1);
    a->register_callback(id, 0x80002000, 2);
    apply_queued_updates(id);

    std::vector<std::uint32_t> user_data;
    while (take_queued_mod_callback(drained)) {
        EXPECT_EQ(drained.resource_id, a->resource_id);
        EXPECT_EQ(drained.event.type, EventType::Update);
        EXPECT_EQ(drained.callback.context, id);
        user_data.push_back(drained.callback.user_data);
    }
    EXPECT_EQ(user_data, (std::vector<std::uint32_t>{1, 2}));
    // Registered callbacks do not replace the element's own handling: process_event still ran
    // once.
    EXPECT_EQ(log.size(), 1u);
}

TEST_F(ResourceTest, ChildrenDieWithTheirParentAndRemoveChildNamesDirectChildrenOnly) {
    Probe* parent = probe("parent", get_context_root_element(id));
    Probe* child = probe("child", parent);
    Probe* grandchild = probe("grandchild", child);
    EXPECT_EQ(child->element->GetParentNode(), parent->element);

    // The grandchild is below the parent but not in its children, so nothing is destroyed and the
    // log stays empty.
    EXPECT_FALSE(parent->remove_child(grandchild->resource_id));
    EXPECT_TRUE(parent->remove_child(child->resource_id));
    const std::string in = " destroyed in " + std::to_string(id);
    EXPECT_EQ(log, (std::vector<std::string>{"child" + in, "grandchild" + in}));
    EXPECT_EQ(parent->element->GetNumChildren(), 0);

    log.clear();
    clear_context(id);
    EXPECT_EQ(log, (std::vector<std::string>{"parent" + in}));
    EXPECT_EQ(get_context_document(id)->GetNumChildren(), 0);
}

TEST_F(ResourceTest, ADestroyedAutofocusElementIsForgotten) {
    Element* element = create_element(id, nullptr);
    set_context_autofocus_element(id, element);
    EXPECT_EQ(get_context_autofocus_element(id), element);
    // The context must drop its pointer here, or it would keep pointing at a destroyed element.
    destroy_resource(id, element);
    EXPECT_EQ(get_context_autofocus_element(id), nullptr);
}

// Resources that neither the root nor the tracked list reach, and elements on both, die
// exactly once and with their context open, at shutdown and when one context is destroyed.
TEST_F(ResourceTest, EveryResourceDiesOnceWithItsContextOpen) {
    // Neither probe hangs below the root: the first has no parent, and the second is reached
    // through the first.
    Probe* loose = probe("loose");
    probe("loose child", loose);
    probe("rooted", get_context_root_element(id));
    create_style(id);
    close_context(id);

    const ContextId menu =
        create_context_from_document(write_file("menu.rml", "<rml><body><div id=\"static\"/></body></rml>"));
    open_context(menu);
    Element* root = get_context_root_element(menu);
    EXPECT_TRUE(root->wraps_external);
    // A child of a wrapping element is both in its parent's children and tracked by the context,
    // so it could be destroyed twice.
    add_resource(menu, std::make_unique<Probe>(root, log, "menu child"));
    add_resource(menu, std::make_unique<Probe>(nullptr, log, "menu loose"));
    close_context(menu);

    // The menu context is closed by now, yet the probes must still log its id, so destruction has
    // to open it itself. The other context's probes stay alive.
    destroy_context(menu);
    const std::string in_menu = " destroyed in " + std::to_string(menu);
    EXPECT_EQ(log, (std::vector<std::string>{"menu child" + in_menu, "menu loose" + in_menu}));

    log.clear();
    destroy_all_contexts();
    const std::string in = " destroyed in " + std::to_string(id);
    // The root's children go first, then the loose probe followed by its child. The style leaves
    // no line, as it is not a probe.
    EXPECT_EQ(log, (std::vector<std::string>{"rooted" + in, "loose" + in, "loose child" + in}));
}

} // namespace
