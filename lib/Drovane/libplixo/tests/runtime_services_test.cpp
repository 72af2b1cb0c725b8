#include "plixo/runtime_services.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "plixo/config_path.h"
#include "plixo/game_registry.h"
#include <nlohmann/json.hpp>

#include "mod_test_packages.h"
#include "plixo/mod_context.h"
#include "scratch_folder.h"
#include "test_support/child_checks.h"
#include "thalvix/error.h"
#include "thalvix/exit_flag.h"
#include "waiting_error_box.h"
#include "zip_archive/testing/libzip_writer.h"
#include "zip_archive/testing/zip_writer.h"

namespace {

using ::testing::HasSubstr;

TEST(ModFolders, AreCreatedUnderTheDataFolderAndHandedToTheRegistry) {
    plixo_test::ScratchFolder data;
    plixo::set_config_path(data / "nested" / "data");
    plixo::prepare_mod_folders();
    EXPECT_TRUE(std::filesystem::is_directory(data / "nested" / "data" / "mods"));
    EXPECT_TRUE(std::filesystem::is_directory(data / "nested" / "data" / "mod_config"));
    EXPECT_EQ(plixo::get_mods_folder(), data / "nested" / "data" / "mods");
    plixo::mods::with_mod_context([&](plixo::mods::ModContext& context) {
        EXPECT_EQ(context.mods_json_path(), data / "nested" / "data" / "mods.json");
        EXPECT_EQ(context.mod_config_directory(), data / "nested" / "data" / "mod_config");
    });
}

TEST(ModFolders, AFolderThatCannotBeCreatedThrowsTheFileSystemError) {
    plixo_test::ScratchFolder data;
    plixo_test::write_text(data / "blocker", "a file where a folder must go");
    plixo::set_config_path(data / "blocker");
    try {
        plixo::prepare_mod_folders();
        FAIL() << "no error";
    } catch (const std::filesystem::filesystem_error& error) {
        EXPECT_THAT(error.what(), ::testing::HasSubstr("create_directories"));
        EXPECT_EQ(error.path1(), data / "blocker" / "mods");
    }
}

TEST(ModRegistry, HoldsItsMutexForTheCallAndReleasesItWhenTheCallThrows) {
    EXPECT_THROW(plixo::mods::with_mod_context([](plixo::mods::ModContext&) -> int { throw std::runtime_error("x"); }),
                 std::runtime_error);
    // Not recursive: a second hold would deadlock, so the lock must be free again here.
    auto lock = plixo::mods::detail::lock_mod_context();
    EXPECT_TRUE(lock.owns_lock());
}

TEST(ModRegistry, QueriesHandOutCopiesThatOutliveTheLock) {
    const auto path = plixo::mods::with_mod_context(
        [](plixo::mods::ModContext& context) -> const std::filesystem::path& { return context.mods_json_path(); });
    static_assert(std::is_same_v<decltype(path), const std::filesystem::path>);
    plixo::mods::with_mod_context([&](plixo::mods::ModContext& context) { EXPECT_EQ(path, context.mods_json_path()); });
}

std::vector<std::uint8_t> manifest_bytes(const std::string& id, const std::string& game) {
    return zip_archive::testing::to_bytes(R"({"game_id": ")" + game + R"(", "id": ")" + id +
                                          R"(", "display_name": "D", "version": "2.0.0", "authors": [],
                                          "minimum_plixo_version": "1.0.0"})");
}

