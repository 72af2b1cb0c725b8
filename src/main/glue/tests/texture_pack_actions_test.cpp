#include "glue/texture_pack_actions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/fake_vaelo_context.h"
#include "thalvix/ultra_types.h"

namespace {

using glue::ModConfigOption;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A mod registry held in maps: each mod's position, package and pack switch.
class FakeModRegistry final : public glue::TexturePackModRegistry {
public:
    struct Mod {
        std::int64_t order = -1;
        std::filesystem::path path;
        std::optional<ModConfigOption> option = {};
        std::optional<std::uint32_t> value = {};
    };
    std::map<std::string, Mod> mods;

    std::optional<ModConfigOption> find_config_option(const std::string& mod_id, std::string_view option_id) override {
        const auto it = mods.find(mod_id);
        if (it == mods.end() || !it->second.option || it->second.option->id != option_id) {
            return std::nullopt;
        }
        return it->second.option;
    }
    std::optional<std::uint32_t> config_enum_index(const std::string& mod_id, std::string_view) override {
        const auto it = mods.find(mod_id);
        return it == mods.end() ? std::nullopt : it->second.value;
    }
    std::int64_t mod_order_index(const std::string& mod_id) override {
        const auto it = mods.find(mod_id);
        return it == mods.end() ? -1 : it->second.order;
    }
    std::filesystem::path mod_path(const std::string& mod_id) override {
        const auto it = mods.find(mod_id);
        return it == mods.end() ? std::filesystem::path() : it->second.path;
    }
};

ModConfigOption pack_switch(std::vector<std::string> values) {
    return {std::string(glue::kTexturePackEnabledOptionId), ModConfigOption::kEnum, std::move(values)};
}

// The action queue is process-wide: each test starts from an empty one.
class TexturePackActionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        registry.mods["hd-ui"] = {.order = 2, .path = "/mods/hd-ui.vlz"};
        registry.mods["hd-world"] = {.order = 0, .path = "/mods/hd-world"};
        registry.mods["hd-faces"] = {.order = 1, .path = "/mods/hd-faces.vlz"};
        glue::process_texture_pack_actions(*fake.context);
        fake.log.clear();
    }

    void drain() { glue::process_texture_pack_actions(*fake.context); }

    FakeModRegistry registry;
    glue::testing::FakeVaeloContext fake{{}, nullptr, {}, false, &registry};
};

TEST_F(TexturePackActionsTest, NothingQueuedMeansNoReload) {
    drain();
    EXPECT_THAT(fake.log.calls, IsEmpty());
}

TEST_F(TexturePackActionsTest, EnabledPacksLoadInModOrder) {
    glue::on_texture_pack_mod_enabled(registry, "hd-ui");
    glue::on_texture_pack_mod_enabled(registry, "hd-world");
    glue::on_texture_pack_mod_enabled(registry, "hd-faces");
    drain();
    EXPECT_THAT(fake.log.calls, ElementsAre("TextureCache::loadReplacementDirectories /mods/hd-world|hd-world "
                                            "/mods/hd-faces.vlz|hd-faces /mods/hd-ui.vlz|hd-ui"));
}

TEST_F(TexturePackActionsTest, EnableThenDisableBeforeATaskClears) {
    glue::on_texture_pack_mod_enabled(registry, "hd-ui");
    glue::on_texture_pack_mod_disabled("hd-ui");
    drain();
    EXPECT_THAT(fake.log.calls, ElementsAre("TextureCache::clearReplacements"));
    EXPECT_THAT(fake.context->enabled_texture_packs(), IsEmpty());
}

TEST_F(TexturePackActionsTest, ReorderAloneReloadsInTheNewOrder) {
    glue::on_texture_pack_mod_enabled(registry, "hd-ui");
    glue::on_texture_pack_mod_enabled(registry, "hd-world");
    drain();
    fake.log.clear();

    registry.mods["hd-ui"].order = 0;
    registry.mods["hd-world"].order = 5;
    glue::queue_texture_pack_update();
    drain();
    EXPECT_THAT(fake.log.calls, ElementsAre("TextureCache::loadReplacementDirectories /mods/hd-ui.vlz|hd-ui "
                                            "/mods/hd-world|hd-world"));
}

