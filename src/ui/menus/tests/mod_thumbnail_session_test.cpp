// A mod's thumbnail in the program's UI: the mods tab queues each mod's thumbnail under the
// mod's texture name, and after an installation replaced the mod's package the refreshed list
// shows the new package's thumbnail, not the bytes first queued under that name.

#include "menu_session_fixture.h"

#include "menus/mod_menu.h"
#include "plixoui/drop_files.h"
#include "plixoui/prompt.h"
#include "plixoui/rml_render_interface_vaelo.h"
#include "zip_archive/testing/libzip_writer.h"
#include "zip_archive/testing/zip_writer.h"

#include <string>
#include <vector>

namespace {

using namespace menus_test;

class ModThumbnailSessionTest : public MenuSessionTest {
protected:
    void write_package(const std::filesystem::path& path, const std::string& version, const std::string& thumbnail) {
        std::filesystem::create_directories(path.parent_path());
        const std::string manifest = R"({"game_id": ")" + game_id +
                                     R"(", "id": "alpha", "display_name": "Alpha", "version": ")" + version +
                                     R"(", "authors": [], "minimum_plixo_version": "0.0.1"})";
        zip_archive::testing::write_with_libzip(path, {{"mod.json", zip_archive::testing::to_bytes(manifest)},
                                                       {"thumb.png", zip_archive::testing::to_bytes(thumbnail)}});
    }
    static std::string kept_thumbnail() {
        std::lock_guard lock(plixoui::ui_mutex);
        const plixoui::ImageFromBytes* image =
            plixoui::ui_state->render_interface->find_queued_image("?/mods/alpha/thumb");
        return image ? std::string(image->bytes.begin(), image->bytes.end()) : std::string();
    }
};

TEST_F(ModThumbnailSessionTest, AnOverwriteInstallShowsTheNewPackagesThumbnail) {
    plixo::prepare_mod_folders();
    write_package(plixo::get_mods_folder() / "alpha.pxm", "1.0.0", "first thumbnail");
    plixo::menus::request_mod_menu_refresh(true);
    // The menu applies the refresh in the frames that show it: the mods tab of the settings.
    click(launcher_element("launcher__settings"));
    plixo::menus::set_config_tab(4);
    frame();
    frame();
    ASSERT_NE(plixoui::get_mod_menu(), nullptr);
    ASSERT_EQ(plixoui::get_mod_menu()->entries.size(), 1u);
    EXPECT_EQ(kept_thumbnail(), "first thumbnail");

    const std::filesystem::path given = data / "given" / "alpha.pxm";
    write_package(given, "1.1.0", "second thumbnail");
    plixoui::drop_files({given});
    ASSERT_TRUE(plixoui::is_prompt_open());
    click(plixoui::prompt_state().confirm_button->element);
    EXPECT_FALSE(plixoui::is_prompt_open());
    // The refresh with rescan runs at the next frame; the frame after it takes the new bytes in.
    frame();
    frame();
    ASSERT_EQ(plixoui::get_mod_menu()->entries.size(), 1u);
    EXPECT_EQ(kept_thumbnail(), "second thumbnail");
    EXPECT_TRUE(error_boxes().empty());
}

} // namespace
