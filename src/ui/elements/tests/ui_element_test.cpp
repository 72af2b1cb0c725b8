#include "plixoui/ui_element.h"

#include "element_fixture.h"
#include "plixoui/ui_button.h"
#include "ui_toolkit/element_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace plixoui;
using plixoui_test::ElementTest;
using Id = Rml::PropertyId;

constexpr Events kAllEvents = 0x3FE;

// Writes every event it receives into a shared log as "<name> <what>".
class Recorder : public Element {
public:
    Recorder(Element* parent, std::vector<std::string>& log, std::string name, Events mask = kAllEvents)
        : Element(parent, mask, "div", false), log_(log), name_(std::move(name)) {}

    void process_event(const Event& event) override {
        std::string line = name_;
        switch (event.type) {
        case EventType::Click: {
            const auto& click = std::get<EventClick>(event.payload);
            line +=
                " click " + std::to_string(static_cast<int>(click.x)) + "," + std::to_string(static_cast<int>(click.y));
            break;
        }
        case EventType::Focus:
            line += std::get<EventFocus>(event.payload).active ? " focus" : " blur";
            break;
        case EventType::Hover:
            line += std::get<EventHover>(event.payload).active ? " over" : " out";
            break;
        case EventType::Enable:
            line += std::get<EventEnable>(event.payload).active ? " enabled" : " disabled";
            break;
        case EventType::Drag:
            line += " drag " + std::to_string(static_cast<int>(std::get<EventDrag>(event.payload).phase));
            break;
        case EventType::Text:
            line += " text " + std::get<EventText>(event.payload).text;
            break;
        case EventType::Update:
            line += " update";
            break;
        case EventType::Navigate:
            line += " navigate " + std::to_string(static_cast<int>(std::get<EventNavigate>(event.payload).direction));
            break;
        case EventType::MouseButton: {
            const auto& press = std::get<EventMouseButton>(event.payload);
            line += " button " + std::to_string(press.button) + (press.pressed ? " down" : " up");
            break;
        }
        default:
            line += " ?";
        }
        line += " in " + std::to_string(get_current_context());
        log_.push_back(line);
    }

private:
    std::vector<std::string>& log_;
    std::string name_;
};

// An element whose input value a test sets.
class Valued : public Element {
public:
    explicit Valued(Element* parent) : Element(parent, 0, "div", false) {}
    ElementValue get_input_value() const override { return value; }
    ElementValue value;
};

class ElementBehaviour : public ElementTest {
protected:
    std::string in() const { return " in " + std::to_string(id); }
    std::vector<std::string> log;
};

TEST_F(ElementBehaviour, ASubStyleAppliesOnlyWhileAllItsStatesAreOnAndTheBaseComesBackFirst) {
    Element* e = make<Element>(nullptr, 0u, "div", false);
    e->set_width(10, Unit::Px);
    e->set_color(Color{1, 1, 1, 255});
    Style both;
    both.set_width(20, Unit::Px);
    Style hover;
    hover.set_color(Color{2, 2, 2, 255});
    e->add_style(&both, {"hover", "disabled"});
    e->add_style(&hover, "hover");
    auto width = [&] { return e->element->GetLocalProperty(Id::Width)->Get<float>(); };

    e->set_style_enabled("disabled", true);
    EXPECT_EQ(width(), 10.0f);
    e->set_style_enabled("hover", true);
    EXPECT_EQ(width(), 20.0f);
    EXPECT_EQ(*e->element->GetLocalProperty(Id::Color), plixoui_test::colour(2, 2, 2, 255));
    e->set_style_enabled("disabled", false);
    EXPECT_EQ(width(), 10.0f);
    EXPECT_TRUE(e->is_style_enabled("hover"));
    EXPECT_FALSE(e->is_style_enabled("disabled"));
    // The base style keeps what the sub-styles do not set.
    EXPECT_EQ(e->properties.at(Id::Width), Rml::Property(10.0f, Rml::Unit::PX));
}

// A write is seen by a marker the test leaves in each local value: applying rewrites only the
// values that differ, so the others keep their marker.
TEST_F(ElementBehaviour, ApplyingWritesOnlyTheValuesThatDiffer) {
    Element* e = make<Element>(nullptr, 0u, "div", false);
    e->set_width(10, Unit::Px);
    e->set_height(5, Unit::Px);
    Style hover;
    hover.set_width(20, Unit::Px);
    e->add_style(&hover, "hover");
    const Id ids[] = {Id::Width, Id::Height, Id::Display, Id::BoxSizing};
    constexpr int kMarker = 4242;
    auto writes = [&] {
        int count = 0;
        for (Id property : ids) {
            Rml::Property value = *e->element->GetLocalProperty(property);
            count += value.specificity != kMarker;
            value.specificity = kMarker;
            e->element->SetProperty(property, value);
        }
        return count;
    };
    writes();
    e->apply_styles();
    EXPECT_EQ(writes(), 0) << "nothing differs";
    e->set_style_enabled("hover", true);
    EXPECT_EQ(writes(), 1) << "only the width";
    e->set_style_enabled("hover", true);
    EXPECT_EQ(writes(), 0) << "already on";
    e->set_style_enabled("focus", false);
    EXPECT_EQ(writes(), 0) << "never on";
    e->set_style_enabled("hover", false);
    EXPECT_EQ(writes(), 1) << "the base width back";
}

