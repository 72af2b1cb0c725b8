// The mini-game booted as the program boots a game: through plixo::start_runtime with the
// application's tables faked, its code translated by the driver from the tables generated
// from its ELF, its boot done by on_game_init, its segment loads followed through the hook
// points. Each scenario runs in a child process, as the runtime runs once per process.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "glue/boot_code.h"
#include "glue/game_hooks.h"
#include "glue/tlb.h"
#include "glue/translation_driver.h"
#include "minigame/minigame_builder.h"
#include "minigame/result_block_renderer.h"
#include "platform/testing/scratch_folder.h"
#include "plixo/config_path.h"
#include "plixo/game_registry.h"
#include "plixo/native_table.h"
#include "plixo/rdram.h"
#include "plixo/rom_image.h"
#include "plixo/runtime.h"
#include "plixo/runtime_services.h"
#include "plixo/stored_rom.h"
#include "test_support/child_checks.h"
#include "test_support/exact_output.h"
#include "test_support/scoped_environment.h"
#include "thalvix/renderer_context.h"
#include "thalvix/ultra_types.h"

namespace glue {
namespace {

using namespace std::chrono_literals;
using minigame::MiniGame;

// Counted from just before start_runtime, so building the mini-game and importing its ROM don't
// use it up.
constexpr auto kScenarioDeadline = 20s;

// One finished load as the hooks reported it. raw_rom keeps the 0x10000000 bit of the address the
// game passed, unlike the builder's rom_offset.
struct SegmentLoad {
    std::uint32_t raw_rom;
    std::uint32_t vram;
    std::uint32_t size;
};

// What the scenario saw, written on runtime threads and read after start_runtime returned.
struct Observed {
    std::array<std::uint32_t, minigame::kResultWords> result{};
    std::atomic<bool> result_seen{false};
    std::vector<SegmentLoad> loads; // game threads only, one at a time
    // ROM address of the load that has begun. The end of a load reports just the RAM address and
    // size, so this value pairs the two halves, which holds as long as loads don't overlap.
    std::uint32_t pending_rom = 0;
};
// Allocated once and never freed, so no destructor runs on it at process exit while a runtime
// thread could still hold a reference.
Observed& observed() {
    static auto* const o = new Observed;
    return *o;
}

void record_results(const minigame::ResultWords& words) {
    observed().result = words;
    // Stored after the words: a thread that reads true here also sees the complete result.
    observed().result_seen.store(true);
}

std::unique_ptr<thalvix::renderer::RendererContext> create_renderer(std::uint8_t* rdram, thalvix::WindowHandle, bool) {
    return std::make_unique<minigame::ResultBlockRenderer>(rdram, &record_results);
}

// Notes the address, then passes the call on to the glue's own handler. Without that forwarding
// the glue would not follow the loads, and the range check in boot_and_check would fail.
void record_load_begin(std::uint32_t rom) {
    observed().pending_rom = rom;
    on_load_begin(rom);
}
void record_segment_loaded(std::uint8_t* rdram, std::uint32_t vram, std::uint32_t size) {
    observed().loads.push_back({observed().pending_rom, vram, size});
    on_segment_loaded(rdram, vram, size);
}

std::chrono::steady_clock::time_point deadline;
bool launched = false;
bool timed_out = false;
// Relies on the runtime calling it repeatedly: the first call launches the game, later ones watch
// the deadline. On success the renderer asks for the exit; this function does so only on a
// timeout, and timed_out keeps it to one request.
void pump(void*) {
    if (!launched) {
        launched = true;
        plixo::launch_game(minigame::kGameId);
    } else if (std::chrono::steady_clock::now() > deadline && !timed_out) {
        timed_out = true;
        std::fprintf(stderr, "scenario timed out\n");
        plixo::request_exit();
    }
}

using Checks = test_support::ChildChecks;

// Built once per process and kept to its end, because the registered tables point into this
// object's row vectors and names. boot_and_check also takes its expected values from this same
// object.
MiniGame& minigame_for_this_process() {
    static auto* const game = new MiniGame(minigame::build_minigame(minigame::built_elf_path()));
    return *game;
}

// Installs what app_main installs for a game, with the mini-game in place of Pellona, and
// runs the runtime until the game's graphics task arrives.
void run_minigame(const std::filesystem::path& data, Checks& checks) {
    const MiniGame& game = minigame_for_this_process();
    plixo::set_config_path(data);
    const std::filesystem::path rom_path = data / "minigame.z64";
    // The stream is a temporary, closed at the end of this statement, so the whole ROM is on disk
    // before import_rom opens it.
    std::ofstream(rom_path, std::ios::binary)
        .write(reinterpret_cast<const char*>(game.rom.data()), static_cast<std::streamsize>(game.rom.size()));

    // Registered before the import, which refers to the game by its id.
    plixo::register_game_entry(minigame::game_entry(game));
    checks.expect(plixo::import_rom(rom_path, minigame::kGameId) == plixo::ImportResult::Success, "the ROM imports");

    register_prepare_game_code(game.tables);
    GameHookHandlers hooks;
    // These are the recording wrappers, not the glue's handlers themselves; they must be in place
    // before the runtime starts or the first loads would go unrecorded.
    hooks.on_load_begin = &record_load_begin;
    hooks.on_segment_loaded = &record_segment_loaded;
    set_game_hook_handlers(hooks);
    plixo::set_tlb_natives(&osMapTLB, &qx_osVirtualToPhysical);

    deadline = std::chrono::steady_clock::now() + kScenarioDeadline;
    thalvix::WindowHandle window = thalvix::WindowHandle::empty();
    const thalvix::renderer::RendererCallbacks renderer{&create_renderer, nullptr};
    const thalvix::GfxCallbacks gfx{nullptr, nullptr, &pump};
    plixo::ModVersion version;
    plixo::ModVersion::parse("1.0.0", version);
    // Blocks until an exit is requested, by the renderer or by pump, so timed_out has its final
    // value on the next line.
    plixo::start_runtime(version, window, {}, renderer, {}, {}, gfx, {}, {}, {});
    checks.expect(!timed_out, "the game submitted its graphics task before the deadline");
}

// Runs as the body of the death test's child. A failed gtest assertion in here would not fail the
// parent's test, so results go through ChildChecks and reach the parent as exit code and output.
[[noreturn]] void boot_and_check(const std::filesystem::path& data) {
    // Set for the rest of this child process, which ends in here.
    test_support::ScopedEnvironment log_loads("QX_LOG_LOADS", "1");
    Checks c;
    run_minigame(data, c);
    const MiniGame& game = minigame_for_this_process();
    const Observed& o = observed();
    // If no task arrived, o.result is still all zeros, and the word mismatches that follow are a
    // consequence of this failure.
    c.expect(o.result_seen.load(), "the result block reached the renderer");

    const std::array<std::uint32_t, minigame::kResultWords> expected = minigame::expected_results(game);
    for (std::size_t i = 0; i < expected.size(); i++) {
        char what[96];
        std::snprintf(what, sizeof(what), "result word %zu is 0x%X (found 0x%X)", i, expected[i], o.result[i]);
        c.expect(o.result[i] == expected[i], what);
    }

    // The game loads by cartridge bus address, where the ROM starts at 0x10000000: offset 0x2000
    // is seen as 0x10002000. Segment 0, the main code, is not among the expected loads.
    const std::uint32_t rom_a = 0x10000000u | game.segments[1].rom_offset;
    const std::uint32_t rom_b = 0x10000000u | game.segments[2].rom_offset;
    const std::uint32_t rom_t = 0x10000000u | game.segments[3].rom_offset;
    const std::uint32_t rom_d = 0x10000000u | game.data_blob_rom;
    const std::vector<std::array<std::uint32_t, 3>> expected_loads = {
        {rom_a, minigame::kOverlayAddress, game.segments[1].size},
        {rom_b, minigame::kOverlayAddress, game.segments[2].size},
        {rom_t, minigame::kTlbLoadAddress, game.segments[3].size},
        {rom_d, minigame::kDataLoadAddress, game.data_blob_size},
    };
    c.expect(o.loads.size() == expected_loads.size(), "four segment loads");
    // Bounded by both lists, so a missing or extra load shows up as the count failure above
    // instead of a read past the end.
    for (std::size_t i = 0; i < o.loads.size() && i < expected_loads.size(); i++) {
        c.expect(o.loads[i].raw_rom == expected_loads[i][0] && o.loads[i].vram == expected_loads[i][1] &&
                     o.loads[i].size == expected_loads[i][2],
                 "load " + std::to_string(i) + " is the expected one");
    }
    // Overlay B replaced overlay A; the TLB segment is registered at its own address too.
    const std::vector<LoadedCodeSegment> expected_ranges = {
        {minigame::kOverlayAddress, game.segments[2].size},
        {minigame::kTlbAddress, game.segments[3].size},
        {minigame::kTlbLoadAddress, game.segments[3].size},
    };
    const std::span<const LoadedCodeSegment> ranges = loaded_code_segments();
    // Vector equality checks the order of the ranges as well as their values. The data blob was
    // loaded too, but holds no code and so has no range here.
    c.expect(std::vector<LoadedCodeSegment>(ranges.begin(), ranges.end()) == expected_ranges,
             "the registered code ranges are overlay B and the TLB segment at both addresses");
    c.expect(game_code_summary().translated_functions == game.function_rows.size() - minigame::kUntranslatedFunctions,
             "every function but the untranslated ones was translated");
    c.finish();
}

// Gives a regex, not plain text, hence the escaped brackets and parentheses. It takes the plain
// ROM offset, without the 0x10000000 that the recorded loads carry: offset 0x2000 appears as
// 0x00002000.
std::string code_segment_line(std::uint32_t rom, std::uint32_t vram, std::uint32_t size) {
    char line[96];
    std::snprintf(line, sizeof(line), "\\[qx\\] code segment rom 0x%08X -> 0x%08X \\(0x%X bytes\\)", rom, vram, size);
    return line;
}

class MiniGameBoot : public ::testing::Test {
protected:
    // In this style the child starts the test program afresh and runs this test again, SetUp
    // included, instead of continuing from a fork of a process that may have threads.
    MiniGameBoot() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    void SetUp() override {
        // The program id and the clock ticks keep runs at the same time from sharing a folder.
        data_ = std::filesystem::temp_directory_path() /
                ("minigame_boot_" + std::to_string(platform::testing::test_program_id()) + "_" +
                 std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        std::filesystem::create_directories(data_);
    }
    void TearDown() override { std::filesystem::remove_all(data_); }
    std::filesystem::path data_;
};

TEST_F(MiniGameBoot, TranslatesBootsLoadsItsSegmentsAndWritesItsResults) {
    // The parent's own build, used just for the numbers in the pattern. The child builds again
    // from the same ELF, so both builds must lay out the segments alike.
    const MiniGame game = minigame::build_minigame(minigame::built_elf_path());
    const std::string translated = std::to_string(game.function_rows.size() - minigame::kUntranslatedFunctions);
    // The driver's line, then the loads in the order the game made them (the data blob only
    // as a data line, since QX_LOG_LOADS is set), among the rest of the output.
    const std::string any = "[\\s\\S]*";
    // The pattern has to cover the whole output, so it begins and ends with `any`, whose [\s\S]
    // also matches newlines, which a dot would not. Joining the lines with `any` allows other
    // output between them but still fixes their order.
    const std::string expected_output =
        any + "\\[qx\\] live plixoiled " + translated + " functions \\([0-9]+ KiB native code\\) in [0-9]+ ms\n" + any +
        code_segment_line(game.segments[1].rom_offset, minigame::kOverlayAddress, game.segments[1].size) + any +
        code_segment_line(game.segments[2].rom_offset, minigame::kOverlayAddress, game.segments[2].size) + any +
        code_segment_line(game.segments[3].rom_offset, minigame::kTlbLoadAddress, game.segments[3].size) + any +
        "\\[qx\\] data segment rom 0x" + any;
    // Passes only if the child exits with code 0 and its error output matches; boot_and_check
    // itself runs only in the child.
    EXPECT_EXIT(boot_and_check(data_), ::testing::ExitedWithCode(0), test_support::matches_whole(expected_output));
}

} // namespace
} // namespace glue
