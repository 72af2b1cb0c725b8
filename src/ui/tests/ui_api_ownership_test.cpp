// Who destroys an element, and when: a mod removes only what it made itself (the parts of a
// compound element stay with their owner), a destroyed element always leaves its parent, and an
// element destroyed by the handlers of its own event lives until they have all returned. Each
// sequence ends in the fatal report or in a defined state (the sanitizers watch for the rest).

#include "ui_api_fixture.h"

#include "plixoui/ui_button.h"
#include "plixoui/ui_radio.h"
#include "plixoui/ui_slider.h"
#include "test_support/exact_output.h"

#include <string>
#include <vector>

namespace plixoui_test {
namespace {

using plixoui::kRootResource;

std::string part_removal() {
    return export_failure("Fatal error in mod - attempted to remove an internal part of another element",
                          "plixoui_destroy_element");
}

class ElementOwnershipTest : public ModUiApiTest {
protected:
    std::uint32_t make_radio() {
        put_string(kData + 0x100, "Low");
        put_string(kData + 0x110, "High");
        put_word(kData + 0x200, kData + 0x100);
        put_word(kData + 0x204, kData + 0x110);
        return call32("plixoui_create_labelradio", {id, kRootResource, kData + 0x200, 2});
    }
    std::uint32_t make_slider() {
        put_word(kStackPointer + 16, bits(100.0f));
        put_word(kStackPointer + 20, bits(1.0f));
        put_word(kStackPointer + 24, bits(40.0f));
        return call32("plixoui_create_slider", {id, kRootResource, 2, bits(0.0f)});
    }
};

using ElementOwnershipDeathTest = ElementOwnershipTest;

TEST_F(ElementOwnershipDeathTest, AModCannotRemoveThePartsOfACompoundElement) {
    const std::uint32_t radio = make_radio();
    const std::uint32_t slider = make_slider();
    const auto* made_radio = resource<plixoui::Radio>(radio);
    const auto* made_slider = resource<plixoui::Slider>(slider);
    ASSERT_TRUE(made_radio && made_slider);
    // The option made right after its Radio has the next slot: radio + 1, as a mod would guess.
    ASSERT_EQ(made_radio->options[0]->resource_id, radio + 1);

    const struct {
        const char* part;
        std::uint32_t parent;
        std::uint32_t child;
        const char* then; // the export that would read the freed part
    } removals[] = {
        {"radio option", radio, radio + 1, "plixoui_set_input_value_u32"},
        {"slider read-out", slider, made_slider->value_label->resource_id, "plixoui_set_input_value_float"},
        {"slider bar", slider, made_slider->bar->resource_id, "plixoui_set_input_value_float"},
        {"slider track", made_slider->bar->resource_id, made_slider->track_line->resource_id,
         "plixoui_set_input_value_float"},
        {"slider handle", made_slider->track_line->resource_id, made_slider->circle->resource_id,
         "plixoui_set_input_value_float"},
    };
    for (const auto& removal : removals) {
        SCOPED_TRACE(removal.part);
        EXPECT_EXIT(
            {
                call("plixoui_destroy_element", {removal.parent, removal.child});
                call(removal.then, {removal.parent == radio ? radio : slider, 1});
            },
            ::testing::ExitedWithCode(1), test_support::matches_whole(part_removal()));
    }
}

TEST_F(ElementOwnershipTest, ACompoundElementTakesItsPartsAlongAndWhatTheModMadeStaysRemovable) {
    const std::uint32_t radio = make_radio();
    const std::uint32_t slider = make_slider();
    const std::uint32_t option = resource<plixoui::Radio>(radio)->options[1]->resource_id;
    const std::uint32_t handle = resource<plixoui::Slider>(slider)->circle->resource_id;
    // What the mod made under a part is the mod's own.
    const std::uint32_t extra = call32("plixoui_create_element", {id, handle});
    call("plixoui_destroy_element", {handle, extra});
    EXPECT_EQ(plixoui::find_resource(extra), nullptr);

    call("plixoui_set_input_value_u32", {radio, 1});
    call("plixoui_destroy_element", {kRootResource, radio});
    call("plixoui_destroy_element", {kRootResource, slider});
    EXPECT_EQ(plixoui::find_resource(option), nullptr);
    EXPECT_EQ(plixoui::find_resource(handle), nullptr);
    EXPECT_TRUE(root()->children.empty());
    frame();
}

// An element destroyed directly leaves its parent: the parent's later destruction does not
// destroy it a second time.
TEST_F(ElementOwnershipTest, AnElementDestroyedDirectlyLeavesItsParent) {
    const std::uint32_t outer = call32("plixoui_create_element", {id, kRootResource});
    const std::uint32_t inner = call32("plixoui_create_element", {id, outer});
    const std::uint32_t sibling = call32("plixoui_create_element", {id, outer});
    auto* parent = resource<plixoui::Element>(outer);
    plixoui::destroy_resource(id, inner);
    EXPECT_EQ(parent->children, std::vector<plixoui::Element*>{resource<plixoui::Element>(sibling)});
    call("plixoui_destroy_element", {kRootResource, outer});
    EXPECT_EQ(plixoui::find_resource(sibling), nullptr);
    EXPECT_TRUE(root()->children.empty());
}

TEST_F(ElementOwnershipTest, AButtonDestroyedByItsOwnCallbackLivesUntilItsCallbacksHaveRun) {
    put_string(kData, "Close");
    const std::uint32_t box = call32("plixoui_create_element", {id, kRootResource});
    const std::uint32_t button_id = call32("plixoui_create_button", {id, box, kData, 0});
    auto* button = resource<plixoui::Button>(button_id);
    Rml::Element* toolkit_button = button->element;
    std::vector<std::string> ran;
    button->add_pressed_callback([&] {
        ran.push_back("first");
        call("plixoui_destroy_element", {box, button_id});
        // Gone for everyone at once: its id, its parent and the document.
        EXPECT_EQ(plixoui::find_resource(button_id), nullptr);
        EXPECT_TRUE(resource<plixoui::Element>(box)->children.empty());
        EXPECT_EQ(toolkit_button->GetOwnerDocument(), nullptr);
    });
    button->add_pressed_callback([&] { ran.push_back("second"); });
    frame();
    click(button);
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(plixoui::find_resource(button_id), nullptr);
    frame();
}

// The owner goes while one of its parts handles an event: a Radio destroyed by its own
// index-changed callback, which its option's press runs.
TEST_F(ElementOwnershipTest, ARadioDestroyedWhileItsOptionIsPressedGoesOnceThePressIsHandled) {
    const std::uint32_t box = call32("plixoui_create_element", {id, kRootResource});
    put_string(kData + 0x100, "Low");
    put_string(kData + 0x110, "High");
    put_word(kData + 0x200, kData + 0x100);
    put_word(kData + 0x204, kData + 0x110);
    const std::uint32_t radio_id = call32("plixoui_create_labelradio", {id, box, kData + 0x200, 2});
    auto* radio = resource<plixoui::Radio>(radio_id);
    const std::uint32_t option = radio->options[1]->resource_id;
    std::vector<std::uint32_t> changes;
    radio->add_index_changed_callback([&](std::uint32_t index) {
        changes.push_back(index);
        call("plixoui_destroy_element", {kRootResource, box});
    });
    radio->add_index_changed_callback([&](std::uint32_t index) { changes.push_back(index + 10); });
    frame();
    click(radio->options[1]);
    EXPECT_EQ(changes, (std::vector<std::uint32_t>{1, 11}));
    EXPECT_EQ(plixoui::find_resource(radio_id), nullptr);
    EXPECT_EQ(plixoui::find_resource(option), nullptr);
    EXPECT_TRUE(root()->children.empty());
    frame();
}

} // namespace
} // namespace plixoui_test
