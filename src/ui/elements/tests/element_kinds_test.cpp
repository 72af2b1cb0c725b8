/*
 * Drives each kind of element through the toolkit's own pointer, key and text input and checks its
 * state, look and callbacks. KindsTest adds a clock that moves only when a test sets it, so pulses
 * and slides can be checked at exact times. SliderTest and ToggleTest build on it with a ready
 * element and a log of reported changes. Styles and handle positions are mostly checked straight
 * after a call, while texts, pulses, slides and new layout need a frame first.
 */
#include "element_fixture.h"
#include "plixoui/mod_callback_queue.h"
#include "plixoui/ui_button.h"
#include "plixoui/ui_label.h"
#include "plixoui/ui_radio.h"
#include "plixoui/ui_scroll_container.h"
#include "plixoui/ui_slider.h"
#include "plixoui/ui_text_input.h"
#include "plixoui/ui_toggle.h"
#include "thalvix/count.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace plixoui;
using plixoui_test::colour;
using plixoui_test::dp;
using plixoui_test::keyword;
using Id = Rml::PropertyId;

// A host clock that reads a set time since the time base.
class SetClock : public thalvix::HostClock {
public:
    thalvix::SteadyTime now() override { return thalvix::time_base() + elapsed; }
    // Returns at once and moves no time; a test moves the clock by writing elapsed.
    void sleep_for(std::chrono::nanoseconds) override {}
    std::chrono::nanoseconds elapsed{0};
};

class KindsTest : public plixoui_test::ElementTest {
protected:
    void SetUp() override {
        ElementTest::SetUp();
        // The clock is installed by pointer to a member, so TearDown must take it out again before
        // the fixture is destroyed.
        thalvix::set_host_clock(&clock);
    }
    void TearDown() override {
        thalvix::set_host_clock(nullptr);
        ElementTest::TearDown();
    }

    Rml::Property local(const Element* element, Id property) {
        // Looks only at what is set for this element, where computed() also finds inherited and
        // default values. An unset property comes back as an empty one.
        const Rml::Property* value = element->element->GetLocalProperty(property);
        return value ? *value : Rml::Property();
    }

    // A box of a fixed size in pixels to put kinds into.
    Element* box(float width, float height) {
        Element* e = make<Element>(nullptr, 0u, "div", false);
        e->set_width(width, Unit::Px);
        e->set_height(height, Unit::Px);
        return e;
    }

    SetClock clock;
};

// The colours of a button's look: border (top), background, text.
struct Look {
    Rml::Colourb border, background, text;
};

