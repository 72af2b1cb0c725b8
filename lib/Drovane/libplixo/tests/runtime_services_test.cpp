#include "plixo/runtime_services.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <type_traits>

#include "plixo/config_path.h"
#include "plixo/mod_context.h"
#include "scratch_folder.h"
#include "thalvix/exit_flag.h"

namespace {

TEST(ModFolders, AreCreatedUnderTheDataFolderAndHandedToTheRegistry) {
    plixo_test::ScratchFolder data;
    plixo::set_config_path(data / "nested" / "data");
    plixo::prepare_mod_folders();
    EXPECT_TRUE(std::filesystem::is_directory(data / "nested" / "data" / "mods"));
    EXPECT_TRUE(std::filesystem::is_directory(data / "nested" / "data" / "mod_config"));
    EXPECT_EQ(plixo::get_mods_folder(), data / "nested" / "data" / "mods");
    plixo::mods::with_mod_context([&](plixo::ModContext& context) {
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

TEST(ModRegistry, ContentAndContainerTypes) {
    using plixo::ModContainerType;
    using plixo::ModContentType;
    namespace mods = plixo::mods;
    plixo::ModContext context;
    const ModContainerType* code = context.find_container_type("pxm");
    ASSERT_NE(code, nullptr);
    EXPECT_TRUE(code->code_container);
    EXPECT_TRUE(code->content_types.empty());

    ModContentType packs;
    packs.content_filename = "vaelo.json";
    packs.allow_runtime_toggle = true;
    const std::uint64_t id = context.register_content_type(packs);
    EXPECT_EQ(context.register_content_type(ModContentType{}), id + 1);
    EXPECT_TRUE(context.register_container_type("vlz", {id}, false));
    ASSERT_NE(context.find_container_type("vlz"), nullptr);
    EXPECT_EQ(context.find_container_type("vlz")->content_types, std::vector<std::uint64_t>{id});
    EXPECT_FALSE(context.find_container_type("vlz")->code_container);
    EXPECT_EQ(context.content_types()[id].content_filename, "vaelo.json");

    EXPECT_FALSE(context.register_container_type("v.lz", {id}, false));
    EXPECT_FALSE(context.register_container_type("zip", {id + 2}, false));
    EXPECT_EQ(context.find_container_type("zip"), nullptr);

    // The process registry through its forwarders.
    const std::uint64_t process_id = mods::register_content_type(packs);
    EXPECT_TRUE(mods::register_container_type("vlz", {process_id}, false));
    EXPECT_FALSE(mods::register_container_type("vlz", {process_id + 100}, false));
}

TEST(ModRegistry, HoldsItsMutexForTheCallAndReleasesItWhenTheCallThrows) {
    EXPECT_THROW(plixo::mods::with_mod_context([](plixo::ModContext&) -> int { throw std::runtime_error("x"); }),
                 std::runtime_error);
    // Not recursive: a second hold would deadlock, so the lock must be free again here.
    auto lock = plixo::mods::detail::lock_mod_context();
    EXPECT_TRUE(lock.owns_lock());
}

TEST(ModRegistry, QueriesHandOutCopiesThatOutliveTheLock) {
    const auto path = plixo::mods::with_mod_context(
        [](plixo::ModContext& context) -> const std::filesystem::path& { return context.mods_json_path(); });
    static_assert(std::is_same_v<decltype(path), const std::filesystem::path>);
    plixo::mods::with_mod_context([&](plixo::ModContext& context) { EXPECT_EQ(path, context.mods_json_path()); });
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
