// The mod UI API's calling convention, its registration and its export families, called as
// translated code calls them: registers and guest memory in, registers out.

#include "ui_api_fixture.h"

#include "plixoui/ui_api_images.h"
#include "plixoui/ui_button.h"
#include "plixoui/ui_label.h"
#include "plixoui/ui_radio.h"
#include "plixoui/ui_slider.h"
#include "plixoui/ui_text_input.h"

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace plixoui_test {
namespace {

using plixoui::Element;
using plixoui::kRootResource;
using Id = Rml::PropertyId;

TEST_F(ModUiApiTest, RegistersTheHundredAndThreeNamesOnceAndTheContextExportsActOnA0) {
    const auto exports = plixoui::mod_ui_exports();
    ASSERT_EQ(exports.size(), 103u);
    std::set<std::string> names;
    for (const plixoui::ModUiExport& entry : exports) {
        SCOPED_TRACE(entry.name);
        EXPECT_TRUE(names.insert(entry.name).second);
        EXPECT_EQ(std::string(entry.name).rfind("plixoui_", 0), 0u);
        EXPECT_EQ(plixo::overlays::find_export(entry.name), entry.function);
        EXPECT_EQ(plixo::overlays::find_caller_aware_export(entry.name), nullptr);
    }
    // The texture and image-view exports come last, in their own order.
    const char* const images[] = {"plixoui_create_texture_rgba32", "plixoui_create_texture_image_bytes",
                                  "plixoui_destroy_texture", "plixoui_create_imageview",
                                  "plixoui_set_imageview_texture"};
    for (std::size_t i = 0; i < std::size(images); ++i) {
        EXPECT_STREQ(exports[98 + i].name, images[i]);
    }

    // The context exports act on the context a0 names.
    {
        plixoui::close_current_context();
        const std::uint32_t context = call32("plixoui_create_context");
        EXPECT_FALSE(plixoui::is_context_shown(context));
        call("plixoui_open_context", {context});
        EXPECT_EQ(plixoui::get_current_context(), context);
        call("plixoui_close_context", {context});
        call("plixoui_show_context", {context});
        EXPECT_TRUE(plixoui::is_context_shown(context));
        call("plixoui_set_context_captures_input", {context, 0});
        call("plixoui_set_context_captures_mouse", {context, 2});
        EXPECT_FALSE(plixoui::context_captures_input(context));
        EXPECT_TRUE(plixoui::context_captures_mouse(context));
        call("plixoui_hide_context", {context});
        EXPECT_FALSE(plixoui::is_context_shown(context));
        plixoui::open_context(id);
    }
}

TEST_F(ModUiApiTest, GuestMemoryArgumentsAndResultsFollowTheConvention) {
    put_string(kData, "Hello <mod>");
    EXPECT_EQ(plixoui::read_guest_string(rdram, kData), "Hello <mod>");
    // KSEG1 is the same memory uncached.
    EXPECT_EQ(plixoui::read_guest_string(rdram, kData + 0x20000000u), "Hello <mod>");
    put_string(kData + 0x100, "");
    EXPECT_EQ(plixoui::read_guest_string(rdram, kData + 0x100), "");

    // Two KUSEG pages mapped onto RDRAM pages that are not neighbours: the text continues on
    // the second page only because each byte is translated by itself.
    glue::process_tlb().map_entry(rdram, 5, 0, 0x00400000, 0x00300000, 0x00500000);
    put_bytes(0x80300FFC, "Page");
    put_string(0x80500000, "Turn");
    EXPECT_EQ(plixoui::read_guest_string(rdram, 0x00400FFC), "PageTurn");

    // r, g, b, a by ascending address at any alignment.
    put_bytes(kData + 0x201, "\x11\x22\x33\x44");
    EXPECT_EQ(plixoui::read_guest_color(rdram, kData + 0x201), (plixoui::Color{0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(plixoui::read_guest_color(rdram, kData + 0x20000201u), (plixoui::Color{0x11, 0x22, 0x33, 0x44}));
    // Words are big-endian as guest code stores them.
    put_word(kData + 0x300, 0x80200000u);
    EXPECT_EQ(plixoui::read_guest_word(rdram, kData + 0x300), 0x80200000u);

    // A label made from a KSEG1 text shows it from the next frame.
    put_string(kData + 0x400, "Uncached & <b>escaped</b>");
    const std::uint32_t label = call32("plixoui_create_label", {id, kRootResource, kData + 0x20000400u, 2});
    frame();
    EXPECT_EQ(text_of(resource<Element>(label)), "Uncached & <b>escaped</b>");
    {
        const std::uint32_t div = call32("plixoui_create_element", {id, kRootResource});
        Element* element = resource<Element>(div);
        ASSERT_NE(element, nullptr);
        // Handles of elements carry bit 30 and no sign bit: v0 holds them as they are.
        EXPECT_EQ(ctx.r2, std::uint64_t{div});
        EXPECT_EQ(div & 0xC0000000u, plixoui::kElementTag);

        // A NaN pattern and negative zero reach the setters unchanged.
        call("plixoui_set_opacity", {div, 0x7FC00123u});
        EXPECT_EQ(bits(computed(element, Id::Opacity).Get<float>()), 0x7FC00123u);
        call("plixoui_set_left", {div, 0x80000000u, 0});
        EXPECT_EQ(bits(computed(element, Id::Left).Get<float>()), 0x80000000u);

        // The root's handle is the 64-bit -2, whatever a0 names.
        for (std::uint32_t context : {id, 0u, 0xDEADBEEFu}) {
            EXPECT_EQ(call("plixoui_context_root", {context}), 0xFFFFFFFFFFFFFFFEull);
        }

        // The slider's range and value come from a3 and the stack words at sp + 16, 20 and 24, and
        // the range is set before the value, which lies outside the default range.
        const std::uint32_t slider_id = call32(
            "plixoui_create_slider", {id, kRootResource, 2, bits(200.0f), bits(300.0f), bits(5.0f), bits(250.0f)});
        const auto* slider = resource<plixoui::Slider>(slider_id);
        ASSERT_NE(slider, nullptr);
        EXPECT_EQ(slider->type, plixoui::SliderType::Integer);
        EXPECT_EQ(slider->get_min_value(), 200.0);
        EXPECT_EQ(slider->get_max_value(), 300.0);
        EXPECT_EQ(slider->get_step_value(), 5.0);
        EXPECT_EQ(slider->get_value(), 250.0);

        // A 32-bit result with its top bit set is sign-extended into v0 (a slider without a step
        // keeps its value as it is set).
        const std::uint32_t free_slider =
            call32("plixoui_create_slider", {id, kRootResource, 0, bits(0.0f), bits(1.0f), bits(0.0f), bits(0.5f)});
        call("plixoui_set_input_value_u32", {free_slider, 0x80000001u});
        EXPECT_EQ(call("plixoui_get_input_value_u32", {free_slider}), 0xFFFFFFFF80000001ull);
        // A float result fills the low word of f0 and leaves the high word.
        ctx.f0.u64 = 0xDEADBEEF00000000ull;
        call("plixoui_set_input_value_float", {free_slider, bits(262.5f)});
        const std::uint64_t v0_before = ctx.r2;
        call("plixoui_get_input_value_float", {free_slider});
        EXPECT_EQ(ctx.f0.u64, 0xDEADBEEF00000000ull | bits(262.5f));
        EXPECT_EQ(ctx.r2, v0_before);
        // Nothing but the result register changes.
        ctx.r3 = 0x1111;
        const std::uint64_t sp = ctx.r29;
        call("plixoui_set_width", {div, bits(10.0f), 0});
        EXPECT_EQ(ctx.r3, 0x1111u);
        EXPECT_EQ(ctx.r29, sp);
        EXPECT_EQ(ctx.r4, plixo::sign_extend_32(div));
    }
}

struct SetterCase {
    const char* name;
    std::vector<std::uint32_t> values; // a1, a2
    Id property;
    Rml::Property expected;
};

TEST_F(ModUiApiTest, StyleSettersByFamilyReachTheToolkitElementAndPlainStyles) {
    put_bytes(kData, "\x0A\x14\x1E\x80");
    const std::vector<SetterCase> cases = {
        {"plixoui_set_left", {bits(12.5f), 0}, Id::Left, Rml::Property(12.5f, Rml::Unit::PX)},
        {"plixoui_set_width", {bits(50.0f), 2}, Id::Width, Rml::Property(50.0f, Rml::Unit::PERCENT)},
        {"plixoui_set_font_size", {bits(20.0f), 1}, Id::FontSize, dp(20.0f)},
        // A unit past the list passes through and selects none.
        {"plixoui_set_margin_top", {bits(3.0f), 9}, Id::MarginTop, Rml::Property(3.0f, Rml::Unit::UNKNOWN)},
        {"plixoui_set_border_bottom_right_radius",
         {bits(4.0f), 0},
         Id::BorderBottomRightRadius,
         Rml::Property(4.0f, Rml::Unit::PX)},
        {"plixoui_set_column_gap", {bits(6.0f), 1}, Id::ColumnGap, dp(6.0f)},
        {"plixoui_set_height_auto", {}, Id::Height, keyword(0)},
        {"plixoui_set_background_color", {kData}, Id::BackgroundColor, colour(10, 20, 30, 128)},
        {"plixoui_set_border_left_color", {kData}, Id::BorderLeftColor, colour(10, 20, 30, 128)},
        {"plixoui_set_opacity", {bits(0.25f)}, Id::Opacity, Rml::Property(0.25f, Rml::Unit::NUMBER)},
        {"plixoui_set_flex_shrink", {bits(2.0f)}, Id::FlexShrink, Rml::Property(2.0f, Rml::Unit::NUMBER)},
        {"plixoui_set_display", {5}, Id::Display, keyword(5)},
        {"plixoui_set_font_weight", {700}, Id::FontWeight, keyword(700)},
        // Enumerations past their list take the setter's fallback; nothing fails.
        {"plixoui_set_justify_content", {99}, Id::JustifyContent, keyword(0)},
    };
    const std::uint32_t div = call32("plixoui_create_element", {id, kRootResource});
    const std::uint32_t style = call32("plixoui_create_style", {id});
    ASSERT_EQ(style & plixoui::kElementTag, 0u);
    for (const SetterCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::uint32_t target : {div, style, kRootResource}) {
            std::vector<std::uint32_t> args = {target};
            args.insert(args.end(), c.values.begin(), c.values.end());
            while (args.size() < 4) {
                args.push_back(0);
            }
            call(c.name, {args[0], args[1], args[2], args[3]});
        }
        EXPECT_EQ(computed(resource<Element>(div), c.property), c.expected);
        EXPECT_EQ(computed(root(), c.property), c.expected);
        const plixoui::Style* plain = resource(style);
        ASSERT_TRUE(plain->properties.contains(c.property));
        EXPECT_EQ(plain->properties.at(c.property), c.expected);
    }

    // Navigation: a direction past left sets nothing; an element may name itself.
    Element* element = resource<Element>(div);
    call("plixoui_set_nav_auto", {div, 2});
    EXPECT_EQ(computed(element, Id::NavDown), keyword(1));
    call("plixoui_set_nav_none", {div, 7});
    call("plixoui_set_nav", {div, 4, div});
    for (Id nav : {Id::NavUp, Id::NavRight, Id::NavLeft}) {
        EXPECT_EQ(element->element->GetLocalProperty(nav), nullptr);
    }
    call("plixoui_set_nav", {div, 0, div});
    EXPECT_EQ(computed(element, Id::NavUp), Rml::Property("#" + element->id, Rml::Unit::STRING));
}

TEST_F(ModUiApiTest, CreatingExportsMakeEachKindUnderItsParentInTheOpenContext) {
    put_string(kData, "Apply");
    const std::uint32_t box = call32("plixoui_create_element", {id, kRootResource});
    const std::uint32_t button = call32("plixoui_create_button", {id, box, kData, 1});
    const std::uint32_t label = call32("plixoui_create_label", {id, box, kData, 3});
    const std::uint32_t text = call32("plixoui_create_textinput", {id, box});
    const std::uint32_t password = call32("plixoui_create_passwordinput", {id, box});
    const std::uint32_t loose = call32("plixoui_create_element", {id, plixoui::kNoResource});
    frame();

    Element* parent = resource<Element>(box);
    ASSERT_NE(parent, nullptr);
    EXPECT_EQ(parent->element->GetParentNode(), document());
    auto* made_button = resource<plixoui::Button>(button);
    ASSERT_NE(made_button, nullptr);
    EXPECT_EQ(made_button->button_style, plixoui::ButtonStyle::Secondary);
    EXPECT_EQ(made_button->element->GetParentNode(), parent->element);
    ASSERT_NE(resource<plixoui::Label>(label), nullptr);
    EXPECT_EQ(text_of(resource<Element>(label)), "Apply");
    // The two text inputs differ only in the password type.
    ASSERT_NE(resource<plixoui::TextInput>(text), nullptr);
    EXPECT_FALSE(resource<Element>(text)->element->HasAttribute("type"));
    EXPECT_EQ(resource<Element>(password)->element->GetAttribute<Rml::String>("type", ""), "password");
    EXPECT_EQ(parent->children.size(), 4u);
    // No parent: the element owns its toolkit element.
    EXPECT_NE(resource<Element>(loose)->owned_element, nullptr);

    // Radio options from a string array, in order, each from anywhere in guest memory.
    put_string(kData + 0x100, "Low");
    put_string(kData + 0x200, "High");
    put_word(kData + 0x300, kData + 0x100);
    put_word(kData + 0x304, kData + 0x20000200u);
    const std::uint32_t radio = call32("plixoui_create_labelradio", {id, box, kData + 0x300, 2});
    frame();
    const auto* made_radio = resource<plixoui::Radio>(radio);
    ASSERT_NE(made_radio, nullptr);
    ASSERT_EQ(made_radio->options.size(), 2u);
    EXPECT_EQ(text_of(made_radio->options[0]), "Low");
    EXPECT_EQ(text_of(made_radio->options[1]), "High");
    // With no options the array is not read: an unmapped address would be reported.
    ::testing::internal::CaptureStderr();
    const std::uint32_t empty = call32("plixoui_create_labelradio", {id, box, 0x00012340u, 0});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(resource<plixoui::Radio>(empty)->options.empty());

    // Removal: a direct child goes with its resource; a0 keeps its other children.
    call("plixoui_destroy_element", {box, button});
    EXPECT_EQ(plixoui::find_resource(button), nullptr);
    EXPECT_EQ(parent->children.size(), 5u);
}

TEST_F(ModUiApiTest, InputValuesConvertAndInputTextsComeBackOnTheGuestHeap) {
    const std::uint32_t input = call32("plixoui_create_textinput", {id, kRootResource});
    // Without a "value" attribute the block holds the zero byte alone.
    const std::uint32_t none = call32("plixoui_get_input_text", {input});
    ASSERT_NE(none, 0u);
    EXPECT_EQ(plixo::mem_u8(rdram, none), 0);
    EXPECT_EQ(ctx.r2, plixo::sign_extend_32(none));

    put_string(kData, "name=\"x\" & <y>");
    call("plixoui_set_input_text", {input, kData});
    const std::uint32_t block = call32("plixoui_get_input_text", {input});
    ASSERT_NE(block, 0u);
    EXPECT_EQ(plixoui::read_guest_string(rdram, block), "name=\"x\" & <y>");
    // The mod gives the blocks back with the runtime's export.
    call("plixo_free", {block});
    call("plixo_free", {none});

    // With no room on the guest heap: 0, and nothing written.
    std::vector<std::uint32_t> filler;
    while (const std::uint32_t taken = plixo::guest_alloc_address(rdram, 1u << 20)) {
        filler.push_back(taken);
    }
    while (plixo::guest_alloc_address(rdram, 16) != 0) {
    }
    EXPECT_EQ(call("plixoui_get_input_text", {input}), 0u);

    const std::uint32_t radio = call32("plixoui_create_labelradio", {id, kRootResource, 0, 0});
    call("plixoui_set_input_value_u32", {radio, 0});
    EXPECT_EQ(call("plixoui_get_input_value_u32", {radio}), 0u);
    call("plixoui_get_input_value_float", {radio});
    EXPECT_EQ(ctx.f0.fl, 0.0f);

    using plixoui::ElementValue;
    constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const std::pair<ElementValue, std::uint32_t> conversions[] = {
        {ElementValue{7u}, 7u},
        {ElementValue{-1.5f}, 0xFFFFFFFFu},  // -1, cut to 32 bits
        {ElementValue{5.0e9}, 705032704u},   // 5e9 mod 2^32
        {ElementValue{1.0e30}, 0xFFFFFFFFu}, // saturated to the 64-bit maximum
        {ElementValue{-1.0e30f}, 0u},        // saturated to the 64-bit minimum
        {ElementValue{kNan}, 0u},
        {ElementValue{kInf}, 0xFFFFFFFFu},
        {ElementValue{-kInf}, 0u},
        {ElementValue{std::monostate{}}, 0u},
    };
    for (const auto& [value, expected] : conversions) {
        EXPECT_EQ(plixoui::input_value_as_u32(value), expected) << value.index();
    }
}

TEST_F(ModUiApiTest, TextsUpToTheBoundReachTheUiWhole) {
    // The longest text one call may hand over, ending in a letter of two bytes.
    std::string longest;
    while (longest.size() < plixoui::kMaxModTextBytes - 2) {
        longest += "Menu text ";
    }
    longest.resize(plixoui::kMaxModTextBytes - 2);
    longest += "\xC3\xA9";
    put_string(kData, longest);
    const std::uint32_t label = call32("plixoui_create_label", {id, kRootResource, kData, 0});
    const std::uint32_t button = call32("plixoui_create_button", {id, kRootResource, kData, 0});
    const std::uint32_t text =
        call32("plixoui_create_label", {id, kRootResource, kData + plixoui::kMaxModTextBytes, 0}); // empty
    call("plixoui_set_text", {text, kData});
    const std::uint32_t input = call32("plixoui_create_textinput", {id, kRootResource});
    call("plixoui_set_input_text", {input, kData});
    // A radio's options together: the longest text in three parts.
    const std::string parts[] = {longest.substr(0, 10), longest.substr(10, 40000), longest.substr(40010)};
    std::uint32_t at = kData + 0x20000;
    for (std::size_t k = 0; k < std::size(parts); ++k) {
        put_word(kData + 0x40000 + 4 * static_cast<std::uint32_t>(k), at);
        put_string(at, parts[k]);
        at += static_cast<std::uint32_t>(parts[k].size()) + 1;
    }
    const std::uint32_t radio = call32("plixoui_create_labelradio", {id, kRootResource, kData + 0x40000, 3});
    frame();

    EXPECT_EQ(text_of(resource<Element>(label)), longest);
    EXPECT_EQ(text_of(resource<plixoui::Button>(button)), longest);
    EXPECT_EQ(text_of(resource<Element>(text)), longest);
    const std::uint32_t block = call32("plixoui_get_input_text", {input});
    EXPECT_EQ(plixoui::read_guest_string(rdram, block), longest);
    const auto* made_radio = resource<plixoui::Radio>(radio);
    ASSERT_EQ(made_radio->options.size(), std::size(parts));
    for (std::size_t k = 0; k < std::size(parts); ++k) {
        EXPECT_EQ(text_of(made_radio->options[k]), parts[k]) << k;
    }
}

} // namespace
} // namespace plixoui_test
