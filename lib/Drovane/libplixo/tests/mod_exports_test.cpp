/*
 * Checks the functions that mods call from guest code for their options, version, folders, saves
 * and dependencies. The fixture builds what such a call needs: guest memory with a heap, two
 * scanned mods and the registered exports. A test puts texts into guest memory, goes through
 * call(), which fills the argument registers and finds the export by name, and then reads the
 * result from r2 or f0. Returned texts live in the guest heap and are read back from there.
 * Registry, save location and data folder belong to the process, so the order of the setup steps
 * matters.
 */
#include "plixo/mod_exports.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>

#include "mod_test_packages.h"
#include "platform/virtual_memory.h"
#include "plixo/config_path.h"
#include "plixo/export_registry.h"
#include "plixo/game_registry.h"
#include "plixo/guest_heap.h"
#include "plixo/guest_heap_allocator.h"
#include "plixo/rdram.h"
#include "plixo/runtime_services.h"
#include "plixo/save.h"

namespace {
// Names that other tests of this program also define.
namespace mod_exports {

using namespace plixo::mods;
namespace fs = std::filesystem;

constexpr const char* kGame = "exports.game";
constexpr std::uint32_t kHeapStart = 0x80400000;
// Lies below the heap start, so arguments placed here cannot overwrite heap blocks. The long text
// that one test writes at 0x80200000 also ends before the heap.
constexpr std::uint32_t kScratchText = 0x80100000; // where tests place guest arguments

// Begins with a comma because it is spliced into a manifest after other fields. An Enum value is
// handed out as its position in the options, so C is 2.
const std::string kExportsSchema = R"(, "config_schema": {"options": [
    {"id": "count", "name": "Count", "type": "Number", "default": 0},
    {"id": "mode", "name": "Mode", "type": "Enum", "options": ["A", "B", "C"], "default": "A"},
    {"id": "label", "name": "Label", "type": "String", "default": ""}]})";

