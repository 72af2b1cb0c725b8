// A synthetic mod end to end: MIPS C built with the cross toolchain, its "plixoui_" imports
// linked to a stub table that is bound in the function lookup to the registered exports,
// translated by the live translator and run on a game thread of its own. It builds and shows a
// menu; the test lays it out, clicks its button through the toolkit and drains the callbacks on
// the game thread, where the mod's callback writes down what it saw.

#include "ui_api_fixture.h"

#include "plixo/function_lookup.h"
#include "plixoui/mod_callback_queue.h"
#include "plixoui/ui_button.h"
#include "plixoui/ui_label.h"
#include "plixoui/ui_radio.h"
#include "plixoui/ui_slider.h"
#include "test_support/build_path.h"

#include <N64Plixo/live_code_module.h>
#include <N64Plixo/live_generator.h>
#include <N64Plixo/live_runtime.h>
#include <guest_context.h>
#include <test_support/guest_elf.h>

#include <sstream>
#include <thread>
#include <vector>

namespace plixoui_test {
namespace {

class SyntheticModTest : public ModUiApiTest {
protected:
    // Translates the mod and binds its functions and its import stubs in the function lookup.
    void load_mod() {
        elf = test_support::read_guest_elf(test_support::build_path(PLIXOUI_MOD_GUEST_ELF));
        test_support::place_in_rdram(elf, rdram);
        N64Plixo::Context context = N64Plixo::test::context_from_guest_elf(elf);
        // Calls to the stubs, which are no functions of the mod, go through the lookup.
        context.all_calls_by_lookup = true;
        N64Plixo::LiveGeneratorSetup setup;
        setup.get_function = &plixo::get_function;
        setup.cop0_status_write = &N64Plixo::cop0_status_write;
        setup.cop0_status_read = &N64Plixo::cop0_status_read;
        setup.switch_error = &N64Plixo::switch_error;
        setup.do_break = &N64Plixo::do_break;
        N64Plixo::LiveGenerator generator(context.functions.size(), setup);
        std::vector<std::vector<std::uint32_t>> static_functions(context.sections.size());
        std::ostringstream text;
        for (std::size_t i = 0; i < context.functions.size(); ++i) {
            ASSERT_TRUE(N64Plixo::translate_function_live(generator, context, i, text, static_functions, false))
                << context.functions[i].name;
        }
        generator.finish(module);
        ASSERT_TRUE(module.good);
        for (std::size_t i = 0; i < context.functions.size(); ++i) {
            plixo::overlays::bind_function_vram(context.functions[i].vram, module.functions[i]);
        }
        int stubs = 0;
        for (const test_support::GuestSymbol& symbol : elf.symbols) {
            if (symbol.name.starts_with("plixoui_")) {
                plixo_func* function = plixo::overlays::find_export(symbol.name);
                ASSERT_NE(function, nullptr) << symbol.name;
                plixo::overlays::bind_function_vram(symbol.address, function);
                ++stubs;
            }
        }
        EXPECT_EQ(stubs, 15);
    }

    // Runs a guest function, or the drain, on a game thread with a stack of its own.
    void on_game_thread(plixo_func* function) {
        std::thread game([&] {
            plixo_context guest;
            plixo_context_init(&guest);
            guest.r29 = plixo::sign_extend_32(kStackPointer);
            function(rdram, &guest);
            EXPECT_EQ(guest.r29, plixo::sign_extend_32(kStackPointer));
        });
        game.join();
    }

    std::uint32_t word(const char* symbol) { return plixo::mem_u32(rdram, elf.address_of(symbol).value()); }
    float number(const char* symbol) { return std::bit_cast<float>(word(symbol)); }

    test_support::GuestElf elf;
    N64Plixo::LiveCodeModule module;
};

TEST_F(SyntheticModTest, BuildsAMenuShowsItAndHearsItsButtonOnTheGameThread) {
    plixoui::close_current_context();
    document()->Hide();
    load_mod();
    on_game_thread(plixo::get_function(elf.address_of("build_menu").value()));

    const plixoui::ContextId menu = word("menu_context");
    EXPECT_TRUE(plixoui::is_context_shown(menu));
    EXPECT_EQ(number("built_slider_value"), 35.0f);
    EXPECT_EQ(word("built_radio_index"), 0u);

    // A frame as the UI runs it, then a click on the button.
    plixoui::open_context(menu);
    plixoui::apply_queued_updates(menu);
    toolkit()->Update();
    auto* label = resource<plixoui::Label>(word("menu_label"));
    auto* button = resource<plixoui::Button>(word("menu_button"));
    auto* slider = resource<plixoui::Slider>(word("menu_slider"));
    auto* radio = resource<plixoui::Radio>(word("menu_radio"));
    ASSERT_TRUE(label && button && slider && radio);
    EXPECT_EQ(text_of(label), "Mod options");
    EXPECT_EQ(slider->get_min_value(), 10.0);
    EXPECT_EQ(slider->get_max_value(), 90.0);
    EXPECT_EQ(radio->options.size(), 3u);
    EXPECT_EQ(computed(button, Rml::PropertyId::BackgroundColor), colour(10, 20, 30, 255));
    EXPECT_EQ(computed(button, Rml::PropertyId::Width), Rml::Property(300.0f, Rml::Unit::PX));
    radio->set_index(2);
    plixoui::close_context(menu);
    click(button);
    toolkit()->Update();

    EXPECT_EQ(word("seen_count"), 0u);
    on_game_thread(&plixoui::drain_mod_callbacks);
    const std::uint32_t seen = elf.address_of("seen").value();
    const std::uint32_t count = word("seen_count");
    ASSERT_GE(count, 1u);
    bool clicked = false;
    for (std::uint32_t i = 0; i < std::min(count, 8u); ++i) {
        const std::uint32_t entry = seen + 28 * i;
        SCOPED_TRACE(i);
        EXPECT_EQ(plixo::mem_u32(rdram, entry), word("menu_button"));
        EXPECT_EQ(plixo::mem_u32(rdram, entry + 16), 0x1234u);
        // The callback's context is open while it runs: it reads the menu through the API.
        EXPECT_EQ(plixo::mem_u32(rdram, entry + 20), 2u);
        EXPECT_EQ(std::bit_cast<float>(plixo::mem_u32(rdram, entry + 24)), 35.0f);
        if (plixo::mem_u32(rdram, entry + 4) == 1) {
            clicked = true;
            const float x = std::bit_cast<float>(plixo::mem_u32(rdram, entry + 8));
            EXPECT_GE(x, button->element->GetAbsoluteLeft());
            EXPECT_LE(x, button->element->GetAbsoluteLeft() + button->element->GetClientWidth());
        }
    }
    EXPECT_TRUE(clicked);
    plixoui::open_context(id);
}

} // namespace
} // namespace plixoui_test