TEST_F(KindsTest, ButtonLooksFollowItsStatesInEachScheme) {
    struct Scheme {
        ButtonStyle style;
        bool coloured;
        std::uint8_t r, g, b;
    };
    // The third scheme sets no border or background colour of its own, so its numbers are unused
    // and the check expects no local property at all.
    const Scheme schemes[] = {{ButtonStyle::Primary, true, 185, 125, 242},
                              {ButtonStyle::Secondary, true, 23, 214, 232},
                              {ButtonStyle::Success, false, 0, 0, 0}};
    for (const Scheme& scheme : schemes) {
        SCOPED_TRACE(static_cast<int>(scheme.style));
        Button* button = make<Button>(nullptr, "GO", scheme.style);
        int pressed = 0;
        button->add_pressed_callback([&] { ++pressed; });
        frame();
        // No frame runs between a change of state and its check, so the looks must be in place as
        // soon as the event or call returns.
        auto check = [&](const char* look, std::uint8_t border_alpha, std::uint8_t background_alpha,
                         Rml::Colourb text) {
            SCOPED_TRACE(look);
            if (scheme.coloured) {
                EXPECT_EQ(computed(button, Id::BorderTopColor), colour(scheme.r, scheme.g, scheme.b, border_alpha));
                EXPECT_EQ(computed(button, Id::BorderLeftColor), colour(scheme.r, scheme.g, scheme.b, border_alpha));
                EXPECT_EQ(computed(button, Id::BackgroundColor),
                          colour(scheme.r, scheme.g, scheme.b, background_alpha));
            } else {
                EXPECT_EQ(button->element->GetLocalProperty(Id::BorderTopColor), nullptr);
                EXPECT_EQ(button->element->GetLocalProperty(Id::BackgroundColor), nullptr);
            }
            EXPECT_EQ(computed(button, Id::Color), Rml::Property(text, Rml::Unit::COLOUR));
        };
        const Rml::Colourb grey(204, 204, 204, 255), white(242, 242, 242, 255);
        check("base", 204, 13, grey);
        point_at(button);
        check("hover", 255, 76, white);
        // Ends the hover, so the next check sees the focus look alone.
        toolkit()->ProcessMouseLeave();
        button->focus();
        check("focus", 255, 76, white);
        button->blur();
        button->set_enabled(false);
        // Border and background alphas fall to a quarter, rounded down: 204 to 51 and 13 to 3. The
        // text's alpha goes from 255 to 128.
        check("disabled", 51, 3, Rml::Colourb(204, 204, 204, 128));
        EXPECT_EQ(computed(button, Id::Cursor), Rml::Property(std::string(), Rml::Unit::STRING));
        // The click also moves the pointer onto the disabled button, which is the hover that the
        // check after it is about.
        click(button);
        EXPECT_EQ(pressed, 0) << "a disabled button runs nothing";
        check("a hover begun while disabled keeps the disabled look", 51, 3, Rml::Colourb(204, 204, 204, 128));
        toolkit()->ProcessMouseLeave();
        button->set_enabled(true);
        // The order matters: this hover begins while the button is enabled and outlasts the
        // disabling, so the two looks combine. The hover alphas 255 and 76 become 63 and 19.
        point_at(button);
        button->set_enabled(false);
        check("hover and disabled", 63, 19, Rml::Colourb(242, 242, 242, 128));
        toolkit()->ProcessMouseLeave();
        button->set_enabled(true);
        EXPECT_EQ(computed(button, Id::Cursor), Rml::Property(std::string("pointer"), Rml::Unit::STRING));
        // Enabling must give back the focus as well as the cursor, or keys could no longer reach
        // the button.
        EXPECT_EQ(computed(button, Id::Focus), keyword(1));
        click(button);
        EXPECT_EQ(pressed, 1);
        toolkit()->ProcessMouseLeave();
        // The callback holds a reference to this round's counter, so the button has to go before
        // the round ends.
        root()->remove_child(button->resource_id);
    }
}

TEST_F(KindsTest, ClickablePressesAreTheLeftButtonGoingDownAndDragsNeedDraggable) {
    Element* area = box(400, 100);
    auto* still = make<Clickable>(area, false);
    auto* draggable = make<Clickable>(area, true);
    for (Clickable* c : {still, draggable}) {
        c->set_width(200, Unit::Px);
        c->set_height(100, Unit::Px);
    }
    // Lays the two out side by side, each 200 of the box's 400 pixels wide, so that the pointer
    // can hit one without the other.
    area->set_display(Display::Flex);
    frame();
    std::vector<std::string> log;
    for (Clickable* c : {still, draggable}) {
        const std::string name = c == still ? "still" : "draggable";
        c->add_pressed_callback([&, name](float, float) { log.push_back(name + " pressed"); });
        c->add_clicked_callback([&, name](float, float) { log.push_back(name + " clicked"); });
        c->add_dragged_callback(
            [&, name](float, float, DragPhase phase) { log.push_back(name + " drag " + std::to_string(int(phase))); });
    }
    click(still, 1);
    EXPECT_TRUE(log.empty()) << "right button";
    point_at(still);
    toolkit()->ProcessMouseButtonDown(0, 0);
    EXPECT_EQ(log, (std::vector<std::string>{"still pressed"}));
    // A move with the button held gives no drag entry here, because this one was made without
    // dragging.
    toolkit()->ProcessMouseMove(50, 50, 0);
    toolkit()->ProcessMouseButtonUp(0, 0);
    EXPECT_EQ(log, (std::vector<std::string>{"still pressed", "still clicked"})) << "a release presses nothing";

    log.clear();
    // Starts at a tenth of the width and moves to the middle, so there is a real distance to drag.
    // The whole log is compared, which also shows that a drag ends without a click.
    point_at(draggable, 0.1f);
    toolkit()->ProcessMouseButtonDown(0, 0);
    point_at(draggable, 0.5f);
    toolkit()->ProcessMouseButtonUp(0, 0);
    EXPECT_EQ(log, (std::vector<std::string>{"draggable pressed", "draggable drag 1", "draggable drag 2",
                                             "draggable drag 3"}));

    log.clear();
    draggable->set_enabled(false);
    click(draggable);
    EXPECT_TRUE(log.empty());
}