// Mods in the process registry under a scratch data folder ("exp_a" with options and a
// dependency, "exp_b" without), guest memory with the guest heap, and the exports as the
// runtime registers them.
class ModExports : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        reservation_ = platform::RdramReservation::create();
        ASSERT_TRUE(reservation_.valid());
        rdram_ = reservation_.rdram();
        setup_heap(kHeapStart);
        plixo_context_init(&ctx_);

        plixo::GameEntry game;
        game.game_id = kGame;
        plixo::register_game_entry(game);
        // The data folder has to be set before the mod folders are prepared, and the mods have to
        // lie there before the scan.
        plixo::set_config_path(data_);
        plixo::prepare_mod_folders();
        const fs::path mods = plixo::get_mods_folder();
        // "exp_dep" is declared but no such folder is written, so this dependency stays missing;
        // "exp_b" is written below.
        plixo_test::write_mod_folder(
            mods, "exp_a",
            {{"mod.json", plixo_test::mod_json("exp_a", kExportsSchema + R"(, "dependencies": ["exp_dep:2.0.0"],
                                                            "optional_dependencies": ["exp_b"])",
                                               kGame)}});
        plixo_test::write_mod_folder(mods, "exp_b", {{"mod.json", plixo_test::mod_json("exp_b", "", kGame)}});
        ::testing::internal::CaptureStdout();
        rescan_mod_folder();
        const std::string scan = ::testing::internal::GetCapturedStdout();
        // Without "mods.json" the mod order is the scan order, so positions are rows.
        a_ = get_mod_order_index_by_id("exp_a");
        b_ = get_mod_order_index_by_id("exp_b");
        // Stops early, with the scan's output as explanation, if the mod was not found; every
        // later call depends on these rows.
        ASSERT_EQ(get_mod_id(a_), "exp_a") << scan;
        ASSERT_EQ(get_mod_id(b_), "exp_b");
        register_config_exports();
    }
    // The values a test set are written by the registry's save thread after its quiet period;
    // written now, while the scratch folder still exists, since a write that fails once the
    // folder is gone would stay pending and report its failure into whichever test runs then.
    void TearDown() override { flush_config_saves(); }

    // Can be called again within a test to start with an empty heap; the output of the setup is
    // captured.
    void setup_heap(std::uint32_t start) {
        ::testing::internal::CaptureStdout();
        plixo::setup_guest_heap(rdram_, start);
        ::testing::internal::GetCapturedStdout();
    }
    // Describes the heap at kHeapStart, reaching to the end of guest memory. It does not apply to
    // a heap that a test sets up at another address.
    plixo::HeapDiagnostics heap() const {
        const std::uint32_t offset = plixo::rdram_offset(kHeapStart);
        return plixo::heap_diagnostics(plixo::heap_attach(rdram_ + offset, platform::kRdramWindowSize - offset));
    }

    // Places a zero-terminated text in guest memory and returns its address.
    std::uint32_t guest_text(const std::string& text, std::uint32_t address = kScratchText) {
        // The copy leaves out the terminator, which is written separately. Two texts at the
        // default address overwrite each other, so one has to be used before the next is placed.
        plixo::copy_to_rdram(rdram_, address, reinterpret_cast<const std::uint8_t*>(text.data()),
                             static_cast<std::uint32_t>(text.size()));
        plixo::mem_u8(rdram_, address + text.size()) = 0;
        return address;
    }
    std::string read_guest_text(std::uint64_t address) const {
        std::string text;
        // Stops at the first zero byte, so the address must point to a terminated text.
        for (std::uint64_t at = address; plixo::mem_u8(rdram_, at) != 0; ++at) {
            text.push_back(static_cast<char>(plixo::mem_u8(rdram_, at)));
        }
        return text;
    }

    // Calls an export the way guest code would. Arguments are sign-extended as in 64-bit MIPS
    // registers, so 0x80100000 becomes 0xFFFFFFFF80100000. The mod row reaches only caller-aware
    // exports. The name must be registered, since the plain lookup is called without a check.
    void call(const char* name, std::uint64_t mod, std::uint64_t a0 = 0, std::uint64_t a1 = 0, std::uint64_t a2 = 0) {
        ctx_.r4 = plixo::sign_extend_32(static_cast<std::uint32_t>(a0));
        ctx_.r5 = plixo::sign_extend_32(static_cast<std::uint32_t>(a1));
        ctx_.r6 = plixo::sign_extend_32(static_cast<std::uint32_t>(a2));
        // Both result registers get values that no test expects, so an export that sets no result
        // cannot pass by leftovers of the call before.
        ctx_.r2 = 0xBADBADBADull;
        ctx_.f0.u64 = 0xFFFFFFFFFFFFFFFFull;
        if (auto* caller_aware = plixo::overlays::find_caller_aware_export(name)) {
            caller_aware(rdram_, &ctx_, mod);
        } else {
            plixo::overlays::find_export(name)(rdram_, &ctx_);
        }
    }

    plixo_test::ScratchFolder scratch_;
    fs::path data_ = scratch_ / "data";
    platform::RdramReservation reservation_;
    std::uint8_t* rdram_ = nullptr;
    plixo_context ctx_{};
    std::uint64_t a_ = kNoIndex;
    std::uint64_t b_ = kNoIndex;
};

// Exports whose answer depends on the calling mod are found only by the caller-aware lookup, the
// others only by the plain one. call() relies on this split to choose the signature.
TEST_F(ModExports, AreRegisteredPlainOrCallerAwareByName) {
    for (const char* name :
         {"plixo_get_config_u32", "plixo_get_config_double", "plixo_get_config_string", "plixo_get_mod_version",
          "plixo_change_save_file", "plixo_get_mod_file_path", "plixo_is_dependency_met"}) {
        EXPECT_NE(plixo::overlays::find_caller_aware_export(name), nullptr) << name;
        EXPECT_EQ(plixo::overlays::find_export(name), nullptr) << name;
    }
    for (const char* name : {"plixo_free_config_string", "plixo_get_save_file_path", "plixo_get_mod_folder_path"}) {
        EXPECT_NE(plixo::overlays::find_export(name), nullptr) << name;
        EXPECT_EQ(plixo::overlays::find_caller_aware_export(name), nullptr) << name;
    }
}

