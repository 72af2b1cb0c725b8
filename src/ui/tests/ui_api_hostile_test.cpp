// Hostile arguments through the exports that take values and texts, with frames in between:
// valid handles, everything else random (NaN, infinities, negative and huge numbers, any
// enumeration value, texts full of markup characters). Nothing may crash or trip the sanitizers,
// and layout must stay finite. Time-boxed with a fixed seed.

#include "ui_api_fixture.h"

#include "plixoui/ui_api_images.h"

#include <chrono>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace plixoui_test {
namespace {

using plixoui::kRootResource;

// Each pass makes one random call on handles created up front. None of those handles is destroyed,
// so every one stays valid, and layout is checked after each 50 calls.
TEST_F(ModUiApiTest, HostileValuesThroughSettersTextsAndInputsLeaveTheUiStanding) {
    std::mt19937 random(90);
    // Gives 0 to below - 1. The argument must not be 0, since below - 1 would wrap round to the
    // largest 32-bit number.
    const auto pick = [&](std::uint32_t below) {
        return std::uniform_int_distribution<std::uint32_t>(0, below - 1)(random);
    };

    // Handles of every kind the exports make, and a plain style.
    put_string(kData, "x");
    // Two pointers to the same "x" form the string array that the radio reads as its two options.
    put_word(kData + 0x10, kData);
    put_word(kData + 0x14, kData);
    std::vector<std::uint32_t> elements = {kRootResource};
    const std::uint32_t box = call32("plixoui_create_element", {id, kRootResource});
    elements.push_back(box);
    elements.push_back(call32("plixoui_create_button", {id, box, kData, 7}));
    elements.push_back(call32("plixoui_create_label", {id, box, kData, 99}));
    elements.push_back(call32("plixoui_create_textinput", {id, box}));
    elements.push_back(call32("plixoui_create_passwordinput", {id, box}));
    elements.push_back(call32("plixoui_create_labelradio", {id, box, kData + 0x10, 2}));
    // Type 77, then a minimum of NaN, a maximum of minus infinity, a step of plus infinity and a
    // value of negative zero; the last three travel on the stack.
    elements.push_back(
        call32("plixoui_create_slider", {id, box, 77, 0x7FC00000u, 0xFF800000u, 0x7F800000u, 0x80000000u}));
    elements.push_back(call32("plixoui_create_imageview", {id, box, 0xFFFFFFFFu}));
    // The style goes into this list only: the layout check below casts every entry of elements to
    // Element and reads its toolkit element.
    std::vector<std::uint32_t> resources = elements;
    resources.push_back(call32("plixoui_create_style", {id}));

    // One word serves as a float, a unit or an enumeration, depending on the setter that receives
    // it. 0x7F7FFFFF is the largest finite float and 0x00000001 the smallest above zero.
    const std::uint32_t numbers[] = {0x7FC00000u, 0xFFC00001u, 0x7F800000u, 0xFF800000u, 0x80000000u, 0x7F7FFFFFu,
                                     0xFF7FFFFFu, 0x00000001u, bits(-1.0f), bits(1e30f), bits(50.0f), 0xFFFFFFFFu,
                                     0x80000001u, 3u,          4u,          5u,          14u,         65536u};
    // Purely random words are NaN or infinite only about once in 256, so two draws in three come
    // from the table.
    const auto value = [&] {
        return pick(3) == 0 ? static_cast<std::uint32_t>(random()) : numbers[pick(std::size(numbers))];
    };
    const char markup[] = "<>&\"'/=!-{}[]#;: \n\t\\";
    const auto hostile_text = [&] {
        std::string text;
        const std::uint32_t length = pick(4) == 0 ? pick(4000) : pick(40);
        for (std::uint32_t i = 0; i < length; ++i) {
            // The sizeof - 1 leaves out the array's terminator and 1 + pick(255) starts at 1, so
            // no zero byte cuts the text short.
            text.push_back(pick(2) == 0 ? markup[pick(sizeof(markup) - 1)] : static_cast<char>(1 + pick(255)));
        }
        return text;
    };

    // These do not fit the (resource, value, value) call made below: some take a text's address or
    // a context in a0.
    const std::set<std::string> not_style_setters = {"plixoui_set_text",
                                                     "plixoui_set_input_value_u32",
                                                     "plixoui_set_input_value_float",
                                                     "plixoui_set_input_text",
                                                     "plixoui_set_nav_auto",
                                                     "plixoui_set_nav_none",
                                                     "plixoui_set_nav",
                                                     "plixoui_set_imageview_texture",
                                                     "plixoui_set_context_captures_input",
                                                     "plixoui_set_context_captures_mouse"};
    std::vector<const char*> setters;
    for (const plixoui::ModUiExport& entry : plixoui::mod_ui_exports()) {
        const std::string name = entry.name;
        // Colour setters read guest memory at a1, so a random word there would be a wild address;
        // they get their own case.
        if (name.starts_with("plixoui_set_") && !not_style_setters.contains(name) &&
            name.find("color") == std::string::npos) {
            setters.push_back(entry.name);
        }
    }
    // The exact count makes a newly exported setter fail here until it is sorted into the right
    // group.
    ASSERT_EQ(setters.size(), 63u); // the style setters other than the colours

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int iterations = 0;
    // The seed fixes the sequence and the clock only decides how far along it a slow machine gets.
    for (; iterations < 20000 && std::chrono::steady_clock::now() < deadline; ++iterations) {
        const std::uint32_t element = elements[pick(elements.size())];
        switch (pick(8)) {
        case 0:
        case 1:
        case 2:
            call(setters[pick(setters.size())], {resources[pick(resources.size())], value(), value()});
            break;
        case 3:
            // Four equal bytes, read from an offset of 0 to 3 to cover unaligned addresses: offset
            // 3 takes one of them and the three bytes after.
            put_bytes(kData + 0x100, std::string(4, static_cast<char>(pick(256))));
            call("plixoui_set_color", {resources[pick(resources.size())], kData + 0x100 + pick(4)});
            break;
        case 4: {
            put_string(kData + 0x1000, hostile_text());
            call(pick(2) == 0 ? "plixoui_set_text" : "plixoui_set_input_text", {element, kData + 0x1000});
            break;
        }
        case 5:
            call(pick(2) == 0 ? "plixoui_set_input_value_u32" : "plixoui_set_input_value_float", {element, value()});
            break;
        case 6:
            call("plixoui_get_input_value_u32", {element});
            call("plixoui_get_input_value_float", {element});
            // The block belongs to the caller. Without the free, thousands of passes could fill
            // the guest heap; 0 means there was no room and nothing to give back.
            if (const std::uint32_t block = call32("plixoui_get_input_text", {element})) {
                call("plixo_free", {block});
            }
            break;
        default:
            call(pick(2) == 0 ? "plixoui_set_nav_auto" : "plixoui_set_nav_none", {element, value()});
            // Directions 0 to 3 are real and 4 and 5 lie past the list; the target may be the
            // element itself.
            call("plixoui_set_nav", {element, pick(6), elements[pick(elements.size())]});
            break;
        }
        // True at 49, 99 and so on, so up to 50 changes pile up before one layout has to cope with
        // them together.
        if (iterations % 50 == 49) {
            frame();
            for (std::uint32_t handle : elements) {
                Rml::Element* toolkit_element =
                    (handle == kRootResource ? root() : resource<plixoui::Element>(handle))->element;
                ASSERT_TRUE(std::isfinite(toolkit_element->GetAbsoluteLeft()));
                ASSERT_TRUE(std::isfinite(toolkit_element->GetClientWidth()));
            }
        }
    }
    // Lays out whatever changed after the last checked frame.
    frame();
    EXPECT_GT(iterations, 0);
}

} // namespace
} // namespace plixoui_test