TEST_F(TexturePackActionsTest, StoredSwitchValueDecidesWhetherTheEnabledPackIsActive) {
    struct Case {
        std::optional<std::uint32_t> value = {};
        bool active;
    };
    const Case cases[] = {{0u, false}, {1u, true}, {std::nullopt, false}};
    for (const Case& c : cases) {
        registry.mods["hd-ui"].option = pack_switch({"Off", "On"});
        registry.mods["hd-ui"].value = c.value;
        glue::on_texture_pack_mod_enabled(registry, "hd-ui");
        drain();
        EXPECT_TRUE(fake.context->enabled_texture_packs().contains("hd-ui"));
        EXPECT_EQ(fake.context->secondary_disabled_texture_packs().contains("hd-ui"), !c.active);
        EXPECT_THAT(fake.log.calls, ElementsAre(c.active ? "TextureCache::loadReplacementDirectories "
                                                           "/mods/hd-ui.vlz|hd-ui"
                                                         : "TextureCache::clearReplacements"));
        glue::on_texture_pack_mod_disabled("hd-ui");
        drain();
        fake.log.clear();
    }
}

TEST_F(TexturePackActionsTest, MenuSwitchTurnsThePackOffAndOnAgain) {
    glue::on_texture_pack_mod_enabled(registry, "hd-ui");
    glue::queue_texture_pack_secondary_disable("hd-ui");
    drain();
    glue::queue_texture_pack_secondary_enable("hd-ui");
    drain();
    EXPECT_THAT(fake.log.calls, ElementsAre("TextureCache::clearReplacements",
                                            "TextureCache::loadReplacementDirectories /mods/hd-ui.vlz|hd-ui"));
}

TEST_F(TexturePackActionsTest, SwitchWithThreeValuesIsIgnoredSilentlyAtEnable) {
    registry.mods["hd-ui"].option = pack_switch({"Off", "On", "Maybe"});
    registry.mods["hd-ui"].value = 0u;
    ::testing::internal::CaptureStderr();
    glue::on_texture_pack_mod_enabled(registry, "hd-ui");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    drain();
    EXPECT_THAT(fake.log.calls, ElementsAre("TextureCache::loadReplacementDirectories /mods/hd-ui.vlz|hd-ui"));
}

TEST_F(TexturePackActionsTest, GraphicsTaskDrainsBeforeTheListRuns) {
    glue::on_texture_pack_mod_enabled(registry, "hd-world");
    fake.context->process_task(OSTask{});
    ASSERT_GE(fake.log.calls.size(), 2u);
    EXPECT_EQ(fake.log.calls[0], "TextureCache::loadReplacementDirectories /mods/hd-world|hd-world");
    EXPECT_EQ(fake.log.calls[1], "RSP::reset");
}

TEST(TexturePackOptionTest, ValidationAndItsMessages) {
    struct Case {
        ModConfigOption option;
        bool valid;
        std::string message;
    };
    const std::string prefix =
        "Mod has the special config option id for enabling an HD texture pack (\"_plixo_texture_pack_enabled\"), but ";
    const Case cases[] = {
        {pack_switch({"Off", "On"}), true, ""},
        {pack_switch({"Off", "On", "Maybe"}), false, prefix + "the config option doesn't have exactly 2 values."},
        {pack_switch({"On"}), false, prefix + "the config option doesn't have exactly 2 values."},
        {{std::string(glue::kTexturePackEnabledOptionId), 0, {}}, false, prefix + "the config option is not an enum."},
        {{"brightness", ModConfigOption::kEnum, {"Off", "On"}}, false, ""},
        {{"brightness", 0, {}}, false, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> shown;
        const auto sink = [&](const std::string& text) { shown.push_back(text); };
        EXPECT_EQ(glue::is_texture_pack_option_valid(c.option, false, sink), c.valid);
        EXPECT_THAT(shown, IsEmpty());
        EXPECT_EQ(glue::is_texture_pack_option_valid(c.option, true, sink), c.valid);
        if (c.message.empty()) {
            EXPECT_THAT(shown, IsEmpty());
        } else {
            EXPECT_THAT(shown, ElementsAre(c.message));
        }
    }
}

TEST(TexturePackOptionTest, DefaultSinkPrintsTheErrorLine) {
    ::testing::internal::CaptureStderr();
    glue::is_texture_pack_option_valid(pack_switch({}), true);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[ERROR] Mod has the special config option id for enabling an HD texture pack "
              "(\"_plixo_texture_pack_enabled\"), but the config option doesn't have exactly 2 values.\n");
}

} // namespace