TEST_F(ElementBehaviour, DisablingAParentDisablesTheTreeAndAChildStaysDisabledUnderIt) {
    auto* a = make<Recorder>(nullptr, log, "a");
    auto* b = make<Recorder>(a, log, "b", 0u); // reports no Enable events, still passes them on
    auto* c = make<Recorder>(b, log, "c");
    auto disabled_attribute = [](Element* e) {
        const Rml::Variant* value = e->element->GetAttribute("disabled");
        return value ? (value->Get<bool>() ? "true" : "false") : "absent";
    };
    EXPECT_STREQ(disabled_attribute(a), "absent");

    a->set_enabled(false);
    EXPECT_EQ(log, (std::vector<std::string>{"a disabled" + in(), "c disabled" + in()}));
    for (Element* e : {static_cast<Element*>(a), static_cast<Element*>(b), static_cast<Element*>(c)}) {
        EXPECT_STREQ(disabled_attribute(e), "true");
        EXPECT_FALSE(e->is_enabled());
    }

    log.clear();
    c->set_enabled(false);
    c->set_enabled(true);
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(c->is_enabled());

    a->set_enabled(true);
    EXPECT_EQ(log, (std::vector<std::string>{"a enabled" + in(), "c enabled" + in()}));
    EXPECT_STREQ(disabled_attribute(c), "false") << "present, false";
    EXPECT_TRUE(c->is_enabled());
}

TEST_F(ElementBehaviour, ToolkitEventsBecomeEventsAtTheTargetOrAlsoOnTheWayUp) {
    auto* parent = make<Recorder>(nullptr, log, "P");
    auto* child = make<Recorder>(parent, log, "C");
    Rml::Element* target = child->element;
    struct Row {
        const char* event;
        Rml::Dictionary parameters;
        std::vector<std::string> expected;
    };
    const Row rows[] = {
        {"mouseover", {}, {"C over"}},
        {"mouseout", {}, {"C out"}},
        {"focus", {}, {"C focus"}},
        {"blur", {}, {"C blur"}},
        {"click", {{"mouse_x", 5}, {"mouse_y", 6}}, {"C click 5,6", "P click 5,6"}},
        {"mousedown", {{"button", 1}}, {"C button 1 down", "P button 1 down"}},
        {"mouseup", {{"button", 2}}, {"C button 2 up", "P button 2 up"}},
        {"mousedown", {{"button", 3}}, {}},
        {"mouseup", {}, {}},
        {"keydown", {{"key_identifier", int{Rml::Input::KI_UP}}}, {"C navigate 0", "P navigate 0"}},
        {"keydown", {{"key_identifier", int{Rml::Input::KI_RIGHT}}}, {"C navigate 1", "P navigate 1"}},
        {"keydown", {{"key_identifier", int{Rml::Input::KI_DOWN}}}, {"C navigate 2", "P navigate 2"}},
        {"keydown", {{"key_identifier", int{Rml::Input::KI_LEFT}}}, {"C navigate 3", "P navigate 3"}},
        {"keydown", {{"key_identifier", int{Rml::Input::KI_A}}}, {}},
        {"drag", {}, {"C drag 2", "P drag 2"}},
        {"dragstart", {}, {"C drag 1"}},
        {"dragend", {}, {"C drag 3"}},
        {"change", {}, {}}, // no "value" attribute
    };
    for (const Row& row : rows) {
        log.clear();
        target->DispatchEvent(row.event, row.parameters);
        std::vector<std::string> expected;
        for (const std::string& line : row.expected) {
            expected.push_back(line + in());
        }
        EXPECT_EQ(log, expected) << row.event;
    }
    log.clear();
    child->set_input_text("typed");
    target->DispatchEvent("change", {});
    EXPECT_EQ(log, (std::vector<std::string>{"C text typed" + in()}));

    // Without the text bit a change says nothing.
    log.clear();
    auto* deaf = make<Recorder>(nullptr, log, "D", kAllEvents & ~event_bit(EventType::Text));
    deaf->set_input_text("typed");
    deaf->element->DispatchEvent("change", {});
    EXPECT_TRUE(log.empty());
}

TEST_F(ElementBehaviour, IntakeOpensTheEventsContextAndReopensTheOneTheThreadHad) {
    auto* e = make<Recorder>(nullptr, log, "E");
    close_context(id);
    const ContextId other = create_context();
    open_context(other);
    e->element->DispatchEvent("click", {});
    EXPECT_EQ(log, (std::vector<std::string>{"E click 0,0" + in()}));
    EXPECT_EQ(get_current_context(), other);
    close_context(other);

    e->element->DispatchEvent("click", {});
    EXPECT_EQ(close_current_context(), kNoContext) << "nothing was open before";
    open_context(id);
}

