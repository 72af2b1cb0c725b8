/*
 * Checks how the mod registry keeps its mod order and its set of enabled mods, and how both reach
 * "mods.json" and come back. A test writes small mod folders, opens them in a ModContext, calls
 * load_mods_config, and then enables or moves mods and compares the result. Two records are
 * compared: the registry's own answers and the static CallbackLog, where content types note what
 * they were told. Taking the log also empties it, so tests take it once before the step they want
 * to watch. Saving is held back for an hour, so tests that read the file first flush the saves or
 * end the save thread.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mod_test_packages.h"
#include "plixo/mod_context.h"
#include "plixo/version.h"

#include <nlohmann/json.hpp>

namespace {

using namespace plixo::mods;
using plixo_test::CallbackLog;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;
namespace fs = std::filesystem;

// The ids of a registry's mods in the mod order, and of its enabled ones in that order.
std::vector<std::string> order_of(const ModContext& context) {
    std::vector<std::string> ids;
    // The list covers mods of different games: the move test expects its "side" mod here between
    // the "pellona" ones.
    for (const ModDetails& details : context.get_mod_details("")) {
        ids.push_back(details.mod_id);
    }
    return ids;
}
std::vector<std::string> enabled_of(const ModContext& context) {
    std::vector<std::string> ids;
    // Walking the mod order rather than the enabled set makes the result comparable with
    // ElementsAre. Mods that are on only as somebody's dependency are not in it; auto_enabled() of
    // the fixture lists those.
    for (const std::string& id : order_of(context)) {
        if (context.is_mod_enabled(id)) {
            ids.push_back(id);
        }
    }
    return ids;
}

// Mods opened one by one from folders, so their rows follow the order they are added. Each
// carries the switchable "pack" content unless told otherwise; "fixed" content cannot change
// while a game runs. Both content types note their callbacks.
class ModEnabling : public testing::Test {
protected:
    // The file paths are set before any mod is opened or any configuration loaded. Tests without
    // files leave them unset and look only at the registry and the callback log.
    explicit ModEnabling(bool with_files = false) {
        fs::create_directories(mods_);
        if (with_files) {
            context_.set_mods_json_path(scratch_ / "mods.json");
            context_.set_mod_config_directory(scratch_ / "mod_config");
        }
        context_.register_game("pellona");
        context_.register_game("side");
        // The flag after the file name says whether the content may be switched while a game runs.
        // Both types share the same callbacks, so a log entry tells which mod was meant but not
        // which content.
        context_.register_content_type(
            ModContentType{"pack.json", true, &CallbackLog::enabled, &CallbackLog::disabled, &CallbackLog::reordered});
        context_.register_content_type(
            ModContentType{"fixed.bin", false, &CallbackLog::enabled, &CallbackLog::disabled, &CallbackLog::reordered});
        // The log is static and outlives a single test, so entries left by an earlier one are
        // dropped here.
        CallbackLog::take();
    }

    // Writes one mod folder and opens it. The extra text is put into the manifest as it is, so it
    // has to begin with a comma. The assertion below leaves only this helper when it fails; the
    // calling test goes on without the mod.
    void add(const std::string& id, const std::string& extra = "", const std::string& game = "pellona",
             const std::string& content = "pack.json") {
        const fs::path folder = plixo_test::write_mod_folder(
            mods_, id, {{"mod.json", plixo_test::mod_json(id, extra, game)}, {content, ""}});
        std::string param;
        ASSERT_EQ(context_.open_mod_from_path(folder, param, {}, true), ModOpenStatus::Good) << id << ": " << param;
    }

    std::vector<std::string> order() const { return order_of(context_); }
    std::vector<std::string> enabled() const { return enabled_of(context_); }
    // Lists the mods that are on because an enabled mod requires them, in mod order. A mod the
    // player enabled as well appears in enabled() instead, not in both.
    std::vector<std::string> auto_enabled() const {
        std::vector<std::string> ids;
        for (const std::string& id : order()) {
            if (context_.is_mod_auto_enabled(id)) {
                ids.push_back(id);
            }
        }
        return ids;
    }

    // The order of these members matters: mods_ is built from scratch_, and the registry, declared
    // last, is destroyed first, while the folder object it works in still exists.
    plixo_test::ScratchFolder scratch_;
    fs::path mods_ = scratch_ / "mods";
    // With a quiet period of one hour no save happens by timer during a test, so a file that
    // appears was written by a flush or by ending the save thread.
    ModContext context_{std::chrono::hours(1)};
};

// TEST_F needs a fixture that can be built without arguments, so the choice of using files is
// fixed here.
class ModEnablingWithFiles : public ModEnabling {
protected:
    ModEnablingWithFiles() : ModEnabling(true) {}
};

// A manifest fragment for the extra argument of add(). It is a plain pointer, so joining it to
// another literal needs a std::string on one side.
const char* const kOff = R"(, "enabled_by_default": false)";

// The rules behind the cases: mods missing from the file's order come first, in the order they
// were opened, followed by the listed ones. A mod the order names is on only if the enabled list
// has it; one it does not name falls back to its own default unless the enabled list has it. An
// order with an element of the wrong kind is ignored as a whole.
TEST(ModsConfig, AppliesTheOrderAndTheEnabledModsOfTheFileWithoutWritingIt) {
    struct Case {
        const char* name;
        // Text of "mods.json"; without a value the file does not exist when the configuration is
        // loaded.
        std::optional<std::string> file;
        std::optional<std::string> backup;
        // Only b's default varies. In every case a is on by default and c is off.
        bool b_by_default;
        std::vector<std::string> order;
        std::vector<std::string> enabled;
    };
    // Traced: b is not listed, so it goes in front and gives b, c, a. The list switches a on, c is
    // named but not enabled, and b follows its default, which is why the first two cases differ
    // only in b.
    const std::string listed = R"({"mod_order": ["c", "a"], "enabled_mods": ["a"]})";
    // In the case with repeated ids c stands at positions 1 and 3 and ends up behind b, so the
    // later position counts; "gone" names no mod and leaves no gap. In the backup case a and c are
    // absent from the order and keep their defaults, while b is named there and stays off.
    const Case cases[] = {
        {"listed", listed, std::nullopt, true, {"b", "c", "a"}, {"b", "a"}},
        {"listed, b off by default", listed, std::nullopt, false, {"b", "c", "a"}, {"a"}},
        {"no file", std::nullopt, std::nullopt, true, {"a", "b", "c"}, {"a", "b"}},
        {"a number in the order",
         R"({"mod_order": ["c", 1, "a"], "enabled_mods": ["c"]})",
         std::nullopt,
         false,
         {"a", "b", "c"},
         {"a", "c"}},
        {"unparsable, with a backup", "{", R"({"mod_order": ["b"], "enabled_mods": []})", true, {"a", "c", "b"}, {"a"}},
        {"unknown and repeated ids",
         R"({"mod_order": ["gone", "c", "b", "c"], "enabled_mods": ["gone", "b"]})",
         std::nullopt,
         false,
         {"a", "b", "c"},
         {"a", "b"}},
        {"not an object", "[1]", std::nullopt, true, {"a", "b", "c"}, {"a", "b"}},
        {"values of other kinds",
         R"({"mod_order": "c", "enabled_mods": ["a", 2]})",
         std::nullopt,
         false,
         {"a", "b", "c"},
         {"a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plixo_test::ScratchFolder scratch;
        const fs::path mods_json = scratch / "mods.json";
        if (c.file) {
            plixo_test::write_text(mods_json, *c.file);
        }
        if (c.backup) {
            plixo_test::write_text(scratch / "mods.json.bak", *c.backup);
        }
        // Every case gets its own registry and folder, so neither order nor files carry over from
        // the case before.
        ModContext context{std::chrono::hours(1)};
        context.set_mods_json_path(mods_json);
        context.register_game("pellona");
        // The mods are opened in the order a, b, c, which is the order expected wherever the file
        // gives no usable one.
        for (const auto& [id, extra] :
             {std::pair<std::string, std::string>{"a", ""}, {"b", c.b_by_default ? "" : kOff}, {"c", kOff}}) {
            const fs::path folder =
                plixo_test::write_mod_folder(scratch / "mods", id, {{"mod.json", plixo_test::mod_json(id, extra)}});
            std::string param;
            ASSERT_EQ(context.open_mod_from_path(folder, param, {}, true), ModOpenStatus::Good);
        }
        context.load_mods_config();

        const std::vector<std::string> order = order_of(context);
        // The lookup by id has to agree with the listed order, since both describe the same
        // positions.
        for (std::size_t i = 0; i < order.size(); ++i) {
            EXPECT_EQ(context.get_mod_order_index_by_id(order[i]), i);
        }
        EXPECT_EQ(order, c.order);
        EXPECT_EQ(enabled_of(context), c.enabled);

        // Starting the program never rewrites the file by itself.
        context.end_config_thread();
        // The save thread has ended by now, so a write still waiting for the quiet period would
        // already be on disk and show up here.
        EXPECT_EQ(fs::exists(mods_json), c.file.has_value());
        if (c.file) {
            EXPECT_EQ(plixo_test::read_text(mods_json), *c.file);
        }
    }
}

// The requirements form a chain: g needs a, a needs b, b needs c. In addition d needs b with a
// minimum version, and a names e only as optional. Each step below changes who holds b and c, and
// the log shows which contents really switched.
TEST_F(ModEnabling, RequiredDependenciesAreEnabledWithTheModAndReleasedWithTheLast) {
    add("a", R"(, "dependencies": ["b"], "optional_dependencies": ["e"])" + std::string(kOff));
    add("b", R"(, "dependencies": ["c"])" + std::string(kOff));
    add("c", kOff);
    add("d", R"(, "dependencies": ["b:1.0.0"])" + std::string(kOff));
    add("e", kOff);
    add("g", R"(, "dependencies": ["a"])" + std::string(kOff));
    context_.load_mods_config();
    EXPECT_THAT(enabled(), IsEmpty());

    context_.enable_mod("a", true, false);
    EXPECT_THAT(enabled(), ElementsAre("a"));
    EXPECT_THAT(auto_enabled(), ElementsAre("b", "c")); // never the optional e
    // The mod itself comes first, then its dependencies along the chain, including c, which a does
    // not name directly.
    EXPECT_THAT(CallbackLog::take(), ElementsAre("+a", "+b", "+c"));

    // Only d is noted, because b and c are already on for a and must not be switched on a second
    // time.
    context_.enable_mod("d", true, false);
    EXPECT_THAT(CallbackLog::take(), ElementsAre("+d"));
    context_.enable_mod("a", false, false);
    EXPECT_THAT(auto_enabled(), ElementsAre("b", "c")); // d still needs them
    EXPECT_THAT(CallbackLog::take(), ElementsAre("-a"));
    context_.enable_mod("d", false, false);
    EXPECT_THAT(auto_enabled(), IsEmpty());
    // With d gone nobody requires b or c any more. The test fixes d as the first entry but leaves
    // the order of the two released mods open.
    const std::vector<std::string> released = CallbackLog::take();
    ASSERT_EQ(released.size(), 3u);
    EXPECT_EQ(released[0], "-d");
    EXPECT_THAT(std::vector<std::string>(released.begin() + 1, released.end()), UnorderedElementsAre("-b", "-c"));

    // A mod that stays required by another enabled mod keeps its content on.
    context_.enable_mod("g", true, false);
    // At this point a is already on because g requires it; the request makes it a mod enabled by
    // the player too. The entries logged so far are of no interest and are dropped.
    context_.enable_mod("a", true, false);
    CallbackLog::take();
    // This takes back only the player's choice. Since g still requires a, it moves from the
    // enabled set to the automatic one, and its content sees no change.
    context_.enable_mod("a", false, false);
    EXPECT_TRUE(context_.is_mod_auto_enabled("a"));
    EXPECT_THAT(CallbackLog::take(), IsEmpty());
    // g was the last mod holding the chain, so a, b and c go off together with it.
    context_.enable_mod("g", false, false);
    EXPECT_THAT(CallbackLog::take(), UnorderedElementsAre("-g", "-a", "-b", "-c"));

    // So does a dependency the player enabled as well.
    context_.enable_mod("b", true, false);
    // Now b is on by the player's own choice and a merely requires it as well. When a goes, b
    // stays enabled, and c stays on automatically because b needs it.
    context_.enable_mod("a", true, false);
    CallbackLog::take();
    context_.enable_mod("a", false, false);
    EXPECT_THAT(enabled(), ElementsAre("b"));
    EXPECT_THAT(auto_enabled(), ElementsAre("c"));
    EXPECT_THAT(CallbackLog::take(), ElementsAre("-a"));

    // Ids that name no opened mod change nothing.
    context_.enable_mod("nope", true, false);
    // Unlike "nope", e is an opened mod, but it is off already, so switching it off logs nothing
    // either.
    context_.enable_mod("e", false, false);
    EXPECT_THAT(CallbackLog::take(), IsEmpty());
    EXPECT_THAT(enabled(), ElementsAre("b"));
}

// The mod carries both kinds of content. Enabling it through the configuration reaches only
// "pack.json"; "fixed.bin" is told by load_mod, the step that runs at game start, and only if the
// program version satisfies the mod's minimum.
TEST_F(ModEnabling, ContentThatCannotChangeWhileAGameRunsWaitsForTheGameStartLoad) {
    plixo_test::write_mod_folder(mods_, "mixed",
                                 {{"mod.json", R"({"game_id": "pellona", "id": "mixed", "display_name": "M",
                                     "version": "1.0.0", "authors": [], "minimum_plixo_version": "1.2.0"})"},
                                  {"pack.json", ""},
                                  {"fixed.bin", ""}});
    std::string param;
    ASSERT_EQ(context_.open_mod_from_path(mods_ / "mixed", param, {}, true), ModOpenStatus::Good);
    context_.load_mods_config();
    // Enabled by default: only the switchable content reacted.
    EXPECT_THAT(CallbackLog::take(), ElementsAre("+mixed"));

    // The program version is state of the whole process, so the running one is kept and put back
    // at the end for the tests that follow.
    const plixo::ModVersion running = plixo::program_version();
    // opened_mods() gives read-only access, but the test has to plant load addresses in the handle
    // and pass it to load_mod.
    ModHandle& mod = const_cast<ModHandle&>(context_.opened_mods()[0]);
    struct Case {
        const char* program;
        ModLoadStatus status;
        std::string param;
        std::vector<std::string> callbacks;
    };
    // A refusal reports the version the mod asks for and calls no callback. "1.2.0-beta" meets a
    // minimum of 1.2.0, so the suffix does not make it count as older. The successful load notes
    // the mod twice, once for each of its two contents.
    const Case cases[] = {
        {"1.1.9", ModLoadStatus::MinimumVersionNotMet, "1.2.0", {}},
        {"1.2.0-beta", ModLoadStatus::Good, "", {"+mixed", "+mixed"}},
    };
    for (const Case& c : cases) {
        plixo::ModVersion version;
        ASSERT_TRUE(plixo::ModVersion::parse(c.program, version));
        plixo::set_program_version(version);
        // Stands for addresses left from an earlier load. They must be gone after load_mod whether
        // the mod was accepted or refused.
        mod.section_load_addresses = {1, 2};
        std::string error;
        EXPECT_EQ(context_.load_mod(mod, error), c.status) << c.program;
        EXPECT_EQ(error, c.param) << c.program;
        EXPECT_THAT(mod.section_load_addresses, IsEmpty());
        EXPECT_EQ(CallbackLog::take(), c.callbacks) << c.program;
    }
    plixo::set_program_version(running);
}

// Closing has to tell the contents of enabled mods and of automatically enabled ones alike, here a
// and its dependency b. The mod c was never on and gets no callback.
TEST_F(ModEnabling, ClosingTheModsSwitchesOffEveryActiveOne) {
    add("a", R"(, "dependencies": ["b"])" + std::string(kOff));
    add("b", kOff);
    add("c", kOff);
    // This mod is on by default, but its only content cannot be switched while a game runs and no
    // game start load takes place, so closing has nothing to switch off for it.
    add("code", "", "pellona", "fixed.bin");
    context_.load_mods_config();
    context_.enable_mod("a", true, false);
    CallbackLog::take();
    context_.close_mods();
    EXPECT_THAT(CallbackLog::take(), UnorderedElementsAre("-a", "-b"));
    EXPECT_THAT(order(), IsEmpty());
    // The id no longer names an opened mod, and asking about it answers false.
    EXPECT_FALSE(context_.is_mod_enabled("a"));
}

// The index is a position among the mods shown for the given game, counted once the moved mod is
// taken out. Moving A to 2 in A, B, C, D leaves B, C, D and puts A before D. An index past the
// end, such as 9, means the last place.
TEST_F(ModEnabling, MovesCountOnlyTheModsShownForTheGame) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> mods; // id, game
        std::string game;
        std::string moved;
        std::uint64_t index;
        std::vector<std::string> order;
    };
    const std::vector<std::pair<std::string, std::string>> four = {
        {"A", "pellona"}, {"B", "pellona"}, {"C", "pellona"}, {"D", "pellona"}};
    // x belongs to another game and sits between A and B. Moving A to 1 for "pellona" counts only
    // B and C, so A lands before C and the result is x, B, A, C; x keeps its place relative to B
    // and C.
    const std::vector<std::pair<std::string, std::string>> hidden = {
        {"A", "pellona"}, {"x", "side"}, {"B", "pellona"}, {"C", "pellona"}};
    const Case cases[] = {
        {four, "pellona", "A", 2, {"B", "C", "A", "D"}},
        {four, "pellona", "D", 0, {"D", "A", "B", "C"}},
        {four, "pellona", "B", 9, {"A", "C", "D", "B"}},
        {four, "", "A", 3, {"B", "C", "D", "A"}},
        {four, "pellona", "A", 0, {"A", "B", "C", "D"}},
        {hidden, "pellona", "A", 1, {"x", "B", "A", "C"}},
        {hidden, "", "A", 1, {"x", "A", "B", "C"}},
        {hidden, "elsewhere", "B", 0, {"A", "x", "C", "B"}}, // no mod is shown for it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.moved + " to " + std::to_string(c.index) + " for '" + c.game + "'");
        // Empties the registry so the next case can open mods with the same ids again.
        context_.close_mods();
        for (const auto& [id, game] : c.mods) {
            // The mods are added switched off, so the "order" entry checked below shows that a mod
            // need not be enabled for its content to hear of a move.
            add(id, kOff, game);
        }
        context_.load_mods_config();
        CallbackLog::take();
        context_.set_mod_index(c.game, c.moved, c.index);
        EXPECT_EQ(order(), c.order);
        // Rows keep the order in which the mods were opened, while a move changes only their
        // positions. The position given for a row must lead back to the id of that row.
        for (std::uint64_t row = 0; row < context_.get_mod_count(); ++row) {
            const std::string id = context_.get_mod_id(row);
            EXPECT_EQ(order()[context_.get_mod_order_index(row)], id);
        }
        // Once per content type of the moved mod, even when it stayed in place.
        EXPECT_THAT(CallbackLog::take(), ElementsAre("order"));
    }
    // An unknown id moves nothing, so no content is told.
    context_.set_mod_index("", "nope", 0);
    EXPECT_THAT(CallbackLog::take(), IsEmpty());
}

TEST_F(ModEnablingWithFiles, EveryPlayerRequestQueuesAWriteOfTheModList) {
    add("a");
    add("b", kOff);
    context_.load_mods_config();
    context_.enable_mod("a", true, true); // already enabled by default: nothing changes
    context_.end_config_thread();
    // The comparison covers the exact text: keys in alphabetical order, four spaces of indentation
    // and no line break at the end. The mod b is off and therefore appears only in the order.
    EXPECT_EQ(plixo_test::read_text(scratch_ / "mods.json"), R"({
    "enabled_mods": [
        "a"
    ],
    "mod_order": [
        "a",
        "b"
    ]
})");
}

// A flush writes at once what an hour's quiet period would hold back, and the thread stays for
// the next request; once the thread has ended a flush returns at once.
TEST_F(ModEnablingWithFiles, AFlushWritesAtOnceAndTheSaveThreadGoesOn) {
    add("a");
    add("b", kOff);
    context_.load_mods_config();
    // Reads the file anew on each call, so a check sees what the latest flush wrote. A missing
    // list throws and fails the test.
    const auto saved = [&](const char* list) {
        return nlohmann::json::parse(plixo_test::read_text(scratch_ / "mods.json"))
            .at(list)
            .get<std::vector<std::string>>();
    };
    context_.set_mod_index("", "b", 0);
    context_.flush_config_saves();
    EXPECT_EQ(saved("mod_order"), (std::vector<std::string>{"b", "a"}));
    // b now stands before a in the mod order, so it is also written first in the enabled list
    // although it was enabled later.
    context_.enable_mod("b", true, true);
    context_.flush_config_saves();
    EXPECT_EQ(saved("enabled_mods"), (std::vector<std::string>{"b", "a"}));
    context_.end_config_thread();
    context_.flush_config_saves();
}

// The enabled list is written in load order, so saving again after a reload writes the same
// file, however the registry keeps the set.
TEST_F(ModEnablingWithFiles, TheEnabledListIsSavedInLoadOrderAndSurvivesAReload) {
    const std::vector<std::string> ids = {"m0", "m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8", "m9"};
    for (const std::string& id : ids) {
        add(id, kOff);
    }
    context_.load_mods_config();
    // The mods are enabled in an order unlike the load order, so a list saved in request order
    // would not match below.
    for (const char* id : {"m7", "m2", "m9", "m0", "m5", "m3"}) {
        context_.enable_mod(id, true, true);
    }
    // After this move the order is m0, m9, m1, m2 up to m8. The next one takes m2 out, which
    // leaves nine mods, and puts it at position 8, just before m8.
    context_.set_mod_index("", "m9", 1);
    context_.set_mod_index("", "m2", 8);
    context_.end_config_thread();

    const std::vector<std::string> load_order = {"m0", "m9", "m1", "m3", "m4", "m5", "m6", "m7", "m2", "m8"};
    const std::vector<std::string> enabled_in_order = {"m0", "m9", "m3", "m5", "m7", "m2"};
    ASSERT_EQ(order(), load_order);
    const std::string saved = plixo_test::read_text(scratch_ / "mods.json");
    const nlohmann::json document = nlohmann::json::parse(saved);
    EXPECT_EQ(document.at("enabled_mods").get<std::vector<std::string>>(), enabled_in_order);
    EXPECT_EQ(document.at("mod_order").get<std::vector<std::string>>(), load_order);

    // A new start reads the same order and enabled mods; its next save writes the same text.
    ModContext reloaded{std::chrono::hours(1)};
    reloaded.set_mods_json_path(scratch_ / "mods.json");
    reloaded.register_game("pellona");
    reloaded.register_content_type(
        ModContentType{"pack.json", true, &CallbackLog::enabled, &CallbackLog::disabled, &CallbackLog::reordered});
    testing::internal::CaptureStdout();
    // A scan opens the folders in an order of its own, so the positions compared below have to
    // come from the file. The output of the scan is captured to keep the test log short.
    reloaded.scan_mod_folder(mods_);
    testing::internal::GetCapturedStdout();
    reloaded.load_mods_config();
    EXPECT_EQ(order_of(reloaded), load_order);
    EXPECT_EQ(enabled_of(reloaded), enabled_in_order);
    // The text can match only if the order and the enabled mods were both read back in full, since
    // this save is made from the reloaded state.
    reloaded.enable_mod("m0", true, true); // already on: only asks for a save
    reloaded.end_config_thread();
    EXPECT_EQ(plixo_test::read_text(scratch_ / "mods.json"), saved);
}

// A move the menus make on their own thread just before the registry ends is written, also when
// the end request reaches the save thread while the move's request still waits in the queue.
// Each round races the two requests afresh; rounds where the save thread took the move first
// pass either way.
TEST(ModsConfig, AMoveFromAnotherThreadJustBeforeTheEndIsWritten) {
    plixo_test::ScratchFolder scratch;
    // The folders are written once and opened again by a new registry in every round.
    std::vector<fs::path> folders;
    for (const char* id : {"a", "b"}) {
        folders.push_back(plixo_test::write_mod_folder(scratch / "mods", id, {{"mod.json", plixo_test::mod_json(id)}}));
    }
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Each round has its own file name, so a file from an earlier round cannot pass for the
        // result of this one.
        const fs::path mods_json = scratch / ("mods." + std::to_string(round) + ".json");
        ModContext context{std::chrono::hours(1)};
        context.set_mods_json_path(mods_json);
        context.register_game("pellona");
        for (const fs::path& folder : folders) {
            std::string param;
            ASSERT_EQ(context.open_mod_from_path(folder, param, {}, true), ModOpenStatus::Good);
        }
        context.load_mods_config();
        // Joining the thread makes sure the move was requested before the end is. What stays open
        // is only whether the save thread has picked it up by then.
        std::thread([&] { context.set_mod_index("", "b", 0); }).join();
        context.end_config_thread();
        ASSERT_TRUE(fs::exists(mods_json));
        ASSERT_EQ(nlohmann::json::parse(plixo_test::read_text(mods_json)).at("mod_order"), nlohmann::json({"b", "a"}));
    }
}

// Counterpart of the request that changes nothing but still writes: here the ids name no mod, so
// no save is queued and the file never comes into being.
TEST_F(ModEnablingWithFiles, RequestsForUnknownModsWriteNothing) {
    add("a");
    context_.load_mods_config();
    context_.enable_mod("nope", true, true);
    context_.set_mod_index("", "nope", 0);
    context_.end_config_thread();
    EXPECT_FALSE(fs::exists(scratch_ / "mods.json"));
}

} // namespace
