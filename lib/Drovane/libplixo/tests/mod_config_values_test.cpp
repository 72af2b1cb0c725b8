#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "mod_test_packages.h"
#include "platform/paths.h"
#include "platform/testing/held_file.h"
#include "plixo/mod_context.h"
#include "plixo/mods_json.h"
#include "plixo/version.h"
#include "thalvix/callbacks.h"
#include "thalvix/error.h"
#include "waiting_error_box.h"

namespace {

using namespace plixo::mods;
using plixo_test::kSchema;
using ::testing::IsEmpty;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Two mods in a data folder, "cfg" with the three options and "bare" with none, opened by a
// registry whose save thread waits `delay` after a burst.
class ModConfig : public ::testing::Test {
protected:
    void open(std::chrono::microseconds delay) {
        context_ = std::make_unique<ModContext>(delay);
        context_->set_mods_json_path(scratch_ / "mods.json");
        context_->set_mod_config_directory(config_);
        context_->register_game("pellona");
        ::testing::internal::CaptureStdout();
        context_->scan_mod_folder(mods_);
        ::testing::internal::GetCapturedStdout();
        context_->load_mods_config();
        cfg_ = context_->get_details_for_mod("cfg") ? row_of("cfg") : kNoIndex;
    }

    std::uint64_t row_of(const std::string& id) const {
        for (std::uint64_t row = 0; row < context_->get_mod_count(); ++row) {
            if (context_->get_mod_id(row) == id) {
                return row;
            }
        }
        return kNoIndex;
    }

    // Runs `last_write`, a write of cfg's settings that nothing repeats, while it fails: the
    // player is told the change is lost, and why, with the text kept for the program's own last
    // word (report_error_at_end) rather than a box the end would wait for.
    template <class Write> void expect_told_lost_at_end(Write&& last_write) {
        plixo_test::WaitingErrorBox box;
        ::testing::internal::CaptureStderr();
        last_write();
        const std::string logged = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(box.shown(), 0) << "the end waited for the player";
        const std::string told = thalvix::take_errors_at_end();
        EXPECT_EQ(logged, told + "\n");
        EXPECT_THAT(told, ::testing::AllOf(::testing::StartsWith("Failed to write the mod settings file " +
                                                                 platform::path_to_utf8(config_ / "cfg.json") +
                                                                 " (cfg.json.temp: "),
                                           ::testing::EndsWith("The changes are lost."),
                                           ::testing::Not(::testing::HasSubstr("written again"))));
    }

    // Waits until `holds` answers true; the save thread writes in the background.
    template <class Predicate> static bool eventually(Predicate&& holds) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (holds()) {
                return true;
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    // Waits until `path` holds `text` (files are replaced whole, so it never holds a part). The
    // file is opened only once its size is right: on Windows a reader holding it open makes the
    // save thread's replace wait, and a read just after a replace may find it still held by the
    // replace (it is read again).
    static bool eventually_holds(const fs::path& path, const std::string& text) {
        return eventually([&] {
            std::error_code error;
            return fs::file_size(path, error) == text.size() && !error && plixo_test::read_text(path) == text;
        });
    }

    // "mods.json" as written: the enabled ids and the order.
    std::pair<std::vector<std::string>, std::vector<std::string>> mods_json() const {
        const nlohmann::json document = nlohmann::json::parse(plixo_test::read_text(scratch_ / "mods.json"));
        return {document.at("enabled_mods").get<std::vector<std::string>>(),
                document.at("mod_order").get<std::vector<std::string>>()};
    }

    void SetUp() override {
        plixo::ModVersion version;
        ASSERT_TRUE(plixo::ModVersion::parse("1.4.0-test", version));
        plixo::set_program_version(version);
        plixo_test::write_mod_folder(mods_, "cfg", {{"mod.json", plixo_test::mod_json("cfg", kSchema)}});
        plixo_test::write_mod_folder(mods_, "bare", {{"mod.json", plixo_test::mod_json("bare")}});
        fs::create_directories(config_);
    }
    void TearDown() override { plixo::set_program_version(running_); }

    const plixo::ModVersion running_ = plixo::program_version();
    plixo_test::ScratchFolder scratch_;
    fs::path mods_ = scratch_ / "mods";
    fs::path config_ = scratch_ / "mod_config";
    std::unique_ptr<ModContext> context_;
    std::uint64_t cfg_ = kNoIndex;
};

const std::string kCfgFile = R"({
    "mod_id": "cfg",
    "mod_version": "1.2.3",
    "plixo_version": "1.4.0-test",
    "storage": {
        "quality": "High",
        "scale": 2.5,
        "title": "x"
    }
})";

