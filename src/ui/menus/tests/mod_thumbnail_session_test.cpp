// A mod's thumbnail in the program's UI: the mods tab queues each mod's thumbnail under the
// mod's texture name, and after an installation replaced the mod's package the refreshed list
// shows the new package's thumbnail, not the bytes first queued under that name. The list's
// thumbnails together stay within their budget.

#include "menu_session_fixture.h"

#include "menus/mod_menu.h"
#include "plixoui/drop_files.h"
#include "plixoui/prompt.h"
#include "plixoui/rml_render_interface_vaelo.h"
#include "texture_file_fixtures.h"
#include "vaelo/texture.h"
#include "zip_archive/testing/libzip_writer.h"
#include "zip_archive/testing/zip_writer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace menus_test;

// A PNG of `side` x `side` black pixels: a few kilobytes that decode to side * side * 4 bytes.
std::vector<std::uint8_t> black_png(std::uint32_t side) {
    return Vaelo::texture_fixtures::zeroPNG(side, side, 8, 6);
}

std::string text(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// What the registry has read of thumbnails, first bytes included.
std::uint64_t thumbnail_bytes_read() {
    return plixo::mods::with_mod_context(
        [](plixo::mods::ModContext& context) { return context.get_thumbnail_bytes_read(); });
}

class ModThumbnailSessionTest : public MenuSessionTest {
protected:
    void write_package(const std::filesystem::path& path, const std::string& version,
                       const std::vector<std::uint8_t>& thumbnail, const std::string& id = "alpha",
                       const std::string& member = "thumb.png") {
        std::filesystem::create_directories(path.parent_path());
        const std::string manifest = R"({"game_id": ")" + game_id + R"(", "id": ")" + id +
                                     R"(", "display_name": "Alpha", "version": ")" + version +
                                     R"(", "authors": [], "minimum_plixo_version": "0.0.1"})";
        zip_archive::testing::write_with_libzip(
            path, {{"mod.json", zip_archive::testing::to_bytes(manifest)}, {member, thumbnail}});
    }
    static const plixoui::ImageFromBytes* queued_image(const std::string& name) {
        return plixoui::ui_state->render_interface->find_queued_image(name);
    }
    static std::string kept_thumbnail() {
        std::lock_guard lock(plixoui::ui_mutex);
        const plixoui::ImageFromBytes* image = queued_image("?/mods/alpha/thumb");
        return image ? std::string(image->bytes.begin(), image->bytes.end()) : std::string();
    }
    void open_mods_tab() {
        plixo::menus::request_mod_menu_refresh(true);
        // The menu applies the refresh in the frames that show it: the mods tab of the settings.
        click(launcher_element("launcher__settings"));
        plixo::menus::set_config_tab(4);
        frame();
        frame();
    }
};

TEST_F(ModThumbnailSessionTest, AnOverwriteInstallShowsTheNewPackagesThumbnail) {
    plixo::prepare_mod_folders();
    const std::vector<std::uint8_t> first = black_png(1);
    const std::vector<std::uint8_t> second = black_png(2);
    write_package(plixo::get_mods_folder() / "alpha.pxm", "1.0.0", first);
    open_mods_tab();
    ASSERT_NE(plixoui::get_mod_menu(), nullptr);
    ASSERT_EQ(plixoui::get_mod_menu()->entries.size(), 1u);
    EXPECT_EQ(kept_thumbnail(), text(first));

    const std::filesystem::path given = data / "given" / "alpha.pxm";
    write_package(given, "1.1.0", second);
    plixoui::drop_files({given});
    ASSERT_TRUE(plixoui::is_prompt_open());
    click(plixoui::prompt_state().confirm_button->element);
    EXPECT_FALSE(plixoui::is_prompt_open());
    // The refresh with rescan runs at the next frame; the frame after it takes the new bytes in.
    frame();
    frame();
    ASSERT_EQ(plixoui::get_mod_menu()->entries.size(), 1u);
    EXPECT_EQ(kept_thumbnail(), text(second));
    EXPECT_TRUE(error_boxes().empty());
}