// The process registry through the runtime: a game entry registers its mod game id, the
// rescan names each refused package, and the forwarders answer with copies.
TEST(ModRegistry, RescanAndForwardersReachTheProcessRegistry) {
    plixo_test::ScratchFolder data;
    // The registry lets go of the packages before their folder is emptied, also when a check
    // below ends the test early: the process would hold them open otherwise (Windows removes no
    // name of a file still open, and the folder's removal could go round for ever).
    struct ClosePackages {
        ~ClosePackages() { plixo::mods::close_mods(); }
    } close_packages;
    plixo::set_config_path(data / "data");
    plixo::prepare_mod_folders();
    const std::filesystem::path mods = plixo::get_mods_folder();

    plixo::GameEntry entry;
    entry.game_id = "services.modded";
    entry.mod_game_id = "services-mods";
    plixo::register_game_entry(entry);
    entry.game_id = "services.plain";
    entry.mod_game_id = "";
    plixo::register_game_entry(entry);

    zip_archive::testing::write_with_libzip(mods / "svc.pxm", {{"mod.json", manifest_bytes("svc", "services-mods")},
                                                               {"thumb.png", zip_archive::testing::to_bytes("t")}});
    // An entry without a mod game id registers none, not even the empty one.
    zip_archive::testing::write_with_libzip(mods / "blank.pxm", {{"mod.json", manifest_bytes("blank", "")}});
    plixo_test::write_text(mods / "bad.pxm", "not a zip archive");
#ifndef _WIN32
    // A name that would clear the terminal is printed with its control character escaped.
    plixo_test::write_text(mods / "clear\x1B[2J.pxm", "not a zip archive");
#endif

    testing::internal::CaptureStdout();
    const std::vector<plixo::mods::ModOpenError> refusals = plixo::mods::rescan_mod_folder();
    const std::string out = testing::internal::GetCapturedStdout();
    // The refusals come back for the menu to tell, named as the player reads them.
    std::vector<std::string> told;
    for (const plixo::mods::ModOpenError& refusal : refusals) {
        told.push_back(plixo::mods::describe_mod_open_error(refusal));
    }
    std::vector<std::string> expected_told = {"bad.pxm: Mod is an invalid zip file",
                                              "blank.pxm: Mod is for a different game"};
#ifndef _WIN32
    expected_told.push_back("clear\\x1B[2J.pxm: Mod is an invalid zip file");
#endif
    EXPECT_THAT(told, ::testing::UnorderedElementsAreArray(expected_told));
    EXPECT_THAT(out, HasSubstr("Opening mod svc\n"));
    EXPECT_THAT(out,
                HasSubstr("Error opening mod " + (mods / "bad.pxm").string() + ": Mod is an invalid zip file ()\n"));
#ifndef _WIN32
    EXPECT_THAT(out, HasSubstr("Opening mod clear\\x1B[2J\n"));
    EXPECT_THAT(out, HasSubstr("Error opening mod " + (mods / "clear\\x1B[2J.pxm").string() +
                               ": Mod is an invalid zip file ()\n"));
    EXPECT_EQ(out.find('\x1B'), std::string::npos);
#endif
    EXPECT_THAT(out,
                HasSubstr("Error opening mod " + (mods / "blank.pxm").string() + ": Mod is for a different game ()\n"));

    namespace mods_api = plixo::mods;
    const std::vector<mods_api::ModDetails> details = mods_api::get_mod_details("services-mods");
    ASSERT_EQ(details.size(), 1u);
    EXPECT_EQ(details[0].mod_id, "svc");
    const std::uint64_t row = mods_api::get_mod_order_index_by_id("svc");
    ASSERT_EQ(row, 0u);
    EXPECT_EQ(mods_api::get_mod_id(row), "svc");
    EXPECT_EQ(mods_api::get_mod_display_name(row), "D");
    EXPECT_EQ(mods_api::get_mod_file_path(row), mods / "svc.pxm");
    EXPECT_EQ(mods_api::get_mod_version(row).to_string(), "2.0.0");
    EXPECT_EQ(mods_api::get_mod_order_index(row), 0u);
    EXPECT_EQ(mods_api::is_dependency_met(row, "x"), mods_api::DependencyStatus::NotDeclared);
    EXPECT_EQ(mods_api::get_mod_dependency_id(row, 0), (std::pair<std::string, std::string>()));
    EXPECT_EQ(mods_api::get_mod_id_from_filename("svc.pxm"), "svc");
    EXPECT_EQ(mods_api::get_mod_path("svc"), mods / "svc.pxm");
    EXPECT_EQ(mods_api::get_mod_thumbnail("svc"), std::vector<char>{'t'});
    EXPECT_TRUE(mods_api::get_mod_config_schema("svc").options.empty());
    EXPECT_TRUE(mods_api::is_mod_enabled("svc")); // by default, with no "mods.json"
    EXPECT_FALSE(mods_api::is_mod_auto_enabled("svc"));
    ASSERT_TRUE(mods_api::get_details_for_mod("svc").has_value());

    EXPECT_EQ(mods_api::last_mod_scan_refusals().size(), refusals.size());

    mods_api::close_mods();
    EXPECT_FALSE(mods_api::get_details_for_mod("svc").has_value());
    EXPECT_TRUE(mods_api::get_mod_details("").empty());
    // Closed, the registry keeps no refusal of the folder it let go: the next menu would tell
    // them as news of a folder that may hold none of them.
    EXPECT_TRUE(mods_api::last_mod_scan_refusals().empty());
}

// A package registered in memory is process-wide and stays registered (the game registers its
// own once, at start), so this runs in a child: a later run in the same process would find it.
// In a child: the process registry's folders in `data`, for a game whose mods are `mod_game_id`'s.
void prepare_child_registry(const std::filesystem::path& data, const char* game_id, const char* mod_game_id) {
    plixo::set_config_path(data);
    plixo::prepare_mod_folders();
    plixo::GameEntry entry;
    entry.game_id = game_id;
    entry.mod_game_id = mod_game_id;
    plixo::register_game_entry(entry);
}