TEST_F(ModConfig, ValuesAreStoredOnlyWhenTheyFitTheirOption) {
    open(1h);
    ASSERT_NE(cfg_, kNoIndex);
    // Before anything is stored: the schema's defaults, of the option's kind.
    EXPECT_EQ(context_->get_mod_config_value(cfg_, "quality"), ConfigValue(std::uint32_t{0}));
    EXPECT_EQ(context_->get_mod_config_value(cfg_, "scale"), ConfigValue(1.5));
    EXPECT_EQ(context_->get_mod_config_value(cfg_, "title"), ConfigValue(std::string("plain")));

    struct Case {
        const char* option;
        ConfigValue value;
        ConfigValue read_back; // after the set
    };
    const Case cases[] = {
        {"quality", std::uint32_t{1}, std::uint32_t{1}},
        {"quality", std::uint32_t{2}, std::uint32_t{1}}, // one past the last choice
        {"quality", 0.0, std::uint32_t{1}},
        {"scale", std::string("big"), 1.5},
        {"scale", 2.5, 2.5},
        {"scale", std::uint32_t{3}, 2.5},
        {"title", std::string("x"), std::string("x")},
        {"title", std::monostate{}, std::string("x")},
        {"unknown", 1.0, std::monostate{}},
    };
    for (const Case& c : cases) {
        context_->set_mod_config_value(cfg_, c.option, c.value);
        EXPECT_EQ(context_->get_mod_config_value(cfg_, c.option), c.read_back) << c.option;
        EXPECT_EQ(context_->get_mod_config_value_by_id("cfg", c.option), c.read_back) << c.option;
    }
    context_->set_mod_config_value_by_id("cfg", "title", std::string("by id"));
    EXPECT_EQ(context_->get_mod_config_value(cfg_, "title"), ConfigValue(std::string("by id")));

    // Rows beyond the opened mods and ids that are not opened.
    const std::uint64_t beyond = context_->get_mod_count();
    context_->set_mod_config_value(beyond, "title", std::string("lost"));
    context_->set_mod_config_value_by_id("nope", "title", std::string("lost"));
    EXPECT_EQ(context_->get_mod_config_value(beyond, "title"), ConfigValue());
    EXPECT_EQ(context_->get_mod_config_value_by_id("nope", "title"), ConfigValue());
}

// The end request writes what is pending: each requested file once (no ".bak" of an earlier
// write), read back as it was stored.
TEST_F(ModConfig, EndingTheRegistryWritesEachPendingFileOnce) {
    open(1h);
    context_->set_mod_config_value(cfg_, "quality", std::uint32_t{1});
    context_->set_mod_config_value(cfg_, "scale", 2.5);
    context_->set_mod_config_value(cfg_, "title", std::string("x"));
    context_->set_mod_config_value(cfg_, "quality", std::uint32_t{9}); // refused, still written
    context_->set_mod_config_value_by_id("bare", "anything", 1.0);
    context_->enable_mod("bare", false, true);
    context_.reset();

    EXPECT_EQ(plixo_test::read_text(config_ / "cfg.json"), kCfgFile);
    EXPECT_EQ(plixo_test::read_text(config_ / "bare.json"), R"({
    "mod_id": "bare",
    "mod_version": "1.2.3",
    "plixo_version": "1.4.0-test",
    "storage": null
})");
    const auto [enabled, order] = mods_json();
    EXPECT_THAT(enabled, ::testing::ElementsAre("cfg"));
    EXPECT_THAT(order, ::testing::UnorderedElementsAre("cfg", "bare"));
    for (const char* file : {"mod_config/cfg.json.bak", "mod_config/bare.json.bak", "mods.json.bak"}) {
        EXPECT_FALSE(fs::exists(scratch_ / file)) << file;
    }

    // Read back: the Enum's text becomes its index again, the order and enabled set return.
    open(1h);
    EXPECT_EQ(context_->get_mod_config_value(cfg_, "quality"), ConfigValue(std::uint32_t{1}));
    EXPECT_EQ(context_->get_mod_config_value(cfg_, "scale"), ConfigValue(2.5));
    EXPECT_EQ(context_->get_mod_config_value(cfg_, "title"), ConfigValue(std::string("x")));
    EXPECT_TRUE(context_->is_mod_enabled("cfg"));
    EXPECT_FALSE(context_->is_mod_enabled("bare"));
}

