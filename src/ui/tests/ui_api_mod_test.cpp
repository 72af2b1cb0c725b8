// A synthetic mod end to end: MIPS C built with the cross toolchain, its "plixoui_" imports
// linked to a stub table that is bound in the function lookup to the registered exports,
// translated by the live translator and run on a game thread of its own. It builds and shows a
// menu; the test lays it out, clicks its button through the toolkit and drains the callbacks on
// the game thread, where the mod's callback writes down what it saw.

#include "synthetic_mod.h"
#include "ui_api_fixture.h"

#include "plixoui/mod_callback_queue.h"
#include "plixoui/ui_button.h"
#include "plixoui/ui_label.h"
#include "plixoui/ui_radio.h"
#include "plixoui/ui_slider.h"

namespace plixoui_test {
namespace {

class SyntheticModTest : public ModUiApiTest {
protected:
    std::uint32_t word(const char* symbol) { return mod.word(symbol); }
    float number(const char* symbol) { return std::bit_cast<float>(word(symbol)); }

    SyntheticMod mod;
};

TEST_F(SyntheticModTest, BuildsAMenuShowsItAndHearsItsButtonOnTheGameThread) {
    plixoui::close_current_context();
    document()->Hide();
    mod.load(rdram);
    mod.call_on_game_thread(mod.function("build_menu"));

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
    mod.call_on_game_thread(&plixoui::drain_mod_callbacks);
    const std::uint32_t seen = mod.elf.address_of("seen").value();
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
