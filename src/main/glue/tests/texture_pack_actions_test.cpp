#include "glue/texture_pack_actions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_vaelo_context.h"
#include "thalvix/ultra_types.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

// A mod registry held in a map: each mod's position and package.
class FakeModRegistry final : public glue::TexturePackModRegistry {
public:
    struct Mod {
        std::int64_t order = -1;
        fs::path path;
    };
    std::map<std::string, Mod> mods;

    std::int64_t mod_order_index(const std::string& mod_id) override {
        const auto it = mods.find(mod_id);
        return it == mods.end() ? -1 : it->second.order;
    }
    fs::path mod_path(const std::string& mod_id) override {
        const auto it = mods.find(mod_id);
        return it == mods.end() ? fs::path() : it->second.path;
    }
};

plixo::mods::ConfigOption enum_option(std::string id, std::vector<std::string> values) {
    plixo::mods::ConfigOption option;
    option.id = std::move(id);
    option.type = plixo::mods::ConfigOptionType::Enum;
    option.variant = plixo::mods::ConfigOptionEnum{std::move(values), 0};
    return option;
}

plixo::mods::ConfigOption pack_switch(std::vector<std::string> values) {
    return enum_option(std::string(glue::kTexturePackEnabledOptionId), std::move(values));
}

void enable(const std::string& mod_id) {
    glue::enqueue_texture_pack_action(glue::TexturePackEnableAction{mod_id});
}
void disable(const std::string& mod_id) {
    glue::enqueue_texture_pack_action(glue::TexturePackDisableAction{mod_id});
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

// Before every graphics task: with nothing queued and nothing left out since, the renderer is
// neither reloaded nor asked for its refusals (which takes its lock).
TEST_F(TexturePackActionsTest, NothingQueuedOrChangedMeansNoWork) {
    const int reads = fake.app->fakeTextureCache->refusalReads;
    drain();
    drain();
    EXPECT_THAT(fake.log.calls, IsEmpty());
    EXPECT_EQ(fake.app->fakeTextureCache->refusalReads, reads);
}

// Each pack is handed over by its package with an empty archive base: the pack's database
// lies at the root of its package.
TEST_F(TexturePackActionsTest, EnabledPacksLoadInModOrder) {
    enable("hd-ui");
    enable("hd-world");
    enable("hd-faces");
    drain();
    EXPECT_THAT(fake.log.calls, ElementsAre("TextureCache::loadReplacementDirectories /mods/hd-world| "
                                            "/mods/hd-faces.vlz| /mods/hd-ui.vlz|"));
}

TEST_F(TexturePackActionsTest, APackWithoutAPackageIsSkippedWithAWarning) {
    registry.mods["hd-faces"].path.clear();
    enable("hd-ui");
    enable("hd-world");
    enable("hd-faces");
    ::testing::internal::CaptureStderr();
    drain();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[WARN] Texture pack \"hd-faces\" has no package file; it is not loaded\n");
    EXPECT_THAT(fake.log.calls,
                ElementsAre("TextureCache::loadReplacementDirectories /mods/hd-world| /mods/hd-ui.vlz|"));
}

TEST_F(TexturePackActionsTest, EnableThenDisableBeforeATaskClears) {
    enable("hd-ui");
    disable("hd-ui");
    drain();
    EXPECT_THAT(fake.log.calls, ElementsAre("TextureCache::clearReplacements"));
    EXPECT_THAT(fake.context->enabled_texture_packs(), IsEmpty());
}

TEST_F(TexturePackActionsTest, ReorderAloneReloadsInTheNewOrder) {
    enable("hd-ui");
    enable("hd-world");
    drain();
    fake.log.clear();

    registry.mods["hd-ui"].order = 0;
    registry.mods["hd-world"].order = 5;
    glue::enqueue_texture_pack_action(glue::TexturePackUpdateAction{});
    drain();
    EXPECT_THAT(fake.log.calls,
                ElementsAre("TextureCache::loadReplacementDirectories /mods/hd-ui.vlz| /mods/hd-world|"));
}

TEST_F(TexturePackActionsTest, MenuSwitchTurnsThePackOffAndOnAgain) {
    enable("hd-ui");
    glue::queue_texture_pack_secondary_disable("hd-ui");
    drain();
    glue::queue_texture_pack_secondary_enable("hd-ui");
    drain();
    EXPECT_THAT(fake.log.calls, ElementsAre("TextureCache::clearReplacements",
                                            "TextureCache::loadReplacementDirectories /mods/hd-ui.vlz|"));
}

TEST_F(TexturePackActionsTest, GraphicsTaskDrainsBeforeTheListRuns) {
    enable("hd-world");
    fake.context->process_task(OSTask{});
    ASSERT_GE(fake.log.calls.size(), 2u);
    EXPECT_EQ(fake.log.calls[0], "TextureCache::loadReplacementDirectories /mods/hd-world|");
    EXPECT_EQ(fake.log.calls[1], "RSP::reset");
}

