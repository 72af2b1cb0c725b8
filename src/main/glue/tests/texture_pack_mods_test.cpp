// Texture packs as live mod content, end to end through the process's mod registry: packages
// in a scratch data folder, the runtime's rescan with "mods.json", the registry's callbacks,
// and the renderer context's drain reading the registry through the runtime's forwarders (a
// fake texture cache records the packs it is given).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "glue/texture_pack_actions.h"
#include "plixo/config_path.h"
#include "plixo/game_registry.h"
#include "plixo/runtime_services.h"
#include "support/fake_vaelo_context.h"
#include "zip_archive/testing/libzip_writer.h"

namespace {

using ::testing::ElementsAre;
namespace fs = std::filesystem;

constexpr const char* kGame = "packs.game";

std::vector<std::uint8_t> bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string manifest(const std::string& id, const std::string& extra = "") {
    return R"({"game_id": ")" + std::string(kGame) + R"(", "id": ")" + id + R"(", "display_name": ")" + id +
           R"(", "version": "1.0.0", "authors": [], "minimum_plixo_version": "0.0.0")" + extra + "}";
}

class TexturePackMods : public ::testing::Test {
protected:
    void SetUp() override {
        // The program registers the content type and its game once, before the first scan.
        static std::once_flag registered;
        std::call_once(registered, [] {
            glue::register_texture_pack_content();
            plixo::GameEntry entry;
            entry.game_id = kGame; // no mod game id: mod code never loads for it
            plixo::register_game_entry(entry);
        });
        fs::remove_all(data_);
        plixo::set_config_path(data_);
        plixo::prepare_mod_folders();
        drain();
        fake_.log.clear();
    }
    void TearDown() override {
        // A change still in the save thread's quiet period is written now, not later into a
        // folder that is gone or belongs to the next test.
        plixo::mods::flush_config_saves();
        plixo::mods::close_mods();
        drain();
        std::error_code ignored;
        fs::remove_all(data_, ignored);
    }

    void drain() { glue::process_texture_pack_actions(*fake_.context); }
    void rescan() {
        ::testing::internal::CaptureStdout();
        plixo::mods::rescan_mod_folder();
        ::testing::internal::GetCapturedStdout();
    }
    // The packs the last drain handed to the texture cache, as "path|base" entries.
    std::string loaded(const std::vector<std::string>& packs) const {
        std::string call = "TextureCache::loadReplacementDirectories";
        for (const std::string& pack : packs) {
            call += " " + (mods_ / pack).string() + "|";
        }
        return call;
    }
    std::vector<std::string> listed() const {
        std::vector<std::string> ids;
        for (const plixo::mods::ModDetails& details : plixo::mods::get_mod_details(kGame)) {
            ids.push_back(details.mod_id);
        }
        return ids;
    }

    fs::path data_ = fs::path(::testing::TempDir()) / ("texture_pack_mods_" + std::to_string(::getpid()));
    fs::path mods_ = data_ / "mods";
    glue::testing::FakeVaeloContext fake_{{}, nullptr, {}, false, &glue::runtime_texture_pack_mod_registry()};
};

TEST_F(TexturePackMods, PacksFollowTheModListAtOnce) {
    using zip_archive::testing::write_with_libzip;
    write_with_libzip(mods_ / "plain.vlz", {{"vaelo.json", bytes("{}")}});
    write_with_libzip(mods_ / "named.vlz", {{"mod.json", bytes(manifest("named", R"(, "config_schema": {"options": [
                           {"id": "_plixo_texture_pack_enabled", "name": "Pack", "type": "Enum",
                            "options": ["Off", "On"], "default": "On"}]})"))},
                                            {"vaelo.json", bytes("{}")}});
    write_with_libzip(mods_ / "code.pxm", {{"mod.json", bytes(manifest("code"))}, {"mod_syms.bin", bytes("syms")}});
    std::ofstream(data_ / "mods.json") << R"({"enabled_mods": ["named", "code"], "mod_order": ["named", "code"]})";

    // At start: the enabled packs are queued and the first task loads them in mod order.
    rescan();
    EXPECT_THAT(listed(), ElementsAre("plain", "named", "code"));
    drain();
    EXPECT_THAT(fake_.log.calls, ElementsAre(loaded({"plain.vlz", "named.vlz"})));
    // The code mod is enabled and listed, but nothing of it reaches the renderer.
    EXPECT_TRUE(plixo::mods::is_mod_enabled("code"));
    EXPECT_FALSE(fake_.context->enabled_texture_packs().contains("code"));
    EXPECT_EQ(plixo::mods::with_mod_context([](plixo::mods::ModContext& c) { return c.active_game_index(); }),
              plixo::mods::kNoIndex);

    // The menu's toggle and drag act at once.
    fake_.log.clear();
    plixo::mods::enable_mod("named", false);
    drain();
    plixo::mods::enable_mod("named", true);
    plixo::mods::set_mod_index(kGame, "named", 0);
    drain();
    EXPECT_THAT(fake_.log.calls, ElementsAre(loaded({"plain.vlz"}), loaded({"named.vlz", "plain.vlz"})));

    // The pack's own switch stored at 0 keeps the enabled pack inactive.
    fake_.log.clear();
    plixo::mods::set_mod_config_value_by_id("named", std::string(glue::kTexturePackEnabledOptionId), std::uint32_t{0});
    plixo::mods::enable_mod("named", false);
    plixo::mods::enable_mod("named", true);
    drain();
    EXPECT_THAT(fake_.log.calls, ElementsAre(loaded({"plain.vlz"})));
    EXPECT_TRUE(fake_.context->secondary_disabled_texture_packs().contains("named"));

    // A rescan starts the renderer over from what was saved. The save thread writes a burst of
    // changes after a quiet period; the flush writes all of them now, so the file holds the last
    // change even where a slow machine split the burst.
    plixo::mods::flush_config_saves();
    EXPECT_NE(read_text(data_ / "mods.json").find(R"("mod_order": [
        "named",
        "plain",
        "code"
    ])"),
              std::string::npos);
    EXPECT_NE(read_text(data_ / "mod_config" / "named.json").find(R"("_plixo_texture_pack_enabled": "Off")"),
              std::string::npos);
    fake_.log.clear();
    rescan();
    EXPECT_THAT(listed(), ElementsAre("named", "plain", "code"));
    glue::queue_texture_pack_secondary_enable("named");
    drain();
    EXPECT_THAT(fake_.log.calls, ElementsAre(loaded({"named.vlz", "plain.vlz"})));
}

} // namespace