TEST_F(ModConfig, AModGoneBeforeTheWriteIsSkipped) {
    open(1h);
    context_->set_mod_config_value(cfg_, "scale", 2.5);
    context_->close_mods();
    context_.reset();
    EXPECT_FALSE(fs::exists(config_ / "cfg.json"));
}

// The save thread at a short quiet period: a burst is written without an end request, and a
// later burst replaces the file, keeping the one before as ".bak".
TEST_F(ModConfig, SaveThreadWritesAfterTheQuietPeriod) {
    open(50ms);
    context_->set_mod_config_value(cfg_, "quality", std::uint32_t{1});
    context_->set_mod_config_value(cfg_, "scale", 2.5);
    context_->set_mod_config_value(cfg_, "title", std::string("x"));
    context_->enable_mod("cfg", false, true);
    EXPECT_TRUE(eventually_holds(config_ / "cfg.json", kCfgFile));
    // "mods.json" goes after the mods' files of the same burst.
    // Read until it reads: written once, so no read can stand in the way of a replace.
    ASSERT_TRUE(eventually([&] { return !plixo_test::read_text(scratch_ / "mods.json").empty(); }));
    EXPECT_THAT(mods_json().first, ::testing::ElementsAre("bare"));

    context_->set_mod_config_value(cfg_, "quality", std::uint32_t{0});
    std::string low = kCfgFile;
    low.replace(low.find("High"), 4, "Low");
    EXPECT_TRUE(eventually_holds(config_ / "cfg.json", low));
    EXPECT_EQ(plixo_test::read_text(config_ / "cfg.json.bak"), kCfgFile);
}

// What reaches the player through the error path while a test runs.
class ErrorCount {
public:
    ErrorCount() : saved_(thalvix::installed_callbacks()) {
        count_.store(0);
        install({&counted});
    }
    ~ErrorCount() { install(saved_.error); }
    int reports() const { return count_.load(); }

private:
    static void counted(const char*) { count_++; }
    void install(const thalvix::ErrorCallbacks& error) {
        thalvix::set_callback_tables(saved_.rsp, saved_.renderer, saved_.audio, saved_.input, {}, saved_.events, error,
                                     saved_.threads);
    }
    static inline std::atomic<int> count_{0};
    const thalvix::InstalledCallbacks saved_;
};

// The order "mods.json" holds, as the program reads it.
std::vector<std::string> saved_order(const fs::path& path) {
    std::unordered_set<std::string> enabled;
    std::vector<std::string> order;
    plixo::mods::read_mods_json(path, enabled, order);
    return order;
}

// Writes that fail stay pending and are tried again after a pause, without another request;
// the player hears of it once.
TEST_F(ModConfig, FailedWritesAreTriedAgainAndLandWithoutAnotherRequest) {
    ErrorCount errors;
    // Folders in the way of the staging files: neither file can be written until they go.
    fs::create_directories(scratch_ / "mods.json.temp" / "in the way");
    fs::create_directories(config_ / "cfg.json.temp" / "in the way");
    open(20ms);
    context_->set_mod_config_value(cfg_, "quality", std::uint32_t{1});
    context_->set_mod_config_value(cfg_, "scale", 2.5);
    context_->set_mod_config_value(cfg_, "title", std::string("x"));
    context_->set_mod_index("", "cfg", 1);
    ASSERT_TRUE(eventually([&] { return errors.reports() > 0; }));
    // Several tries at growing pauses go by.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(fs::exists(scratch_ / "mods.json"));
    EXPECT_FALSE(fs::exists(config_ / "cfg.json"));

    fs::remove_all(scratch_ / "mods.json.temp");
    fs::remove_all(config_ / "cfg.json.temp");
    EXPECT_TRUE(eventually_holds(config_ / "cfg.json", kCfgFile));
    EXPECT_TRUE(eventually([&] {
        return saved_order(scratch_ / "mods.json") == std::vector<std::string>{"bare", "cfg"};
    }));
    context_.reset();
    EXPECT_EQ(errors.reports(), 1);
}

// The last write, at the registry's end, fails: nothing writes the change again, so the player is
// told it is lost (not that it is kept), and why; and the end does not wait for the player to
// close a box: the text is kept for the program's own last word (report_error_at_end).
TEST_F(ModConfig, ALastWriteThatFailsSaysTheChangesAreLostWithoutHoldingTheEnd) {
    fs::create_directories(config_ / "cfg.json.temp" / "in the way");
    open(1h);
    (void)thalvix::take_errors_at_end();
    context_->set_mod_config_value(cfg_, "scale", 2.5);
    expect_told_lost_at_end([&] { context_.reset(); });
    EXPECT_FALSE(fs::exists(config_ / "cfg.json"));
}