TEST_F(KindsTest, ContainerIsAFlexBoxInTheGivenDirection) {
    auto* container = make<Container>(nullptr, FlexDirection::Column, JustifyContent::Center, 0u);
    // Keywords are compared as the toolkit's enum numbers: display 5 is flex, direction 2 is
    // column and justify 2 is center.
    EXPECT_EQ(local(container, Id::Display), keyword(5));
    EXPECT_EQ(local(container, Id::FlexDirection), keyword(2));
    EXPECT_EQ(local(container, Id::JustifyContent), keyword(2));
}

TEST_F(KindsTest, LabelStylesSetTheirTextLooks) {
    struct Row {
        std::uint32_t style;
        PropertyMap expected; // besides display, box sizing and font style
    };
    const Rml::Property inherit;
    // Letter spacing is a share of the font size: 0.14 * 18 = 2.52, 0.11 * 28 = 3.08 and 0.07 * 36
    // = 2.52. Only style 0 sets a colour. Style 7 has no look and must add nothing to the shared
    // properties.
    const Row rows[] = {
        {0,
         {{Id::Color, colour(185, 125, 242, 255)},
          {Id::FontSize, dp(18)},
          {Id::LetterSpacing, dp(2.52f)},
          {Id::LineHeight, dp(18)},
          {Id::FontWeight, keyword(400)}}},
        {1,
         {{Id::FontSize, dp(20)},
          {Id::LetterSpacing, dp(0)},
          {Id::LineHeight, dp(20)},
          {Id::FontWeight, keyword(400)}}},
        {2,
         {{Id::FontSize, dp(28)},
          {Id::LetterSpacing, dp(3.08f)},
          {Id::LineHeight, dp(28)},
          {Id::FontWeight, keyword(700)}}},
        {3,
         {{Id::FontSize, dp(36)},
          {Id::LetterSpacing, dp(2.52f)},
          {Id::LineHeight, dp(36)},
          {Id::FontWeight, keyword(700)}}},
        {7, {}},
    };
    for (const Row& row : rows) {
        auto* label = make<Label>(nullptr, "Text", static_cast<LabelStyle>(row.style));
        // The whole map is compared, so a property that a style sets beyond its row fails the test
        // as surely as a missing one.
        PropertyMap expected = row.expected;
        expected.emplace(Id::Display, keyword(1));
        expected.emplace(Id::BoxSizing, keyword(1));
        expected.emplace(Id::FontStyle, keyword(0));
        EXPECT_EQ(label->properties, expected) << row.style;
        EXPECT_EQ(text_of(label), "") << "shown at the next frame";
    }
    auto* label = make<Label>(nullptr, "Shown", LabelStyle::Small);
    // Texts are queued and reach the toolkit element when the frame applies them.
    frame();
    EXPECT_EQ(text_of(label), "Shown");
    EXPECT_EQ(label->get_input_value_u32(), 0u);
}

TEST_F(KindsTest, SpansAndImages) {
    auto* span = make<Span>(nullptr, "inline");
    auto* image = make<Image>(nullptr, "mod_thumbnail");
    frame();
    EXPECT_EQ(span->element->GetTagName(), "span");
    EXPECT_EQ(text_of(span), "inline");
    EXPECT_EQ(image->element->GetTagName(), "img");
    EXPECT_EQ(image->element->GetAttribute<std::string>("src", ""), "mod_thumbnail");
    // Dropping the tag bits leaves the slot and the version: 1 + 1048576 = 1048577, so the element
    // id is "ImageView-1048577".
    const std::uint32_t key = image->resource_id & ~kResourceTagMask;
    EXPECT_EQ(image->id, "ImageView-" + std::to_string(key));
    EXPECT_EQ(key, 1u + (1u << 20)) << "the second slot, version 1";
    image->set_input_value(std::uint32_t{3});
    // This 3 is the place of the held type among the value's alternatives, not the number stored
    // above.
    EXPECT_EQ(image->get_input_value().index(), 3u);
}