// What a load left out is kept for the mods tab, each pack by its mod, in the load's order. The
// record, and the listener's news of it, change only when what is left out does; a refusal that
// went away and came back is a new one, also to a reader that saw neither of the two loads.
TEST_F(TexturePackActionsTest, WhatALoadLeftOutIsKeptByItsModOncePerChange) {
    static int heard = 0;
    heard = 0;
    glue::set_texture_pack_refusals_listener([] { ++heard; });
    std::vector<Vaelo::TexturePackRefusal>& refused = fake.app->fakeTextureCache->refusals;
    const Vaelo::TexturePackRefusal faces{"/mods/hd-faces.vlz", "it could not be opened as a texture pack", ""};
    const Vaelo::TexturePackRefusal ui{"/mods/hd-ui.vlz", "its \"vaelo.json\" was not loaded: bad", ""};
    const auto reload = [&](std::vector<Vaelo::TexturePackRefusal> left_out) {
        refused = std::move(left_out);
        glue::enqueue_texture_pack_action(glue::TexturePackUpdateAction{});
        drain();
        return glue::texture_pack_refusals();
    };
    const auto mods_of = [](const glue::TexturePackRefusals& record) {
        std::vector<std::string> mods;
        for (const glue::RefusedTexturePack& pack : record.packs) {
            mods.push_back(pack.mod_id + " " + pack.refusal.path.string() + ": " + pack.refusal.reason);
        }
        return mods;
    };
    enable("hd-ui");
    enable("hd-faces");
    const glue::TexturePackRefusals first = reload({faces, ui, {"/elsewhere.vlz", "named by no source", ""}});
    EXPECT_THAT(mods_of(first), ElementsAre("hd-faces /mods/hd-faces.vlz: it could not be opened as a texture pack",
                                            "hd-ui /mods/hd-ui.vlz: its \"vaelo.json\" was not loaded: bad",
                                            " /elsewhere.vlz: named by no source"));
    EXPECT_EQ(heard, 1);

    const glue::TexturePackRefusals same = reload({faces, ui, {"/elsewhere.vlz", "named by no source", ""}});
    EXPECT_EQ(same.version, first.version);
    EXPECT_EQ(heard, 1);

    reload({ui});
    const glue::TexturePackRefusals back = reload({faces, ui});
    EXPECT_EQ(heard, 3);
    ASSERT_EQ(back.packs.size(), 2u);
    EXPECT_GT(back.packs[0].since, first.packs[0].since);
    EXPECT_EQ(back.packs[1].since, first.packs[1].since);

    // A clear leaves nothing out (the cache has nothing to tell after one).
    refused.clear();
    disable("hd-ui");
    disable("hd-faces");
    drain();
    EXPECT_EQ(fake.log.calls.back(), "TextureCache::clearReplacements");
    EXPECT_THAT(glue::texture_pack_refusals().packs, IsEmpty());
    EXPECT_EQ(heard, 4);
    glue::set_texture_pack_refusals_listener(nullptr);
}