// Packages of a few kilobytes whose thumbnails each decode to 4 MiB: the list once queued every
// one of them, whatever their number. It queues them until their budget is spent; the mods
// after that show an empty image.
TEST_F(ModThumbnailSessionTest, TheListsThumbnailsStayWithinTheirBudget) {
    plixo::prepare_mod_folders();
    const std::vector<std::uint8_t> thumbnail = black_png(1024);
    const std::uint64_t cost = thumbnail.size() + std::uint64_t{1024} * 1024 * 4;
    const std::size_t fitting = plixo::menus::kThumbnailBudgetBytes / cost;
    const std::size_t mods = fitting + 8;
    for (std::size_t i = 0; i < mods; ++i) {
        const std::string id = "m" + std::to_string(i);
        write_package(plixo::get_mods_folder() / (id + ".pxm"), "1.0.0", thumbnail, id);
    }
    open_mods_tab();
    ASSERT_NE(plixoui::get_mod_menu(), nullptr);
    ASSERT_EQ(plixoui::get_mod_menu()->entries.size(), mods);
    std::size_t queued = 0;
    std::uint64_t queued_bytes = 0;
    {
        std::lock_guard lock(plixoui::ui_mutex);
        for (std::size_t i = 0; i < mods; ++i) {
            if (const plixoui::ImageFromBytes* image = queued_image("?/mods/m" + std::to_string(i) + "/thumb")) {
                ++queued;
                queued_bytes += image->bytes.size() + std::uint64_t{1024} * 1024 * 4;
            }
        }
    }
    EXPECT_EQ(queued, fitting);
    EXPECT_LE(queued_bytes, plixo::menus::kThumbnailBudgetBytes);
    EXPECT_TRUE(error_boxes().empty());
}

// Packages of under a kilobyte whose "thumb.png" states an image larger than a thumbnail may be,
// with a megabyte of anything after its header: each was read whole at every listing and then
// neither shown nor counted. Only their first bytes are read now; a small thumbnail beside them
// shows.
TEST_F(ModThumbnailSessionTest, OversizedThumbnailsAreRefusedFromTheirFirstBytes) {
    plixo::prepare_mod_folders();
    std::vector<std::uint8_t> oversized = Vaelo::texture_fixtures::hugePNGHeader(1025, 1025);
    oversized.resize(oversized.size() + (1u << 20), 0);
    constexpr int kOversized = 16;
    for (int i = 0; i < kOversized; ++i) {
        const std::string id = "huge" + std::to_string(i);
        write_package(plixo::get_mods_folder() / (id + ".pxm"), "1.0.0", oversized, id);
    }
    ASSERT_LT(std::filesystem::file_size(plixo::get_mods_folder() / "huge0.pxm"), 8u << 10);
    const std::vector<std::uint8_t> small = black_png(8);
    write_package(plixo::get_mods_folder() / "small.pxm", "1.0.0", small, "small");
    const std::uint64_t before = thumbnail_bytes_read();
    open_mods_tab();
    ASSERT_EQ(plixoui::get_mod_menu()->entries.size(), std::size_t{kOversized + 1});
    EXPECT_EQ(thumbnail_bytes_read() - before, kOversized * Vaelo::ImageFileHeaderBytes +
                                                   std::min(small.size(), Vaelo::ImageFileHeaderBytes) + small.size());
    std::lock_guard lock(plixoui::ui_mutex);
    for (int i = 0; i < kOversized; ++i) {
        EXPECT_EQ(queued_image("?/mods/huge" + std::to_string(i) + "/thumb"), nullptr) << i;
    }
    ASSERT_NE(queued_image("?/mods/small/thumb"), nullptr);
    EXPECT_EQ(queued_image("?/mods/small/thumb")->bytes, small);
}

// A DDS thumbnail was charged its file and the most any thumbnail may decode to (4 MiB), since
// only a PNG's size was read from its header: past about 31 mods none showed. Each is charged
// what its header says its image takes, so many small ones all show.
TEST_F(ModThumbnailSessionTest, ManySmallDDSThumbnailsAllShow) {
    plixo::prepare_mod_folders();
    const std::vector<std::uint8_t> dds =
        Vaelo::texture_fixtures::makeDDS({.width = 16, .height = 16, .dxgiFormat = 28});
    constexpr std::size_t kMods = 40;
    for (std::size_t i = 0; i < kMods; ++i) {
        const std::string id = "d" + std::to_string(i);
        write_package(plixo::get_mods_folder() / (id + ".pxm"), "1.0.0", dds, id, "thumb.dds");
    }
    open_mods_tab();
    ASSERT_EQ(plixoui::get_mod_menu()->entries.size(), kMods);
    std::lock_guard lock(plixoui::ui_mutex);
    for (std::size_t i = 0; i < kMods; ++i) {
        const plixoui::ImageFromBytes* image = queued_image("?/mods/d" + std::to_string(i) + "/thumb");
        ASSERT_NE(image, nullptr) << i;
        EXPECT_EQ(image->bytes, dds) << i;
    }
}

} // namespace