TEST_F(ElementBehaviour, TextIsEscapedAndShownAtTheNextFrame) {
    Element* e = make<Element>(nullptr, 0u, "div", true);
    e->set_text("a<b&\"\n>");
    EXPECT_EQ(e->element->GetNumChildren(), 0);
    frame();
    ASSERT_EQ(e->element->GetNumChildren(), 3);
    auto* run = dynamic_cast<Rml::ElementText*>(e->element->GetChild(0));
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->GetText(), "a<b&\"");
    EXPECT_EQ(e->element->GetChild(1)->GetTagName(), "br");
    EXPECT_EQ(dynamic_cast<Rml::ElementText*>(e->element->GetChild(2))->GetText(), ">");

    // An element that holds no text ignores it, even with no context open.
    Element* box = make<Element>(nullptr, 0u, "div", false);
    close_context(id);
    box->set_text("ignored");
    open_context(id);
}

TEST_F(ElementBehaviour, RepeatedUpdateRequestsGiveOneUpdate) {
    auto* e = make<Recorder>(nullptr, log, "E");
    frame();
    EXPECT_EQ(log, (std::vector<std::string>{"E update" + in()})) << "every new element hears once";
    log.clear();
    e->queue_update();
    e->queue_update();
    frame();
    frame();
    EXPECT_EQ(log, (std::vector<std::string>{"E update" + in()}));
}

TEST_F(ElementBehaviour, InputValuesConvertAndSaturate) {
    auto* e = make<Valued>(nullptr);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        ElementValue value;
        std::uint32_t u32;
        float f;
        double d;
    };
    const Row rows[] = {
        {std::monostate{}, 0, 0.0f, 0.0},
        {std::uint32_t{7}, 7, 7.0f, 7.0},
        {2.9f, 2, 2.9f, static_cast<double>(2.9f)},
        {-1.5, 0, -1.5f, -1.5},
        {5e9, 0xFFFFFFFF, 5e9f, 5e9},
        {1e300, 0xFFFFFFFF, std::numeric_limits<float>::infinity(), 1e300},
        {4294967295.5, 0xFFFFFFFF, 4294967296.0f, 4294967295.5},
    };
    for (const Row& row : rows) {
        e->value = row.value;
        EXPECT_EQ(e->get_input_value_u32(), row.u32) << row.d;
        EXPECT_EQ(e->get_input_value_float(), row.f) << row.d;
        EXPECT_EQ(e->get_input_value_double(), row.d) << row.d;
    }
    e->value = nan;
    EXPECT_EQ(e->get_input_value_u32(), 0u);
    EXPECT_TRUE(std::isnan(e->get_input_value_float()));
}

TEST_F(ElementBehaviour, AnElementWithoutAParentOwnsItsToolkitElementOutsideTheDocument) {
    Element* loose = add_resource(id, std::make_unique<Element>(nullptr, 0u, "div", false));
    Element* rooted = make<Element>(root(), 0u, "div", false);
    EXPECT_EQ(loose->element, loose->owned_element.get());
    EXPECT_EQ(loose->element->GetParentNode(), nullptr);
    EXPECT_EQ(rooted->owned_element, nullptr);
    EXPECT_EQ(rooted->element->GetParentNode(), document());
    EXPECT_EQ(rooted->element->GetId(), rooted->id);
}

using ElementDeathTest = ElementBehaviour;

TEST_F(ElementDeathTest, MisuseEndsTheProgramWithItsMessage) {
    Button* button = make<Button>(nullptr, "OK", ButtonStyle::Primary);
    Element* parent = make<Element>(nullptr, 0u, "div", false);
    EXPECT_EXIT(
        {
            close_context(id);
            Element never(nullptr, 0, "div", false);
        },
        ::testing::ExitedWithCode(1),
        "Fatal error in mod - Attempted to get the current UI context with no UI context open");
    EXPECT_EXIT(
        {
            Element never(nullptr, 0, "div", false);
            never.queue_update();
        },
        ::testing::ExitedWithCode(1),
        "Attempted to update a UI element in a different UI context than the one that's open");
    EXPECT_EXIT(
        {
            close_context(id);
            const ContextId other = create_context();
            open_context(other);
            parent->queue_update();
        },
        ::testing::ExitedWithCode(1),
        "Attempted to update a UI element in a different UI context than the one that's open");
    EXPECT_EXIT(
        {
            // A child that is no resource of the context.
            new Element(parent, 0, "div", false);
            parent->clear_children();
        },
        ::testing::ExitedWithCode(1), "Attempted to destroy a UI resource that doesn't exist in the current context");
    EXPECT_EXIT(make<Element>(button, 0u, "div", false), ::testing::ExitedWithCode(1),
                "Fatal error in mod - Attempted to create a UI element as a child of an element that holds text\\.");
}

} // namespace
