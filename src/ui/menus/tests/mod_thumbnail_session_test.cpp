// A mod's thumbnail in the program's UI: the mods tab queues each mod's thumbnail under the
// mod's texture name, and after an installation replaced the mod's package the refreshed list
// shows the new package's thumbnail, not the bytes first queued under that name. The list's
// thumbnails together stay within their budget.

#include "menu_session_fixture.h"

#include "menus/mod_menu.h"
#include "plixoui/drop_files.h"
#include "plixoui/prompt.h"
#include "plixoui/rml_render_interface_vaelo.h"
#include "zip_archive/testing/libzip_writer.h"
#include "zip_archive/testing/zip_writer.h"

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace menus_test;

// A PNG of `side` x `side` black pixels: a few kilobytes that decode to side * side * 4 bytes.
std::vector<std::uint8_t> black_png(std::uint32_t side) {
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const auto put32 = [&](std::uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            png.push_back(static_cast<std::uint8_t>(value >> shift));
        }
    };
    const auto chunk = [&](const char* type, const std::vector<std::uint8_t>& data) {
        put32(static_cast<std::uint32_t>(data.size()));
        const std::size_t start = png.size();
        png.insert(png.end(), type, type + 4);
        png.insert(png.end(), data.begin(), data.end());
        put32(static_cast<std::uint32_t>(crc32(0, &png[start], static_cast<uInt>(png.size() - start))));
    };
    std::vector<std::uint8_t> header;
    for (const std::uint32_t value : {side, side}) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            header.push_back(static_cast<std::uint8_t>(value >> shift));
        }
    }
    header.insert(header.end(), {8, 6, 0, 0, 0}); // 8-bit RGBA, no interlacing
    chunk("IHDR", header);
    const std::vector<std::uint8_t> rows(std::size_t{side} * (1 + side * 4), 0); // filter byte 0 per row
    uLongf packed_size = compressBound(static_cast<uLong>(rows.size()));
    std::vector<std::uint8_t> packed(packed_size);
    compress2(packed.data(), &packed_size, rows.data(), static_cast<uLong>(rows.size()), 9);
    packed.resize(packed_size);
    chunk("IDAT", packed);
    chunk("IEND", {});
    return png;
}

class ModThumbnailSessionTest : public MenuSessionTest {
protected:
    void write_package(const std::filesystem::path& path, const std::string& version,
                       const std::vector<std::uint8_t>& thumbnail, const std::string& id = "alpha") {
        std::filesystem::create_directories(path.parent_path());
        const std::string manifest = R"({"game_id": ")" + game_id + R"(", "id": ")" + id +
                                     R"(", "display_name": "Alpha", "version": ")" + version +
                                     R"(", "authors": [], "minimum_plixo_version": "0.0.1"})";
        zip_archive::testing::write_with_libzip(
            path, {{"mod.json", zip_archive::testing::to_bytes(manifest)}, {"thumb.png", thumbnail}});
    }
    void write_package(const std::filesystem::path& path, const std::string& version, const std::string& thumbnail) {
        write_package(path, version, zip_archive::testing::to_bytes(thumbnail));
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
    write_package(plixo::get_mods_folder() / "alpha.pxm", "1.0.0", "first thumbnail");
    open_mods_tab();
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

} // namespace
