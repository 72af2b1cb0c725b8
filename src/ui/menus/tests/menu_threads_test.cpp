// The menus drawn frame after frame on one thread while other threads change what they show, as
// in the program: the window's event thread drops files (which switches the configuration
// menu's tab), and a mod's game thread restyles and retitles the menu it shows. Every toolkit
// change of theirs happens under the lock the frame holds (the ThreadSanitizer pass runs these).

#include "menu_session_fixture.h"
#include "synthetic_mod.h"

#include "platform/virtual_memory.h"
#include "plixoui/drop_files.h"
#include "plixoui/ui_api.h"
#include "plixoui/ui_button.h"
#include "plixoui/ui_label.h"
#include "ui_toolkit/testing/shown_text.h"

#include <atomic>
#include <thread>

namespace {

using namespace menus_test;
using plixoui_test::SyntheticMod;

class MenuThreads : public MenuSessionTest {
protected:
    static std::uint8_t* guest_memory() {
        static platform::RdramReservation reservation = platform::RdramReservation::create();
        return reservation.rdram();
    }

    // Frames on this thread until `other` has run to its end.
    template <typename Work> void frames_while(Work work) {
        std::atomic<bool> done{false};
        std::thread other([&] {
            work();
            done = true;
        });
        while (!done.load()) {
            frame();
        }
        other.join();
        frame();
    }
};

TEST_F(MenuThreads, FilesDroppedOnTheWindowWhileFramesRun) {
    const std::filesystem::path notes = data / "notes.txt";
    std::ofstream(notes) << "not a mod";
    frames_while([&] {
        for (int drop = 0; drop < 12; ++drop) {
            plixoui::drop_files({notes});
        }
    });
    EXPECT_EQ(active_tab(), 4);
    EXPECT_TRUE(plixoui::is_context_shown(plixo::menus::get_config_context_id()));
    EXPECT_TRUE(plixoui::is_prompt_open());
    EXPECT_TRUE(error_boxes().empty());
}

TEST_F(MenuThreads, AModRestylesItsShownMenuFromItsThreadWhileFramesRun) {
    plixoui::register_mod_ui_api();
    SyntheticMod mod;
    ASSERT_NO_FATAL_FAILURE(mod.load(guest_memory()));
    mod.call_on_game_thread(mod.function("build_menu"));
    const plixoui::ContextId menu = mod.word("menu_context");
    ASSERT_TRUE(plixoui::is_context_shown(menu));

    constexpr std::uint32_t kSteps = 40;
    frames_while([&] {
        for (std::uint32_t step = 1; step <= kSteps; ++step) {
            mod.call("restyle_menu", {step});
        }
    });
    EXPECT_EQ(mod.word("restyled"), kSteps);

    // The last change shows.
    plixoui::open_context(menu);
    const auto* label = dynamic_cast<plixoui::Label*>(plixoui::get_resource(mod.word("menu_label")));
    const auto* button = dynamic_cast<plixoui::Button*>(plixoui::get_resource(mod.word("menu_button")));
    ASSERT_TRUE(label && button);
    EXPECT_EQ(ui_toolkit_testing::ShownText(label->element), "Step 40");
    EXPECT_EQ(ui_toolkit_testing::ShownText(button->element), "Step 40");
    const Rml::Property* width = button->element->GetLocalProperty(Rml::PropertyId::Width);
    ASSERT_NE(width, nullptr);
    EXPECT_EQ(*width, Rml::Property(240.0f, Rml::Unit::PX));
    plixoui::close_context(menu);
    EXPECT_TRUE(error_boxes().empty());
}

} // namespace
