// The configuration save thread at its real quiet period of one second: ten changes of one
// mod half a second apart are one burst, written once, at least a second after its last
// change. Real time, about seven seconds: under the "slow" label.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "mod_test_packages.h"
#include "plixo/mod_context.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(ModConfigSaveThread, ChangesHalfASecondApartAreWrittenOnceASecondAfterTheLast) {
    plixo_test::ScratchFolder scratch;
    const fs::path mods = scratch / "mods";
    const fs::path config = scratch / "mod_config";
    plixo_test::write_mod_folder(mods, "cfg",
                                 {{"mod.json", plixo_test::mod_json("cfg", R"(, "config_schema": {"options": [
        {"id": "scale", "name": "Scale", "type": "Number", "default": 1.5}]})")}});
    fs::create_directories(config);

    plixo::mods::ModContext context; // the program's quiet period
    context.set_mod_config_directory(config);
    context.register_game("pellona");
    testing::internal::CaptureStdout();
    context.scan_mod_folder(mods);
    testing::internal::GetCapturedStdout();
    context.load_mods_config();
    ASSERT_EQ(context.get_mod_count(), 1u);

    const fs::path file = config / "cfg.json";
    auto last_change = std::chrono::steady_clock::now();
    for (int change = 1; change <= 10; ++change) {
        if (change > 1) {
            std::this_thread::sleep_for(500ms);
        }
        // Taken before the request goes in: the write cannot come sooner than a second after.
        last_change = std::chrono::steady_clock::now();
        context.set_mod_config_value(0, "scale", static_cast<double>(change));
    }
    EXPECT_FALSE(fs::exists(file)) << "written before the burst ended";

    const auto deadline = last_change + 20s;
    while (!fs::exists(file) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(fs::exists(file));
    EXPECT_GE(std::chrono::steady_clock::now() - last_change, 1s);
    EXPECT_NE(plixo_test::read_text(file).find("\"scale\": 10.0"), std::string::npos) << plixo_test::read_text(file);
    // One write: a second one would have kept the first as ".bak".
    std::this_thread::sleep_for(1500ms);
    EXPECT_FALSE(fs::exists(config / "cfg.json.bak"));
}

} // namespace