// While the game draws, the loader leaves out more of a pack (textures it cannot afford): the
// change belongs to the current load. Each refusal keeps the step from which on it has been there
// without a break, whatever its counts do, and its reason takes the newest counts; the listener
// hears of each change once, and of nothing when only the loader's counter moved.
TEST_F(TexturePackActionsTest, WhatTheLoaderLeavesOutBetweenLoadsUpdatesTheLoad) {
    static int heard = 0;
    heard = 0;
    glue::set_texture_pack_refusals_listener([] { ++heard; });
    Vaelo::testing::FakeTextureCache& cache = *fake.app->fakeTextureCache;
    const Vaelo::TexturePackRefusal faces{"/mods/hd-faces.vlz", "its \"vaelo.json\" was not loaded: bad", ""};
    const auto left_out = [](const char* count) {
        return Vaelo::TexturePackRefusal{"/mods/hd-ui.vlz",
                                         std::string(count) + " of 1,200 textures were left out: they would take "
                                                              "more work than the pack's size allows",
                                         "textures left out"};
    };
    // The loader's refusals change while no action is queued.
    const auto drawn = [&](std::vector<Vaelo::TexturePackRefusal> refused) {
        cache.refusals = std::move(refused);
        ++cache.refusalChanges;
        drain();
        return glue::texture_pack_refusals();
    };
    const auto lines = [](const glue::TexturePackRefusals& record) {
        std::vector<std::string> lines;
        for (const glue::RefusedTexturePack& pack : record.packs) {
            lines.push_back(pack.mod_id + ": " + pack.refusal.reason);
        }
        return lines;
    };
    enable("hd-ui");
    enable("hd-faces");
    cache.refusals = {faces};
    drain();
    const glue::TexturePackRefusals loaded = glue::texture_pack_refusals();
    ASSERT_EQ(loaded.packs.size(), 1u);
    EXPECT_EQ(heard, 1);
    fake.log.clear();

    const glue::TexturePackRefusals first = drawn({faces, left_out("3")});
    EXPECT_THAT(fake.log.calls, IsEmpty()); // no reload
    EXPECT_THAT(lines(first), ElementsAre("hd-faces: its \"vaelo.json\" was not loaded: bad",
                                          "hd-ui: 3 of 1,200 textures were left out: they would take more work "
                                          "than the pack's size allows"));
    EXPECT_EQ(first.packs[0].since, loaded.packs[0].since);
    EXPECT_GT(first.packs[1].since, loaded.packs[0].since);
    EXPECT_EQ(heard, 2);

    // More left out: the same refusal with the newest count.
    const glue::TexturePackRefusals grown = drawn({faces, left_out("151")});
    EXPECT_NE(grown.version, first.version);
    EXPECT_EQ(lines(grown)[1],
              "hd-ui: 151 of 1,200 textures were left out: they would take more work than the pack's size allows");
    EXPECT_EQ(grown.packs[1].since, first.packs[1].since);
    EXPECT_EQ(heard, 3);

    // The counter moved, the refusals did not.
    EXPECT_EQ(drawn({faces, left_out("151")}).version, grown.version);
    EXPECT_EQ(heard, 3);

    // A reload that still leaves both out keeps them as they were.
    glue::enqueue_texture_pack_action(glue::TexturePackUpdateAction{});
    drain();
    EXPECT_EQ(glue::texture_pack_refusals().version, grown.version);
    EXPECT_EQ(heard, 3);

    // One that takes everything of hd-ui, whose textures are left out again as the game draws:
    // a new refusal.
    cache.refusals = {faces};
    glue::enqueue_texture_pack_action(glue::TexturePackUpdateAction{});
    drain();
    const glue::TexturePackRefusals again = drawn({faces, left_out("2")});
    EXPECT_EQ(again.packs[0].since, loaded.packs[0].since);
    EXPECT_GT(again.packs[1].since, grown.packs[1].since);
    EXPECT_EQ(heard, 5);

    cache.refusals.clear();
    disable("hd-ui");
    disable("hd-faces");
    drain();
    glue::set_texture_pack_refusals_listener(nullptr);
}

// The loader shows a load some time after it was handed over, and draws with the packs it showed
// before meanwhile: until it shows the new load the record keeps what those packs leave out, still
// named by their mods (also as the game's draws change it), and then what the new load leaves out.
TEST_F(TexturePackActionsTest, WhatIsLeftOutFollowsTheLoadTheLoaderShows) {
    Vaelo::testing::FakeTextureCache& cache = *fake.app->fakeTextureCache;
    const Vaelo::TexturePackRefusal ui{"/mods/hd-ui.vlz", "its \"vaelo.json\" was not loaded: bad", ""};
    const Vaelo::TexturePackRefusal faces{"/mods/hd-faces.vlz", "it could not be opened as a texture pack", ""};
    const auto mods = [] {
        std::vector<std::string> lines;
        for (const glue::RefusedTexturePack& pack : glue::texture_pack_refusals().packs) {
            lines.push_back(pack.mod_id + ": " + pack.refusal.reason);
        }
        return lines;
    };
    cache.refusals = {ui};
    enable("hd-ui");
    drain();
    ASSERT_THAT(mods(), ElementsAre("hd-ui: its \"vaelo.json\" was not loaded: bad"));
    const std::uint64_t shown = glue::texture_pack_refusals().version;

    // Handed over, not shown yet: nothing new to tell.
    cache.showsLoadsAtOnce = false;
    const int reads = cache.refusalReads;
    disable("hd-ui");
    enable("hd-faces");
    drain();
    EXPECT_EQ(fake.log.calls.back(), "TextureCache::loadReplacementDirectories /mods/hd-faces.vlz|");
    EXPECT_EQ(cache.refusalReads, reads);
    EXPECT_EQ(glue::texture_pack_refusals().version, shown);

    // The game's draws change what the packs shown leave out: still hd-ui's, by its mod.
    const Vaelo::TexturePackRefusal more{"/mods/hd-ui.vlz",
                                         "3 of 4 textures were left out: they could not be read "
                                         "or used as images",
                                         "textures left out"};
    cache.refusals = {ui, more};
    ++cache.refusalChanges;
    drain();
    EXPECT_THAT(mods(), ElementsAre("hd-ui: its \"vaelo.json\" was not loaded: bad",
                                    "hd-ui: 3 of 4 textures were left out: they could not be read or used as images"));

    // The loader shows the new load.
    cache.refusals = {faces};
    ++cache.refusalChanges;
    drain();
    EXPECT_THAT(mods(), ElementsAre("hd-faces: it could not be opened as a texture pack"));
    cache.showsLoadsAtOnce = true;
    disable("hd-faces");
    cache.refusals.clear();
    drain();
}