// The forced end's flush is the last write too: one that fails says the changes are lost, kept
// for the end's last word, and never that they are written again later.
TEST_F(ModConfig, AForcedEndsFlushThatFailsSaysTheChangesAreLost) {
    fs::create_directories(config_ / "cfg.json.temp" / "in the way");
    open(1h);
    (void)thalvix::take_errors_at_end();
    context_->set_mod_config_value(cfg_, "scale", 2.5);
    expect_told_lost_at_end([&] { context_->flush_config_saves(true); });
    // The change stays pending: once the way is clear, the next flush writes it.
    fs::remove_all(config_ / "cfg.json.temp");
    context_->flush_config_saves();
    EXPECT_TRUE(fs::exists(config_ / "cfg.json"));
}

// A write that fails while the program runs is told in a box that nothing waits for: the save
// thread goes on writing while it is open, and the end neither waits for the player to close it
// nor stays silent when its own last write fails too (the box said the change would be written
// again later, which is no longer true then).
TEST_F(ModConfig, AFailureToldWhileRunningHoldsNeitherTheSaveThreadNorTheEnd) {
    fs::create_directories(config_ / "cfg.json.temp" / "in the way");
    open(20ms);
    (void)thalvix::take_errors_at_end();
    plixo_test::WaitingErrorBox box;
    context_->set_mod_config_value(cfg_, "scale", 2.5);
    ASSERT_TRUE(box.wait_until_open());
    context_->set_mod_index("", "cfg", 1);
    EXPECT_TRUE(eventually([&] {
        return saved_order(scratch_ / "mods.json") == std::vector<std::string>{"bare", "cfg"};
    }));

    ::testing::internal::CaptureStderr();
    context_.reset();
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(box.open(), 1) << "the end waited for the player";
    EXPECT_EQ(box.shown(), 1);
    const std::string told = thalvix::take_errors_at_end();
    EXPECT_EQ(logged, told + "\n");
    EXPECT_THAT(told, ::testing::AllOf(::testing::HasSubstr(platform::path_to_utf8(config_ / "cfg.json")),
                                       ::testing::EndsWith("The changes are lost.")));
    EXPECT_FALSE(fs::exists(config_ / "cfg.json"));
}

// Another program holds "mods.json" while the order is saved (on Windows without delete sharing,
// so the file cannot be replaced until it lets go). A hold shorter than the platform's wait
// costs nothing; a longer one fails the write, which is told once and lands after the holder
// let go, with no further change.
TEST_F(ModConfig, AnOrderSavedWhileAnotherProgramHoldsTheFileLandsOnceItLetsGo) {
    struct Case {
        const char* name;
        platform::HeldFileWait wait;
        int reports_where_holds_block; // on Windows; elsewhere a hold never fails a write
    };
    const Case cases[] = {
        {"let go within the wait", {20s, 5ms, 50ms}, 0},
        {"held beyond the wait", {100ms, 5ms, 20ms}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ErrorCount errors;
        open(20ms);
        context_->set_mod_index("", "cfg", 1);
        ASSERT_TRUE(eventually([&] {
            return saved_order(scratch_ / "mods.json") == std::vector<std::string>{"bare", "cfg"};
        }));
        {
            platform::testing::ScopedHeldFileWait wait(c.wait);
            platform::testing::HeldFile holder(scratch_ / "mods.json");
            ASSERT_TRUE(holder.held());
            context_->set_mod_index("", "cfg", 0);
#ifdef _WIN32
            if (c.reports_where_holds_block > 0) {
                ASSERT_TRUE(eventually([&] { return errors.reports() > 0; }));
            }
#endif
            std::this_thread::sleep_for(300ms);
            holder.release();
            EXPECT_TRUE(eventually([&] {
                return saved_order(scratch_ / "mods.json") == std::vector<std::string>{"cfg", "bare"};
            }));
        }
        context_.reset();
#ifdef _WIN32
        EXPECT_EQ(errors.reports(), c.reports_where_holds_block);
#else
        EXPECT_EQ(errors.reports(), 0);
#endif
        fs::remove(scratch_ / "mods.json");
        fs::remove(scratch_ / "mods.json.bak");
    }
}

} // namespace