TEST_F(KindsTest, RadioSelectsFocusesAndForwardsNavigation) {
    auto* radio = make<Radio>(nullptr);
    std::vector<std::uint32_t> changes;
    radio->add_index_changed_callback([&](std::uint32_t index) { changes.push_back(index); });
    for (const char* text : {"Low", "Mid", "High"}) {
        radio->add_option(text);
    }
    ASSERT_EQ(radio->options.size(), 3u);
    auto checked = [&] {
        std::string states;
        for (RadioOption* option : radio->options) {
            states += option->is_style_enabled("checked") ? "x" : ".";
        }
        return states;
    };
    // The first option added is selected by itself, and that selection is not reported.
    EXPECT_EQ(checked(), "x..");
    EXPECT_TRUE(changes.empty());
    // Neighbours are linked by element id in both directions, so the arrow keys can walk the
    // options.
    EXPECT_EQ(local(radio->options[1], Id::NavLeft).Get<std::string>(), "#" + radio->options[0]->id);
    EXPECT_EQ(local(radio->options[0], Id::NavRight).Get<std::string>(), "#" + radio->options[1]->id);
    // The options need a layout before the pointer can hit them.
    frame();
    ASSERT_GT(radio->options[2]->element->GetClientWidth(), 0.0f) << "the option's text takes room";

    click(radio->options[2]);
    EXPECT_EQ(changes, (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(checked(), "..x");
    EXPECT_EQ(toolkit()->GetFocusElement(), radio->options[2]->element);

    radio->set_input_value(1.0f);
    // An empty value leaves the selection as it was, so the index is still 1 from the call before.
    radio->set_input_value(std::monostate{});
    EXPECT_EQ(radio->get_index(), 1u);
    // The fraction is dropped, not rounded: 2.9 selects option 2.
    radio->set_input_value(2.9f);
    EXPECT_EQ(radio->get_index(), 2u);
    radio->set_index(3);
    radio->set_input_value(-4.0);
    EXPECT_EQ(radio->get_index(), 0u) << "negatives saturate to 0";
    radio->set_input_value(1e10);
    EXPECT_EQ(radio->get_index(), 0u) << "past the options: ignored";
    EXPECT_EQ(checked(), "x..");
    EXPECT_EQ(changes.size(), 1u) << "code's changes call nothing";
    EXPECT_EQ(radio->get_input_value_u32(), 0u);

    // Focus given to the Radio reaches the selected option one frame later.
    radio->set_index(1);
    radio->blur();
    radio->focus();
    // The focus must not have moved yet: the handover is queued, and the next frame carries it
    // out.
    EXPECT_NE(toolkit()->GetFocusElement(), radio->options[1]->element);
    frame();
    EXPECT_EQ(toolkit()->GetFocusElement(), radio->options[1]->element);
    key(Rml::Input::KI_RIGHT);
    EXPECT_EQ(toolkit()->GetFocusElement(), radio->options[2]->element) << "options link left and right";

    // Up applies to each option, since any of them may hold the focus. Left and right apply only
    // at the outer ends, so the first option takes the left setting and the last takes the right,
    // while the links between options stay. Keyword 0 is none and 1 is auto.
    radio->set_nav_manual(NavDirection::Up, "#above");
    radio->set_nav_none(NavDirection::Right);
    radio->set_nav_auto(NavDirection::Left);
    for (RadioOption* option : radio->options) {
        EXPECT_EQ(local(option, Id::NavUp).Get<std::string>(), "#above");
    }
    EXPECT_EQ(local(radio, Id::NavUp).Get<std::string>(), "#above");
    EXPECT_EQ(local(radio->options[2], Id::NavRight), keyword(0));
    EXPECT_EQ(local(radio->options[0], Id::NavRight).Get<std::string>(), "#" + radio->options[1]->id);
    EXPECT_EQ(local(radio->options[0], Id::NavLeft), keyword(1));
    EXPECT_EQ(local(radio->options[1], Id::NavLeft).Get<std::string>(), "#" + radio->options[0]->id);
}

TEST_F(KindsTest, FocusedRadioOptionPulsesAndComesBackToItsLook) {
    auto* radio = make<Radio>(nullptr);
    radio->add_option("One");
    radio->add_option("Two");
    frame();
    RadioOption* second = radio->options[1];
    second->focus();
    // Set before the frame, because the pulse reads the clock while the frame runs.
    clock.elapsed = std::chrono::milliseconds(0);
    frame();
    const Rml::Property pale = computed(second, Id::Color);
    clock.elapsed = std::chrono::milliseconds(375);
    frame();
    // The pale end is the full colour moved six tenths of the way to white: 23 + 0.6 * 232 =
    // 162.2, which shows as 162.
    EXPECT_EQ(pale, colour(162, 239, 246, 255));
    EXPECT_EQ(computed(second, Id::Color), colour(23, 214, 232, 255));
    second->blur();
    // The resting colour comes back with the next frame, not with the blur itself.
    frame();
    EXPECT_EQ(computed(second, Id::Color), colour(255, 255, 255, 153));
}

class SliderTest : public KindsTest {
protected:
    Slider* slider(SliderType type) {
        Element* row = box(600, 40);
        Slider* s = make<Slider>(row, type);
        // As wide as its box, so the slider's width on screen is known in pixels.
        s->set_width(600, Unit::Px);
        // Sliders made in one test share this log, so an empty log speaks for all of them.
        s->add_value_changed_callback([this](double value) { changes.push_back(value); });
        frame();
        return s;
    }
    // The unit is dropped here; the handle's left is a percentage, as the test below checks once
    // in full.
    float circle_left(Slider* s) { return local(s->circle, Id::Left).Get<float>(); }
    std::vector<double> changes;
};

TEST_F(SliderTest, ReadOutsAndTheHandleShowTheValue) {
    Slider* decimal = slider(SliderType::Decimal);
    EXPECT_EQ(text_of(decimal->value_label), "50.0");
    EXPECT_EQ(local(decimal->circle, Id::Left), Rml::Property(50.0f, Rml::Unit::PERCENT));
    Slider* percent = slider(SliderType::Percent);
    EXPECT_EQ(text_of(percent->value_label), "50%");
    // A type number of 9 reads out as a whole number, and the test uses it as the integer slider.
    Slider* integer = slider(static_cast<SliderType>(9));
    EXPECT_EQ(text_of(integer->value_label), "50");

    struct Row {
        Slider* slider;
        double value;
        const char* shown;
        float circle;
    };
    // The value itself is not held to the range of 0 to 100; only the handle is. So 250 reads
    // "250.0" with the handle at 100. Percent drops the fraction, giving 99 for 99.9 and 0 for
    // -0.5, and the integer read-out stops at the limits of a 32-bit int.
    const Row rows[] = {
        {decimal, 250, "250.0", 100},
        {decimal, -3, "-3.0", 0},
        {percent, 99.9, "99%", 99.9f},
        {percent, -0.5, "0%", 0},
        {integer, 1e12, "2147483647", 100},
        {integer, -1e12, "-2147483648", 0},
        {decimal, 1e300, "1000000000000000052504760255204", 100}, // the 31 characters that fit
    };
    for (const Row& row : rows) {
        row.slider->set_value(row.value);
        frame();
        EXPECT_EQ(text_of(row.slider->value_label), row.shown) << row.value;
        EXPECT_FLOAT_EQ(circle_left(row.slider), row.circle) << row.value;
    }
    // The last row left 1e300 in this slider, so that value shows whether either call got through.
    decimal->set_value(std::numeric_limits<double>::quiet_NaN());
    decimal->set_value(std::numeric_limits<double>::infinity());
    EXPECT_EQ(decimal->get_value(), 1e300) << "values that are not finite are ignored";
    EXPECT_TRUE(changes.empty());

    // Digits after the point, as a mod's Number option asks for them; a negative count is the
    // type's own read-out, and the integer read-out has none.
    struct Digits {
        Slider* slider;
        int digits;
        double value;
        const char* shown;
    };
    // The decimal read-out rounds, so 2.75 with no digits is "3", and it stops at nine digits when
    // asked for 30. Percent with no digits cuts instead, 99.9 to "99%". The integer read-out also
    // cuts, and ignores the count.
    const Digits digits[] = {
        {decimal, 0, 2.75, "3"},    {decimal, 2, 2.75, "2.75"},   {decimal, 30, 0.5, "0.500000000"},
        {decimal, -1, 2.75, "2.8"}, {percent, 1, 12.34, "12.3%"}, {percent, 2, 12.5, "12.50%"},
        {percent, 0, 99.9, "99%"},  {integer, 3, 7.9, "7"},
    };
    for (const Digits& row : digits) {
        row.slider->set_read_out_digits(row.digits);
        row.slider->set_value(row.value);
        frame();
        EXPECT_EQ(text_of(row.slider->value_label), row.shown) << row.digits << " digits of " << row.value;
    }
    // Back to each type's own read-out; changing the digits must not report a value change either.
    decimal->set_read_out_digits(-1);
    percent->set_read_out_digits(-1);
    integer->set_read_out_digits(-1);
    EXPECT_TRUE(changes.empty());

    // An empty or reversed range puts the handle at the start; a new range redraws it.
    integer->set_value(7);
    integer->set_min_value(5);
    integer->set_max_value(5);
    // With both ends at 5 there is no width to divide by, so the handle goes to 0.
    EXPECT_EQ(circle_left(integer), 0.0f);
    integer->set_max_value(9);
    // Now (7 - 5) / (9 - 5) = 0.5, so the handle moves to 50 without a call to set_value().
    EXPECT_FLOAT_EQ(circle_left(integer), 50.0f);
    EXPECT_EQ(integer->get_input_value_double(), 7.0);
}

TEST_F(SliderTest, ThePointerSetsTheValueSnappedToTheStep) {
    Slider* s = slider(SliderType::Decimal);
    s->set_min_value(0);
    s->set_max_value(1);
    s->set_step_value(0.25);
    s->set_value(0);
    // Four tenths of a range from 0 to 1 is 0.4, and 0.4 / 0.25 = 1.6 steps, so the nearest step
    // is 2 * 0.25 = 0.5.
    point_at(s->bar, 0.4f);
    toolkit()->ProcessMouseButtonDown(0, 0);
    toolkit()->ProcessMouseButtonUp(0, 0);
    EXPECT_EQ(s->get_value(), 0.5) << "1.6 steps snap to 2";
    EXPECT_EQ(changes, (std::vector<double>{0.5})) << "the track and the bar both heard the press";
    // The press lands on a part, but the focus must end on the slider, which handles the arrow
    // keys.
    EXPECT_EQ(toolkit()->GetFocusElement(), s->element);

    // A drag follows the pointer past either end of the bar.
    changes.clear();
    // The handle has moved to the middle; without a new layout the pointer would aim at its old
    // place.
    frame();
    point_at(s->circle);
    toolkit()->ProcessMouseButtonDown(0, 0);
    // Far left of the grab point, so the value drops to the minimum. The later move to 1900 is
    // well past the slider's 600 pixels and stops at the maximum. Grabbing the handle in its
    // middle changes nothing, so only these two values are logged.
    toolkit()->ProcessMouseMove(0, 5, 0);
    EXPECT_EQ(s->get_value(), 0.0);
    toolkit()->ProcessMouseMove(1900, 5, 0);
    EXPECT_EQ(s->get_value(), 1.0);
    toolkit()->ProcessMouseButtonUp(0, 0);
    EXPECT_EQ(changes, (std::vector<double>{0.0, 1.0}));
}

TEST_F(SliderTest, ArrowsStepWithinTheRange) {
    Slider* s = slider(SliderType::Integer);
    s->focus();
    key(Rml::Input::KI_LEFT);
    EXPECT_EQ(s->get_value(), 50.0) << "a step of 0 changes nothing";
    s->set_step_value(10);
    key(Rml::Input::KI_RIGHT);
    EXPECT_EQ(s->get_value(), 60.0);
    // Puts the value at the top of the range without a report, so the key press after it has
    // nowhere to go and must not log a change.
    s->set_value(100);
    key(Rml::Input::KI_RIGHT);
    EXPECT_EQ(s->get_value(), 100.0);
    EXPECT_EQ(changes, (std::vector<double>{60.0}));
    EXPECT_EQ(toolkit()->GetFocusElement(), s->element) << "left and right do not move the focus";
}

TEST_F(SliderTest, DisablingGreysTheHandleAndFocusPulsesIt) {
    Slider* s = slider(SliderType::Decimal);
    s->set_enabled(false);
    // The handle's grey halves from 204 to 102, and the slider also gives up its cursor and its
    // place in focus.
    EXPECT_EQ(local(s->circle, Id::BackgroundColor), colour(102, 102, 102, 255));
    EXPECT_EQ(local(s, Id::Cursor).Get<std::string>(), "");
    EXPECT_EQ(local(s, Id::Focus), keyword(0));
    s->set_enabled(true);
    EXPECT_EQ(local(s->circle, Id::BackgroundColor), colour(204, 204, 204, 255));
    EXPECT_EQ(local(s, Id::Cursor).Get<std::string>(), "pointer");
    EXPECT_EQ(local(s, Id::Focus), keyword(1));
    // The parts can take focus again after the enable: a press on any of them still ends with
    // the Slider focused.
    for (Element* part : {static_cast<Element*>(s->circle), static_cast<Element*>(s->track_line),
                          static_cast<Element*>(s->bar), static_cast<Element*>(s->value_label)}) {
        SCOPED_TRACE(part->id);
        point_at(part);
        toolkit()->ProcessMouseButtonDown(0, 0);
        toolkit()->ProcessMouseButtonUp(0, 0);
        EXPECT_EQ(toolkit()->GetFocusElement(), s->element);
        // Takes the focus away, so the next part has to earn it again and cannot pass on the
        // result of the last one.
        s->blur();
    }

    s->focus();
    clock.elapsed = std::chrono::milliseconds(375);
    frame();
    // At 375 ms the pulse is at its full colour, the same one the focused radio option reaches at
    // that time.
    EXPECT_EQ(local(s->circle, Id::BackgroundColor), colour(23, 214, 232, 255));
    s->blur();
    frame();
    EXPECT_EQ(local(s->circle, Id::BackgroundColor), colour(204, 204, 204, 255));
}

class ToggleTest : public KindsTest {
protected:
    void SetUp() override {
        KindsTest::SetUp();
        toggle = make<Toggle>(nullptr);
        toggle->add_checked_callback([this](bool value) { changes.push_back(value); });
        // Updates are counted through a mod callback, which hears every event the toggle does.
        toggle->register_callback(id, 0x80001000, 0);
        frame();
        // Throws away what the set-up queued, so a test's count starts from nothing.
        updates();
    }
    float knob_left() { return local(toggle->knob, Id::Left).Get<float>(); }
    int updates() {
        int count = 0;
        // Empties the whole queue and counts only the Update events, so each call tells what has
        // come since the last one.
        for (QueuedCallback queued; take_queued_mod_callback(queued);) {
            count += queued.event.type == EventType::Update;
        }
        return count;
    }
    void frame_at(int milliseconds) {
        // The time goes in first, because slide() reads the clock during the frame.
        clock.elapsed = std::chrono::milliseconds(milliseconds);
        frame();
    }
    Toggle* toggle = nullptr;
    std::vector<bool> changes;
};

TEST_F(ToggleTest, AClickSlidesTheKnobAcrossInATenthOfASecond) {
    EXPECT_FALSE(toggle->get_checked());
    EXPECT_EQ(local(toggle->knob, Id::Left), dp(4));
    EXPECT_TRUE(changes.empty());

    frame_at(1000);
    // Stamps the slide's start at 1000 ms. The knob is still at 4, since it moves only when a
    // frame delivers the update.
    click(toggle->knob);
    EXPECT_EQ(changes, (std::vector<bool>{true})) << "at the start of the slide";
    EXPECT_TRUE(toggle->is_style_enabled("checked"));
    EXPECT_EQ(knob_left(), 4.0f);
    frame_at(1050);
    // 50 ms at 740 dp a second is 37 dp, so the knob goes from 4 to 41.
    EXPECT_NEAR(knob_left(), 41.0f, 0.01f);
    frame_at(1040);
    EXPECT_NEAR(knob_left(), 41.0f, 0.01f) << "a clock going back moves nothing";
    // The earlier reading of 1040 became the new starting point, so 1090 counts as 50 ms and the
    // last 37 dp take the knob from 41 to 78.
    frame_at(1090);
    EXPECT_EQ(knob_left(), 78.0f);
    // Clears the updates of the slide itself, so the next count covers only the frame after the
    // arrival.
    updates();
    frame_at(1100);
    EXPECT_EQ(updates(), 0) << "arrived: no more updates";

    toggle->set_checked(false);
    // A change from code skips the slide and puts the knob at 4 without waiting for a frame. It is
    // not reported either, so the click stays the only entry.
    EXPECT_EQ(knob_left(), 4.0f);
    toggle->set_checked(false);
    EXPECT_EQ(changes.size(), 1u);
}

TEST_F(ToggleTest, ADisabledToggleNeitherTogglesNorHovers) {
    toggle->set_enabled(false);
    // The click first moves the pointer onto the toggle, so this one call tries both the hover and
    // the press.
    click(toggle);
    EXPECT_TRUE(changes.empty());
    EXPECT_FALSE(toggle->is_style_enabled("hover"));
    EXPECT_TRUE(toggle->knob->is_style_enabled("disabled"));
    EXPECT_EQ(computed(toggle, Id::BorderTopColor), colour(177, 76, 34, 128));
    // Disabling blocks the pointer, not the code: the state still changes, the knob goes to the on
    // side, and its colour is the half-clear on colour.
    toggle->set_checked(true);
    EXPECT_EQ(knob_left(), 78.0f);
    EXPECT_EQ(computed(toggle->knob, Id::BackgroundColor), colour(34, 177, 76, 128));
    EXPECT_TRUE(changes.empty());
}

TEST_F(KindsTest, TextInputReportsTypedTextOnly) {
    for (bool shows_text : {true, false}) {
        auto* input = make<TextInput>(nullptr, shows_text);
        std::vector<std::string> texts;
        input->add_text_changed_callback([&](const std::string& text) { texts.push_back(text); });
        // The callback is already in place, so a report from set_text() would show up as an extra
        // "code" in the log.
        input->set_text("code");
        EXPECT_EQ(input->get_text(), "code");
        EXPECT_EQ(input->get_input_text(), "code");
        frame();
        input->focus();
        // Typed text goes to the focused element and is added after the text that was set.
        toolkit()->ProcessTextInput("!");
        EXPECT_EQ(texts, (std::vector<std::string>{"code!"})) << shows_text;
        EXPECT_EQ(input->get_text(), "code!");
        // The "text" given here stands in when the attribute is not set, because the input sets a
        // type only when it hides its text.
        EXPECT_EQ(input->element->GetAttribute<std::string>("type", "text"), shows_text ? "text" : "password");
        // The callback refers to this round's list, so the input must not outlive it.
        root()->remove_child(input->resource_id);
    }
}

TEST_F(KindsTest, AVerticalScrollContainerScrollsOnlyContentTallerThanItself) {
    for (float content_height : {50.0f, 500.0f}) {
        Element* area = box(200, 100);
        area->set_display(Display::Flex);
        auto* scroll = make<ScrollContainer>(area, ScrollDirection::Vertical);
        Element* content = make<Element>(scroll, 0u, "div", false);
        content->set_height(content_height, Unit::Px);
        // Without this the flex layout could squeeze the 500 pixel content into the 100 pixel box,
        // leaving nothing to scroll.
        content->set_flex_shrink(0);
        frame();
        point_at(scroll);
        toolkit()->ProcessMouseWheel(3.0f, 0);
        // Content of 50 pixels fits in the box of 100 and must stay at the top, while 500 must
        // move with the wheel.
        EXPECT_EQ(scroll->element->GetScrollTop() > 0.0f, content_height > 100.0f) << content_height;
        // Overflow 2 is the toolkit's auto, set whatever the content's height.
        EXPECT_EQ(local(scroll, Id::OverflowY), keyword(2));
        root()->remove_child(area->resource_id);
    }
}

} // namespace