TEST_F(ModExports, ConfigurationValuesConvertToTheKindAsked) {
    struct Case {
        const char* option;
        ConfigValue value;
        // The whole 64-bit register is compared, so a negative result must also have its upper
        // half set.
        std::uint64_t as_u32;
        double as_double;
        const char* as_string; // null: no string
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // As an integer, a number loses its fraction towards zero: 2.9 gives 2 and -1.5 gives -1,
    // which is all ones once sign-extended. Values beyond 32 bits stop at the nearest limit, so
    // 3e10 gives 0x7FFFFFFF, and NaN gives 0. A text read as a number gives 0, and a number read
    // as a text gives a null address.
    const Case cases[] = {
        {"count", 2.9, 2, 2.9, nullptr},
        {"count", -1.5, 0xFFFFFFFFFFFFFFFFull, -1.5, nullptr},
        {"count", 3e10, 0x7FFFFFFF, 3e10, nullptr},
        {"count", -3e10, 0xFFFFFFFF80000000ull, -3e10, nullptr},
        {"count", nan, 0, nan, nullptr},
        {"mode", std::uint32_t{2}, 2, 2.0, nullptr},
        {"label", std::string("abc"), 0, 0.0, "abc"},
        {"label", std::string(""), 0, 0.0, ""},
        {"missing", std::monostate{}, 0, 0.0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        set_mod_config_value(a_, c.option, c.value);
        const std::uint32_t option = guest_text(c.option);
        call("plixo_get_config_u32", a_, option);
        EXPECT_EQ(ctx_.r2, c.as_u32);
        call("plixo_get_config_double", a_, option);
        // NaN is unequal even to itself, so it needs a check of its own.
        if (std::isnan(c.as_double)) {
            EXPECT_TRUE(std::isnan(ctx_.f0.d));
        } else {
            EXPECT_EQ(ctx_.f0.d, c.as_double);
            // A plain comparison treats -0.0 and 0.0 as equal. Looking at the bits makes sure a
            // missing or unsuitable value gives positive zero.
            EXPECT_EQ(ctx_.f0.u64 == 0, c.as_double == 0.0 && !std::signbit(c.as_double));
        }
        call("plixo_get_config_string", a_, option);
        if (c.as_string == nullptr) {
            EXPECT_EQ(ctx_.r2, 0u);
        } else {
            ASSERT_NE(ctx_.r2, 0u);
            EXPECT_EQ(ctx_.r2 >> 32, 0xFFFFFFFFu); // a KSEG0 address, sign-extended
            EXPECT_EQ(read_guest_text(ctx_.r2), c.as_string);
            call("plixo_free_config_string", 0, ctx_.r2);
        }
    }
    // The other mod has no such options.
    call("plixo_get_config_u32", b_, guest_text("count"));
    EXPECT_EQ(ctx_.r2, 0u);
}

// The block holds the length plus one byte for the terminator, rounded up to 16. Length 15 needs
// 16 bytes and just fits; length 16 needs 17 and therefore takes 32; length 40 needs 41 and takes
// 48.
TEST_F(ModExports, ReturnedTextsTakeBlocksRoundedToSixteenWithRoomForTheTerminator) {
    struct Case {
        std::size_t length;
        std::uint32_t block;
    };
    for (const Case& c : {Case{0, 16}, Case{3, 16}, Case{15, 16}, Case{16, 32}, Case{40, 48}}) {
        // A fresh heap for each case, since the peak would otherwise still show a larger request
        // from before.
        setup_heap(kHeapStart);
        set_mod_config_value(a_, "label", std::string(c.length, 'q'));
        call("plixo_get_config_string", a_, guest_text("label"));
        ASSERT_NE(ctx_.r2, 0u) << c.length;
        EXPECT_EQ(heap().peak_request, c.block) << c.length;
        EXPECT_EQ(read_guest_text(ctx_.r2), std::string(c.length, 'q'));
        // The block is the heap's own: freeing it releases everything it took.
        call("plixo_free_config_string", 0, ctx_.r2);
        EXPECT_EQ(heap().allocated, 0u) << c.length;
    }
    call("plixo_free_config_string", 0, 0); // nothing to free

    // A heap with no room left gives no text.
    setup_heap(0x80000000u + static_cast<std::uint32_t>(platform::kRdramWindowSize) - 256);
    // The text needs 301 bytes, rounded up to 304, while the heap starts only 256 bytes before the
    // end of guest memory. The export reports this with a null address.
    set_mod_config_value(a_, "label", std::string(300, 'q'));
    call("plixo_get_config_string", a_, guest_text("label"));
    EXPECT_EQ(ctx_.r2, 0u);
}

TEST_F(ModExports, VersionWordsPathsAndDependencies) {
    // The three version parts go to three separate addresses. The last one is not next to the
    // others, so writing three words in a row from the first address would be noticed.
    call("plixo_get_mod_version", a_, 0x80100000, 0x80100004, 0x80100010);
    EXPECT_EQ(plixo::mem_u32(rdram_, 0x80100000), 1u);
    EXPECT_EQ(plixo::mem_u32(rdram_, 0x80100004), 2u);
    EXPECT_EQ(plixo::mem_u32(rdram_, 0x80100010), 3u);

    call("plixo_get_mod_folder_path", 0);
    EXPECT_EQ(read_guest_text(ctx_.r2), (data_ / "mods").string());
    call("plixo_get_mod_file_path", a_);
    EXPECT_EQ(read_guest_text(ctx_.r2), (data_ / "mods" / "exp_a").string());

    struct Case {
        const char* id;
        DependencyStatus status;
    };
    // "exp_dep" was never found. "exp_b" was found by the scan, but no mod is loaded for a game
    // here, so it counts as not loaded too. A mod is not its own dependency, hence NotDeclared for
    // "exp_a".
    for (const Case& c : {Case{"exp_dep", DependencyStatus::NotLoaded}, Case{"exp_b", DependencyStatus::NotLoaded},
                          Case{"exp_a", DependencyStatus::NotDeclared}, Case{"", DependencyStatus::NotDeclared}}) {
        call("plixo_is_dependency_met", a_, guest_text(c.id));
        EXPECT_EQ(ctx_.r2, static_cast<std::uint64_t>(c.status)) << c.id;
    }
}

// Paths handed to mods are absolute even when the data folder was given relative, and texts
// pass through as UTF-8.
TEST_F(ModExports, PathsAreAbsoluteUtf8) {
    const fs::path previous = fs::current_path();
    // Makes the relative folder "rel" resolve inside the scratch folder.
    fs::current_path(scratch_.path());
    plixo::set_config_path("rel");
    plixo::prepare_mod_folders();
    // The folder name holds a two-byte UTF-8 character while the id is plain "pate", so the
    // returned path must come from the folder and not from the id.
    plixo_test::write_mod_folder(plixo::get_mods_folder(), "p\xC3\xA2te",
                                 {{"mod.json", plixo_test::mod_json("pate", "", kGame)}});
    ::testing::internal::CaptureStdout();
    rescan_mod_folder();
    ::testing::internal::GetCapturedStdout();
    call("plixo_get_mod_folder_path", 0);
    const std::string folder = read_guest_text(ctx_.r2);
    call("plixo_get_mod_file_path", get_mod_order_index_by_id("pate"));
    const std::string file = read_guest_text(ctx_.r2);
    // The working directory and the data folder are shared by the process, so they are put back
    // before the checks. The texts were already copied out of guest memory.
    fs::current_path(previous);
    plixo::set_config_path(data_);
    plixo::prepare_mod_folders();

    EXPECT_EQ(folder, (scratch_ / "rel" / "mods").string());
    EXPECT_EQ(file, (scratch_ / "rel" / "mods" / "p\xC3\xA2te").string());
}

// Both mods ask for the same name "slot", and the mod id in the path keeps their files apart. The
// second request also replaces the first as the current save file.
TEST_F(ModExports, EachModSavesInAFolderOfItsOwn) {
    call("plixo_change_save_file", a_, guest_text("slot"));
    call("plixo_get_save_file_path", 0);
    EXPECT_EQ(read_guest_text(ctx_.r2), (data_ / "saves" / "exp_a" / "slot.bin").string());
    call("plixo_change_save_file", b_, guest_text("slot"));
    EXPECT_EQ(plixo::save_file_path(), data_ / "saves" / "exp_b" / "slot.bin");
}

// Arguments that do not lie in guest memory end the program, naming the export and the mod.
TEST_F(ModExports, BadGuestArgumentsEndTheProgram) {
    // One past the last byte of guest memory. The expected messages show it as 0xA0000000, and the
    // address eight bytes earlier as 0x9FFFFFF8.
    const auto window_end = 0x80000000u + static_cast<std::uint32_t>(platform::kRdramWindowSize);
    // A text running into the end of guest memory, and one longer than 1 MiB.
    for (std::uint32_t at = window_end - 8; at < window_end; ++at) {
        // Leaves no zero byte in the last eight bytes, so a search for the terminator that starts
        // there must stop at the edge of the window.
        plixo::mem_u8(rdram_, at) = 'x';
    }
    // Fills more than 1 MiB without a terminator. This text lies well inside guest memory, so only
    // the length limit can stop it.
    std::memset(rdram_ + plixo::rdram_offset(0x80200000), 'y', (1u << 20) + 8);
    struct Case {
        const char* name;
        std::uint64_t mod;
        std::uint64_t a0, a1, a2;
        const char* message;
    };
    // The word addresses fail for two reasons: 0x80100002 is not a multiple of four, and
    // window_end lies just outside. In both cases the other addresses are good, so the message has
    // to name the bad one.
    const Case cases[] = {
        {"plixo_get_config_u32", a_, window_end - 8, 0, 0,
         "Fatal error in mod - Mod \"exp_a\" passed plixo_get_config_u32 a text at 0x9FFFFFF8 that does not end "
         "within guest memory"},
        {"plixo_get_config_string", a_, 0x80200000, 0, 0, "plixo_get_config_string a text at 0x80200000"},
        // Below KSEG0; a row that names no mod is named by its number.
        {"plixo_is_dependency_met", 7, 0x00001000, 0, 0, "Mod 7 passed plixo_is_dependency_met a text at 0x00001000"},
        {"plixo_get_mod_version", a_, 0x80100000, 0x80100002, 0x80100008,
         "Mod \"exp_a\" passed plixo_get_mod_version the word address 0x80100002, which is not an aligned address "
         "in guest memory"},
        {"plixo_get_mod_version", a_, 0x80100000, 0x80100004, window_end, "the word address 0xA0000000, which is not"},
    };
    for (const Case& c : cases) {
        // Each call ends a child process, so the loop goes on to the next case. Only part of the
        // message is compared for most cases, as the first one already covers its beginning.
        EXPECT_DEATH(call(c.name, c.mod, c.a0, c.a1, c.a2), ::testing::HasSubstr(c.message)) << c.name;
    }
    // The last word of guest memory is a good address.
    call("plixo_get_mod_version", a_, window_end - 4, window_end - 4, window_end - 4);
    // All three parts were written to the same word, and the last part, 3, is what remains.
    EXPECT_EQ(plixo::mem_u32(rdram_, window_end - 4), 3u);
}

} // namespace mod_exports
} // namespace