// The enable callback on a registry of its own: the pack's switch option, when valid, decides
// from its stored value (or default) whether the enabled pack is active.
TEST_F(TexturePackActionsTest, StoredSwitchValueDecidesWhetherTheEnabledPackIsActive) {
    struct Case {
        const char* name;
        std::string option; // the pack's "options" entry
        std::optional<std::string> stored;
        bool active;
    };
    const std::string two = R"({"id": "_plixo_texture_pack_enabled", "name": "On", "type": "Enum",
                                "options": ["Off", "On"], "default": "On"})";
    const Case cases[] = {
        {"stored off", two, "Off", false},
        {"stored on", two, "On", true},
        {"default on", two, std::nullopt, true},
        {"default off", R"({"id": "_plixo_texture_pack_enabled", "name": "On", "type": "Enum",
                            "options": ["Off", "On"], "default": "Off"})",
         std::nullopt, false},
        {"three values: no switch", R"({"id": "_plixo_texture_pack_enabled", "name": "On", "type": "Enum",
                                        "options": ["Off", "On", "Maybe"], "default": "Off"})",
         std::nullopt, true},
        {"not an enum: no switch", R"({"id": "_plixo_texture_pack_enabled", "name": "On", "type": "Number",
                                       "default": 0})",
         std::nullopt, true},
    };
    const fs::path folder = fs::path(::testing::TempDir()) / ("texture_pack_switch_" + std::to_string(::getpid()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        fs::create_directories(folder / "hd-ui");
        fs::create_directories(folder / "config");
        std::ofstream(folder / "hd-ui" / "mod.json")
            << R"({"game_id": "pellona", "id": "hd-ui", "display_name": "HD UI", "version": "1.0.0",
                  "authors": [], "minimum_plixo_version": "0.0.0", "enabled_by_default": false,
                  "config_schema": {"options": [)" +
                   c.option + "]}}";
        std::ofstream(folder / "hd-ui" / "vaelo.json") << "{}";
        if (c.stored) {
            std::ofstream(folder / "config" / "hd-ui.json")
                << R"({"mod_id": "hd-ui", "storage": {"_plixo_texture_pack_enabled": ")" + *c.stored + "\"}}";
        }
        plixo::mods::ModContext context;
        context.set_mod_config_directory(folder / "config");
        context.register_game("pellona");
        context.register_content_type({"vaelo.json", true, &glue::on_texture_pack_mod_enabled,
                                       &glue::on_texture_pack_mod_disabled, &glue::queue_texture_pack_update});
        std::string param;
        ASSERT_EQ(context.open_mod_from_path(folder / "hd-ui", param, {}, true), plixo::mods::ModOpenStatus::Good)
            << param;
        ::testing::internal::CaptureStderr();
        context.enable_mod("hd-ui", true, false);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), ""); // no message at enable
        drain();
        EXPECT_TRUE(fake.context->enabled_texture_packs().contains("hd-ui"));
        EXPECT_EQ(fake.context->secondary_disabled_texture_packs().contains("hd-ui"), !c.active);
        EXPECT_THAT(fake.log.calls, ElementsAre(c.active ? "TextureCache::loadReplacementDirectories /mods/hd-ui.vlz|"
                                                         : "TextureCache::clearReplacements"));
        context.enable_mod("hd-ui", false, false);
        glue::queue_texture_pack_secondary_enable("hd-ui");
        drain();
        fake.log.clear();
    }
    fs::remove_all(folder);
}

TEST(TexturePackOptionTest, ValidationAndItsMessages) {
    struct Case {
        plixo::mods::ConfigOption option;
        bool valid;
        std::string message;
    };
    plixo::mods::ConfigOption number_switch = pack_switch({});
    number_switch.type = plixo::mods::ConfigOptionType::Number;
    number_switch.variant = plixo::mods::ConfigOptionNumber{};
    const std::string prefix =
        "Mod has the special config option id for enabling an HD texture pack (\"_plixo_texture_pack_enabled\"), but ";
    const Case cases[] = {
        {pack_switch({"Off", "On"}), true, ""},
        {pack_switch({"Off", "On", "Maybe"}), false, prefix + "the config option doesn't have exactly 2 values."},
        {pack_switch({"On"}), false, prefix + "the config option doesn't have exactly 2 values."},
        {number_switch, false, prefix + "the config option is not an enum."},
        {enum_option("brightness", {"Off", "On"}), false, ""},
        {plixo::mods::ConfigOption{"brightness", "", "", plixo::mods::ConfigOptionType::String,
                                   plixo::mods::ConfigOptionString{}},
         false, ""},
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