[[noreturn]] void embedded_package_opens_at_the_next_scan(const std::filesystem::path& data) {
    namespace mods_api = plixo::mods;
    prepare_child_registry(data, "services.embedding", "services-mods");
    static const std::vector<std::uint8_t> embedded = [] {
        std::vector<zip_archive::testing::WriterEntry> entries{
            zip_archive::testing::stored_entry("mod.json", manifest_bytes("services-embedded", "services-mods"))};
        return zip_archive::testing::write_zip(entries);
    }();
    mods_api::register_embedded_mod("services-embedded", embedded);
    testing::internal::CaptureStdout();
    mods_api::rescan_mod_folder();
    testing::internal::GetCapturedStdout();
    test_support::ChildChecks checks;
    checks.expect(mods_api::get_details_for_mod("services-embedded").has_value(), "the package in memory is opened");
    checks.expect(mods_api::get_mod_path("services-embedded").empty(), "the package in memory has no path");
    mods_api::close_mods();
    checks.finish();
}

TEST(ModRegistry, APackageInMemoryOpensAtTheNextScan) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    plixo_test::ScratchFolder data;
    EXPECT_EXIT(embedded_package_opens_at_the_next_scan(data / "data"), ::testing::ExitedWithCode(0), "");
}

// A mod option, an enable and a reorder made just before the forced end (a termination signal the
// orderly end did not answer in time, or a fatal error) reach their files, as the saves and the
// settings do: also while the box of a failure told in the background (a save that could not be
// written) waits for the player, since it holds nothing the end needs. In a child, which ends as
// the forced end ends the program; the registry is process-wide.
[[noreturn]] void forced_end_after_mod_changes(const std::filesystem::path& data) {
    namespace mods_api = plixo::mods;
    prepare_child_registry(data, "services.forced", "services-forced");
    for (const char* id : {"alpha", "beta"}) {
        plixo_test::write_mod_folder(plixo::get_mods_folder(), id,
                                     {{"mod.json", plixo_test::mod_json(id, plixo_test::kSchema, "services-forced")}});
    }
    testing::internal::CaptureStdout();
    mods_api::rescan_mod_folder();
    testing::internal::GetCapturedStdout();
    mods_api::flush_config_saves();

    plixo_test::WaitingErrorBox box;
    thalvix::report_error_in_background("Failed to write to the save file.");
    (void)box.wait_until_open();
    mods_api::set_mod_config_value_by_id("alpha", "quality", std::uint32_t{1});
    mods_api::enable_mod("beta", false);
    mods_api::set_mod_index("services-forced", "beta", 0);
    thalvix::exit_after_flushes(143);
}

TEST(ModRegistry, TheForcedEndWritesTheModsLastChanges) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    plixo_test::ScratchFolder data;
    EXPECT_EXIT(forced_end_after_mod_changes(data / "data"), ::testing::ExitedWithCode(143), "");
    const auto config =
        nlohmann::json::parse(plixo_test::read_text(data / "data" / "mod_config" / "alpha.json"), nullptr, false);
    ASSERT_TRUE(config.is_object());
    EXPECT_EQ(config["storage"]["quality"], "High");
    const auto mods = nlohmann::json::parse(plixo_test::read_text(data / "data" / "mods.json"), nullptr, false);
    ASSERT_TRUE(mods.is_object());
    EXPECT_EQ(mods["enabled_mods"], nlohmann::json::array({"alpha"}));
    EXPECT_EQ(mods["mod_order"], nlohmann::json::array({"beta", "alpha"}));
}

// The game status and the exit flag are process-wide and one-way, so these run in a child.
[[noreturn]] void launch_twice() {
    int failures = 0;
    auto expect = [&](bool ok) { failures += ok ? 0 : 1; };
    expect(!plixo::game_has_started());
    try {
        plixo::get_current_game_id();
        failures++;
    } catch (const std::bad_optional_access&) {
    }
    plixo::launch_game("first");
    expect(plixo::game_status() == plixo::GameStatus::Running && plixo::get_current_game_id() == "first");
    plixo::launch_game("second");
    expect(plixo::game_status() == plixo::GameStatus::Running && plixo::get_current_game_id() == "second");
    expect(!thalvix::exit_flag().load());
    plixo::request_exit();
    expect(plixo::game_status() == plixo::GameStatus::Running && thalvix::exit_flag().load());
    std::exit(failures);
}

TEST(GameStatus, ASecondLaunchReplacesTheIdAndStaysRunning) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(launch_twice(), ::testing::ExitedWithCode(0), "");
}

} // namespace
