/*
 * Tests the registry that turns load addresses into host functions for code sections, overlays and
 * patches. A launch registers the section tables, then init_overlays orders them by rom address
 * and resets what is loaded, then map_sections loads the sections that lie wholly inside a copied
 * rom range. After that, function lookups and the per-section address array follow later loads and
 * unloads. A synthetic game supplies four small sections, and run_at turns a lookup into a stub
 * number, or -1 when nothing is there. Later tests cover patches, bad input that must end the
 * program, and the process-wide registry.
 */
#include "plixo/overlays.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "overlays_test_support.h"
#include "plixo/rdram.h"

namespace {

using namespace plixo::overlays;
using overlays_test::exactly;
using overlays_test::run_at;
using overlays_test::stub;

// The boot range is rom 0x1000 to 0x101000, which takes in A and B but not the overlays at
// 0x1000000 and up.
constexpr std::uint32_t kBootRom = 0x1000;
constexpr std::uint32_t kBootSize = 0x100000;
constexpr std::uint32_t kEntry = 0x80100000;
// More index slots than the four sections use; the spare ones must read 0.
constexpr std::size_t kTotal = 46;

// Four sections of a code image: two inside the boot range, two overlays far above it.
// They are registered out of rom order; after init_overlays the rows are A, B, C, D.
struct SyntheticGame {
    // Each record gives the function, its offset in the section and its size: stub<2> starts at
    // 0x40 and runs 0xC0 bytes to A's end at 0x100.
    std::array<SectionFunctionRecord, 2> a_funcs{{{stub<1>, 0x00, 0x40}, {stub<2>, 0x40, 0xC0}}};
    std::array<SectionFunctionRecord, 2> b_funcs{{{stub<3>, 0x00, 0x80}, {stub<4>, 0x80, 0x180}}};
    std::array<SectionFunctionRecord, 2> c_funcs{{{stub<5>, 0x00, 0x20}, {stub<6>, 0x20, 0x60}}};
    std::array<SectionFunctionRecord, 1> d_funcs{{{stub<7>, 0x00, 0x100}}};
    std::array<SectionRelocRecord, 2> c_relocs{{{0x04, 0x10, 3, kRelocMipsHi16}, {0x08, 0x10, 3, kRelocMipsLo16}}};
    // The columns are rom address, link address, size, functions and their count, relocations and
    // their count, and the section's index in the address array. Once sorted by rom address, row
    // and index are equal. C ends at rom 0x1000080 and D starts at 0x1000100, which leaves a gap
    // of 0x80 that the range tests use.
    std::array<SectionRecord, 4> sections{{
        {0x1000000, 0x80800000, 0x80, c_funcs.data(), c_funcs.size(), c_relocs.data(), c_relocs.size(), 2},
        {0x1000, 0x80000400, 0x100, a_funcs.data(), a_funcs.size(), nullptr, 0, 0},
        {0x1000100, 0x80900000, 0x100, d_funcs.data(), d_funcs.size(), nullptr, 0, 3},
        {0x1100, 0x80000500, 0x200, b_funcs.data(), b_funcs.size(), nullptr, 0, 1},
    }};
    // Overlay 0 is C; overlay 1 is the "no section" entry the application registers.
    std::array<std::uint32_t, 2> overlay_rows{2, 0xFFFFFFFF};

    static constexpr std::uint16_t kRowA = 0, kRowB = 1, kRowC = 2, kRowD = 3;

    // What the translation driver and the boot set-up do, in their order.
    void boot(SectionRegistry& registry) {
        // This first registration has no sections, only the number of slots, so the address array
        // exists before the sections are known; the second supplies them with the same total.
        registry.register_section_tables({nullptr, 0, kTotal}, {overlay_rows.data(), overlay_rows.size()});
        registry.register_section_tables({sections.data(), sections.size(), kTotal},
                                         {overlay_rows.data(), overlay_rows.size()});
        // Has to follow the registrations and precede the mapping: it puts the rows in rom order
        // and drops what is loaded, so sections mapped earlier would be lost.
        registry.init_overlays();
        registry.map_sections(kBootRom, kEntry, kBootSize);
    }
};

class Sections : public overlays_test::DeathTest {
protected:
    // Declared before registry so that it is destroyed after it; the registry keeps pointers into
    // its tables.
    SyntheticGame game;
    SectionRegistry registry;
};

TEST_F(Sections, BootMapsTheSectionsInsideTheBootRangeRelativeToTheEntry) {
    game.boot(registry);

    EXPECT_EQ(run_at(registry, kEntry), 1);
    EXPECT_EQ(run_at(registry, kEntry + 0x40), 2);
    // B starts at rom 0x1100, 0x100 past the start of the range, so its functions land at kEntry +
    // 0x100 and, 0x80 further on, kEntry + 0x180.
    EXPECT_EQ(run_at(registry, kEntry + 0x100), 3);
    EXPECT_EQ(run_at(registry, kEntry + 0x180), 4);
    // Link addresses are not load addresses, and the overlays outside the range stay out.
    EXPECT_EQ(run_at(registry, 0x80000400), -1);
    EXPECT_EQ(run_at(registry, 0x80800000), -1);
    EXPECT_EQ(run_at(registry, 0x80900000), -1);

    ASSERT_EQ(registry.loaded_sections().size(), 2u);
    EXPECT_EQ(registry.loaded_sections()[0].row, SyntheticGame::kRowA);
    EXPECT_EQ(registry.loaded_sections()[1].row, SyntheticGame::kRowB);
    const std::int32_t* addresses = registry.section_addresses();
    ASSERT_EQ(registry.total_sections(), kTotal);
    EXPECT_EQ(static_cast<std::uint32_t>(addresses[0]), kEntry);
    EXPECT_EQ(static_cast<std::uint32_t>(addresses[1]), kEntry + 0x100);
    // Sections that are not loaded read their link addresses; unused indices read 0.
    EXPECT_EQ(static_cast<std::uint32_t>(addresses[2]), 0x80800000u);
    EXPECT_EQ(static_cast<std::uint32_t>(addresses[3]), 0x80900000u);
    EXPECT_EQ(addresses[4], 0);
}

TEST_F(Sections, OnlySectionsWhollyInsideTheRangeAreMapped) {
    struct Case {
        const char* what;
        std::uint32_t rom, size;
        std::vector<std::uint64_t> rows;
    };
    // The range is half open and must hold a section from first byte to last. In the last case
    // 0x1000001 plus 0x1FF ends at 0x1000200, just where D ends, while C is missed by its first
    // byte.
    const Case cases[] = {
        {"strictly inside one section", 0x1000010, 0x20, {}},
        {"one section exactly", 0x1000000, 0x80, {SyntheticGame::kRowC}},
        {"one whole section and half of the next", 0x1000000, 0x180, {SyntheticGame::kRowC}},
        {"both overlays with the gap between them", 0x1000000, 0x200, {SyntheticGame::kRowC, SyntheticGame::kRowD}},
        {"empty", 0x1000000, 0, {}},
        {"starting one byte into a section", 0x1000001, 0x1FF, {SyntheticGame::kRowD}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Booting again resets the registry through init_overlays, so loads of the previous case
        // do not pile up and the rows after boot_loads belong to this case.
        game.boot(registry);
        const std::size_t boot_loads = registry.loaded_sections().size();
        registry.map_sections(c.rom, 0x80400000, c.size);
        std::vector<std::uint64_t> rows;
        for (std::size_t i = boot_loads; i < registry.loaded_sections().size(); i++) {
            rows.push_back(registry.loaded_sections()[i].row);
        }
        EXPECT_EQ(rows, c.rows);
    }
    // Each section lands at its place inside the copied range (D, from the last case).
    EXPECT_EQ(run_at(registry, 0x80400000 + 0xFF), 7);
}

TEST_F(Sections, UnloadsThatOnlyTouchASectionKeepIt) {
    game.boot(registry);
    registry.map_sections(0x1000000, 0x80A00000, 0x80); // C at 0x80A00000..0x80A00080

    registry.unmap_sections(0x80A00000 - 0x100, 0x100); // ends where C begins
    registry.unmap_sections(0x80A00080, 0x40);          // begins where C ends
    EXPECT_EQ(run_at(registry, 0x80A00020), 6);
    EXPECT_EQ(static_cast<std::uint32_t>(registry.section_addresses()[2]), 0x80A00000u);

    // Covers C exactly, so it is removed, and its slot in the address array falls back to the link
    // address.
    registry.unmap_sections(0x80A00000, 0x80);
    EXPECT_EQ(run_at(registry, 0x80A00000), -1);
    EXPECT_EQ(run_at(registry, 0x80A00020), -1);
    EXPECT_EQ(static_cast<std::uint32_t>(registry.section_addresses()[2]), 0x80800000u);
    // The boot sections are untouched.
    EXPECT_EQ(registry.loaded_sections().size(), 2u);
    EXPECT_EQ(run_at(registry, kEntry), 1);
}

TEST_F(Sections, UnloadingBothBootSectionsAtOnceRemovesEveryEntry) {
    game.boot(registry);
    // 0x300 bytes are A's 0x100 plus B's 0x200, so one call has to remove two neighbouring rows.
    registry.unmap_sections(kEntry, 0x300);
    EXPECT_TRUE(registry.loaded_sections().empty());
    EXPECT_EQ(run_at(registry, kEntry + 0x180), -1);
    EXPECT_EQ(static_cast<std::uint32_t>(registry.section_addresses()[1]), 0x80000500u);
}

TEST_F(Sections, AnUnloadCoveringHalfASectionReportsAndExits) {
    game.boot(registry);
    // The range starts 0x80 bytes into A, which is loaded at 0x80100000 to 0x80100100. The call
    // runs in a child process, so the exit does not reach this test's registry.
    EXPECT_EXIT(registry.unmap_sections(kEntry + 0x80, 0x200), ::testing::ExitedWithCode(1),
                exactly("Cannot partially unload section\n"
                        "  rom: 0x00001000 size: 0x00000100 loaded_addr: 0x80100000\n"
                        "  unloaded_ram: 0x80100080 unloaded_size : 0x00000200\n"));
}

TEST_F(Sections, LoadingASectionTwiceKeepsBothAddressSets) {
    game.boot(registry);
    registry.load_section(SyntheticGame::kRowC, 0x80A00000);
    // The second load does not replace the first: function entries exist at both addresses, while
    // the single address slot of index 2 holds the latest one. The count is two boot sections plus
    // two copies of C.
    const std::int32_t* addresses = registry.load_section(SyntheticGame::kRowC, 0x80B00000);

    EXPECT_EQ(addresses, registry.section_addresses());
    EXPECT_EQ(run_at(registry, 0x80A00020), 6);
    EXPECT_EQ(run_at(registry, 0x80B00020), 6);
    EXPECT_EQ(registry.loaded_sections().size(), 4u);
    EXPECT_EQ(static_cast<std::uint32_t>(addresses[2]), 0x80B00000u);
}

TEST_F(Sections, ASecondLaunchStartsClean) {
    game.boot(registry);
    registry.load_section(SyntheticGame::kRowC, 0x80A00000);
    // Binds an address with no section behind it; init_overlays must drop this entry as well.
    registry.bind_function_vram(0x81000000, stub<9>);

    registry.init_overlays();
    EXPECT_TRUE(registry.loaded_sections().empty());
    EXPECT_EQ(run_at(registry, kEntry), -1);
    EXPECT_EQ(run_at(registry, 0x80A00000), -1);
    EXPECT_EQ(run_at(registry, 0x81000000), -1);
    EXPECT_EQ(static_cast<std::uint32_t>(registry.section_addresses()[2]), 0x80800000u);

    // The next launch registers a smaller table: nothing of the old one answers any more,
    // and an unload of the range the old boot sections occupied finds nothing to do.
    std::array<SectionRecord, 1> next{game.sections[3]};
    // init_overlays has sorted game.sections in place, so element 3, copied into next, is D by now
    // and not B, which stood there at the start.
    registry.register_section_tables({next.data(), next.size(), kTotal}, {});
    registry.init_overlays();
    registry.unmap_sections(kEntry, 0x300);
    EXPECT_EQ(registry.get_vrom_section_map().size(), 1u);
    EXPECT_EQ(registry.get_vrom_section_map().count(0x1000000), 0u);
    EXPECT_EQ(registry.get_function_by_section_vrom(0x1000000, 0x80800000), nullptr);
    EXPECT_EQ(registry.get_function_by_section_vrom(0x1000100, 0x80900000), stub<7>);
}

TEST_F(Sections, AnOverlayLoadsAtTheRequestedAddress) {
    game.boot(registry);
    // Overlay 0 is looked up in overlay_rows and gives row 2, C. In contrast to load_section, a
    // second load_overlay first removes the earlier copy.
    registry.load_overlay(0, 0x80A00000);
    EXPECT_EQ(run_at(registry, 0x80A00020), 6);

    // Loaded elsewhere: the old copy goes, the new one sits exactly where it was asked for.
    registry.load_overlay(0, 0x80B00000);
    EXPECT_EQ(run_at(registry, 0x80A00020), -1);
    EXPECT_EQ(run_at(registry, 0x80B00020), 6);
    EXPECT_EQ(static_cast<std::uint32_t>(registry.section_addresses()[2]), 0x80B00000u);

    registry.unload_overlay(0);
    EXPECT_EQ(run_at(registry, 0x80B00020), -1);
    EXPECT_EQ(static_cast<std::uint32_t>(registry.section_addresses()[2]), 0x80800000u);
    registry.unload_overlay(0); // nothing loaded: nothing happens
    EXPECT_EQ(registry.loaded_sections().size(), 2u);
}

TEST_F(Sections, SectionQueriesAnswerByRowAndOffset) {
    game.boot(registry);
    SectionFunctionRecord found{};
    EXPECT_TRUE(registry.find_section_function(SyntheticGame::kRowB, 0x80, found));
    EXPECT_EQ(found.func, stub<4>);
    EXPECT_EQ(found.size, 0x180u);
    EXPECT_FALSE(registry.find_section_function(SyntheticGame::kRowB, 0x84, found));  // not a function start
    EXPECT_FALSE(registry.find_section_function(SyntheticGame::kRowA, 0x100, found)); // past the section
    EXPECT_FALSE(registry.find_section_function(4, 0, found));                        // no such row

    EXPECT_EQ(registry.get_section_function(SyntheticGame::kRowC, 0x20), stub<6>);
    EXPECT_EQ(registry.get_section_function(SyntheticGame::kRowC, 0x24), nullptr);
    // The address given is a link address: 0x80800020 lies 0x20 past C's 0x80800000, where stub<6>
    // starts. The rom address must be a section's start.
    EXPECT_EQ(registry.get_function_by_section_vrom(0x1000000, 0x80800020), stub<6>);
    EXPECT_EQ(registry.get_function_by_section_vrom(0x1000001, 0x80800020), nullptr);
    EXPECT_EQ(registry.get_section_ram(SyntheticGame::kRowD), static_cast<std::int32_t>(0x80900000u));

    const auto relocs = registry.get_section_relocs(SyntheticGame::kRowC);
    ASSERT_EQ(relocs.size(), 2u);
    EXPECT_EQ(relocs[1].type, kRelocMipsLo16);
    EXPECT_TRUE(registry.get_section_relocs(SyntheticGame::kRowA).empty());
    // An unknown row gives an empty result here, whereas get_section_ram and load_section end the
    // program for one.
    EXPECT_EQ(registry.get_section_relocs(9).data(), nullptr);

    const SectionVromMap& by_vrom = registry.get_vrom_section_map();
    EXPECT_EQ(by_vrom.size(), 4u);
    EXPECT_EQ(by_vrom.at(0x1100), SyntheticGame::kRowB);
}

TEST_F(Sections, ManualPatchSymbolsAnswerOnTheirOwnRow) {
    game.boot(registry);
    EXPECT_EQ(registry.get_section_function(kManualPatchSymbolRow, 0x8F000100), nullptr);
    // The list has no count and ends at the entry with address 0 and a null function.
    // kManualPatchSymbolRow takes full addresses where ordinary rows take offsets.
    const ManualPatchSymbol symbols[] = {{0x8F000100, stub<8>}, {0x8F000200, stub<9>}, {0, nullptr}};
    registry.register_manual_patch_symbols(symbols);
    EXPECT_EQ(registry.get_section_function(kManualPatchSymbolRow, 0x8F000100), stub<8>);
    EXPECT_EQ(registry.get_section_function(kManualPatchSymbolRow, 0x8F000104), nullptr);
    // Only that row, and only the patch area's addresses.
    EXPECT_EQ(registry.get_section_function(SyntheticGame::kRowA, 0x8F000100), nullptr);
    EXPECT_EQ(registry.get_section_function(kManualPatchSymbolRow, 0x80000100), nullptr);

    // 0x8F000200 is taken from the first registration, so the second must fail although its
    // function differs. The expected text includes the position of the exit call in the overlays
    // source and has to be adjusted when that call moves.
    const ManualPatchSymbol again[] = {{0x8F000300, stub<7>}, {0x8F000200, stub<8>}, {0, nullptr}};
    EXPECT_EXIT(registry.register_manual_patch_symbols(again), ::testing::ExitedWithCode(1),
                exactly("Duplicate manual patch symbol address (syms.ld)!\n"
                        "Exiting with exit status '1'. Function plixo::overlays::register_manual_patch_symbols, "
                        "at file lib/Drovane/libplixo/src/overlays:333\n"));
}

TEST_F(Sections, WithoutPatchesThePatchQueriesAnswerEmpty) {
    game.boot(registry);
    EXPECT_EQ(registry.get_patch_section_ram(0), -1);
    EXPECT_EQ(registry.get_patch_section_rom(0), -1);
    EXPECT_EQ(registry.get_patch_function(0, 0), nullptr);
    EXPECT_TRUE(registry.get_patch_data().empty());
    EXPECT_TRUE(registry.get_patch_section_map().empty());
    PatchedFunctionMap patched;
    registry.build_patched_function_map(patched);
    EXPECT_TRUE(patched.empty());
    // The target lies far past these 16 bytes, so with no patch data the copy must return without
    // writing.
    std::array<std::uint8_t, 16> rdram{};
    registry.copy_patch_data(rdram.data(), 0x80801000); // nothing to copy, nothing touched
}

TEST_F(Sections, PatchSectionsLoadAtTheirOwnAddressesAndMapToBaseFunctions) {
    // Patch 0 replaces B's second function with itself (a patched base function) and adds
    // one of its own; patch 1 shares patch 0's rom, which stays mapped to the first.
    std::array<SectionFunctionRecord, 2> p0_funcs{{{stub<10>, 0x00, 0x10}, {stub<4>, 0x10, 0x10}}};
    std::array<SectionFunctionRecord, 1> p1_funcs{{{stub<11>, 0x00, 0x10}}};
    std::array<SectionRecord, 2> patches{{
        {0x2000000, 0x80801000, 0x20, p0_funcs.data(), p0_funcs.size(), nullptr, 0, 0},
        {0x2000000, 0x80802000, 0x10, p1_funcs.data(), p1_funcs.size(), nullptr, 0, 0},
    }};
    const std::uint8_t data[] = {0x12, 0x34, 0x56, 0x78, 0x9A};
    // Patches are registered before the launch; boot then loads them at their own addresses,
    // although their rom lies outside the range it maps.
    registry.register_patches(data, sizeof data, patches.data(), patches.size());
    game.boot(registry);

    EXPECT_EQ(run_at(registry, 0x80801000), 10);
    EXPECT_EQ(run_at(registry, 0x80801010), 4);
    EXPECT_EQ(run_at(registry, 0x80802000), 11);
    EXPECT_EQ(registry.get_patch_section_map().at(0x2000000), 0);
    EXPECT_EQ(registry.get_patch_section_ram(1), static_cast<std::int32_t>(0x80802000u));
    EXPECT_EQ(registry.get_patch_section_rom(2), -1);
    // get_patch_function takes the function's number in the row, so 1 is the second record and 2
    // is past the end; find_patch_function takes an offset.
    EXPECT_EQ(registry.get_patch_function(0, 1)->func, stub<4>);
    EXPECT_EQ(registry.get_patch_function(0, 2), nullptr);
    SectionFunctionRecord found{};
    EXPECT_TRUE(registry.find_patch_function(0, 0x10, found));
    EXPECT_FALSE(registry.find_patch_function(1, 0x10, found));

    PatchedFunctionMap patched;
    registry.build_patched_function_map(patched);
    // stub<10> and stub<11> belong to no base section, so only stub<4> is entered, with its patch
    // row and its number in that row.
    ASSERT_EQ(patched.size(), 1u);
    EXPECT_EQ(patched.at(stub<4>).patch_row, 0);
    EXPECT_EQ(patched.at(stub<4>).function_number, 1u);
    EXPECT_EQ(registry.patch_functions_by_vram().at(0x80802000), stub<11>);

    // Guest memory in host word order: the bytes land through the XOR 3 rule.
    std::vector<std::uint8_t> rdram(0x2000);
    // 0x80001000 is offset 0x1000 in guest memory, well inside the vector. Five bytes are no
    // multiple of four, so the last one goes into a second word.
    registry.copy_patch_data(rdram.data(), 0x80001000);
    for (std::uint32_t i = 0; i < sizeof data; i++) {
        EXPECT_EQ(plixo::mem_u8(rdram.data(), 0x80001000 + i), data[i]);
    }
    // Guest address 0x80001003 holds data[3], 0x78; offset 0x1003 XOR 3 is 0x1000, the first host
    // byte of the word.
    EXPECT_EQ(rdram[0x1000], 0x78);
}

TEST_F(Sections, SectionAddressesGrowWithoutLeavingEarlierCodeBehind) {
    // Only two slots, so the array that first points to can hold indices 0 and 1.
    registry.register_section_tables({nullptr, 0, 2}, {});
    std::int32_t* first = registry.section_addresses();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first[0], 0);
    EXPECT_EQ(first[1], 0);

    registry.register_section_tables({game.sections.data(), game.sections.size(), 4}, {});
    ASSERT_EQ(registry.total_sections(), 4u);
    registry.init_overlays();
    // Row 1 has index 1, which both arrays hold; row 2 has index 2, which only the grown one does.
    registry.load_section(SyntheticGame::kRowB, 0x80200000);
    registry.load_section(SyntheticGame::kRowC, 0x80300000);
    // The grown array holds every index; the first one still follows the indices it has,
    // because code translated against it reads it for as long as that code lives.
    EXPECT_EQ(static_cast<std::uint32_t>(registry.section_addresses()[2]), 0x80300000u);
    EXPECT_EQ(static_cast<std::uint32_t>(first[1]), 0x80200000u);
    EXPECT_EQ(static_cast<std::uint32_t>(first[0]), 0x80000400u);

    // A smaller total later keeps the larger array.
    std::int32_t* grown = registry.section_addresses();
    // A total of 1 is accepted although the sections use indices up to 3, because the four slots
    // from before remain.
    registry.register_section_tables({game.sections.data(), game.sections.size(), 1}, {});
    EXPECT_EQ(registry.section_addresses(), grown);
    EXPECT_EQ(registry.total_sections(), 4u);
}

struct BadValueCase {
    const char* name;
    // Runs in the child process of the death test, on a game and registry made fresh for the case.
    std::function<void(SyntheticGame&, SectionRegistry&)> act;
    const char* message;  // exact first line
    const char* function; // in the exit line
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const BadValueCase& c, std::ostream* os) {
    *os << c.name;
}

class BadValues : public overlays_test::DeathTest, public ::testing::WithParamInterface<BadValueCase> {};

TEST_P(BadValues, FailWithAMessageInsteadOfReadingOutOfBounds) {
    const BadValueCase& c = GetParam();
    SyntheticGame game;
    SectionRegistry registry;
    // The text returned by exactly ends in an anchor one character long; the pattern cuts that
    // off, adds the exit line and anchors the whole again.
    const std::string expected = exactly(std::string(c.message) + "\n");
    // The exit line names the failing operation; its line number is the source's own.
    std::string pattern = expected.substr(0, expected.size() - 1) + "Exiting with exit status '1'\\. Function " +
                          c.function + ", at file lib/Drovane/libplixo/src/overlays:[0-9]+\n$";
    EXPECT_EXIT(c.act(game, registry), ::testing::ExitedWithCode(1), test_support::matches_whole(pattern));
}

INSTANTIATE_TEST_SUITE_P(
    Sections, BadValues,
    ::testing::Values(
        BadValueCase{"IndexBeyondTotal",
                     [](SyntheticGame& g, SectionRegistry& r) {
                         // A total of 3 allows indices 0 to 2, and D has 3.
                         r.register_section_tables({g.sections.data(), g.sections.size(), 3}, {});
                     },
                     "Section at rom 0x01000100 has index 3, but there are only 3 section slots",
                     "plixo::overlays::register_section_tables"},
        BadValueCase{"OverlayNumberBeyondTable",
                     [](SyntheticGame& g, SectionRegistry& r) {
                         g.boot(r);
                         r.load_overlay(2, 0x80A00000);
                     },
                     "Overlay 2 is out of range: the overlay table has 2 entries", "plixo::overlays::load_overlay"},
        BadValueCase{"OverlayWithoutSection",
                     [](SyntheticGame& g, SectionRegistry& r) {
                         g.boot(r);
                         // Registering and launching with the entry without a section is accepted;
                         // using it is what fails.
                         r.unload_overlay(1);
                     },
                     "Overlay 1 names section row 0xFFFFFFFF, but only 4 sections are registered",
                     "plixo::overlays::unload_overlay"},
        BadValueCase{"SectionRamOfMissingRow",
                     [](SyntheticGame& g, SectionRegistry& r) {
                         g.boot(r);
                         r.get_section_ram(4);
                     },
                     "Section row 4 is out of range: 4 sections are registered", "plixo::overlays::get_section_ram"},
        BadValueCase{"LoadOfMissingRow",
                     [](SyntheticGame& g, SectionRegistry& r) {
                         g.boot(r);
                         // 70000 does not fit in 16 bits and would be 4464 if cut, so the message
                         // also proves that the row is checked at full width.
                         r.load_section(70000, 0x80A00000);
                     },
                     "Section row 70000 is out of range: 4 sections are registered", "plixo::overlays::load_section"},
        BadValueCase{"MapPastTheTopOfTheAddressSpace",
                     [](SyntheticGame& g, SectionRegistry& r) {
                         g.boot(r);
                         // 0xFFFFFF00 + 0x200 wraps round to 0x100 in 32 bits, so a plain 32-bit
                         // comparison of the end would miss the overflow.
                         r.map_sections(0x1000000, 0xFFFFFF00, 0x200);
                     },
                     "Cannot map sections: code at 0xFFFFFF00 with size 0x00000200 runs past the end of the address "
                     "space",
                     "plixo::overlays::map_sections"},
        BadValueCase{"PatchDataOutsideRdram",
                     [](SyntheticGame&, SectionRegistry& r) {
                         const std::uint8_t data[4] = {};
                         r.register_patches(data, sizeof data, nullptr, 0);
                         // Starts at 0x9FFFFFFE, inside KSEG0, but the four bytes would run to
                         // 0xA0000002. With a null memory pointer, the range has to be checked
                         // before anything is written.
                         r.copy_patch_data(nullptr, 0xA0000000 - 2);
                     },
                     "Cannot copy 0x4 bytes of patch data to 0x9FFFFFFE: the range is outside RDRAM",
                     "plixo::overlays::copy_patch_data"},
        BadValueCase{"PatchDataBelowKseg0",
                     [](SyntheticGame&, SectionRegistry& r) {
                         const std::uint8_t data[1] = {};
                         r.register_patches(data, sizeof data, nullptr, 0);
                         // An address below 0x80000000 is refused, not translated.
                         r.copy_patch_data(nullptr, 0x00001000);
                     },
                     "Cannot copy 0x1 bytes of patch data to 0x00001000: the range is outside RDRAM",
                     "plixo::overlays::copy_patch_data"},
        BadValueCase{"FunctionCountWithoutRecords",
                     [](SyntheticGame& g, SectionRegistry& r) {
                         // A's function count stays at 2 while its pointer goes. Its null
                         // relocation pointer is no error by itself, because that count is 0.
                         g.sections[1].functions = nullptr;
                         r.register_section_tables({g.sections.data(), g.sections.size(), 4}, {});
                     },
                     "Section at rom 0x00001000 counts 2 functions and 0 relocations but lacks their records",
                     "plixo::overlays::register_section_tables"}),
    [](const ::testing::TestParamInfo<BadValueCase>& info) { return std::string(info.param.name); });

TEST(ProcessRegistry, TheFreeFunctionsServeTheProcessRegistry) {
    SyntheticGame game;
    // The registry keeps pointing at the tables it was given, which live on this stack: on the
    // way out, however the test ends, it is left holding none, as a fresh launch finds it (a
    // later launch would otherwise sort what is left of this frame).
    struct ForgetTheTables {
        // Declared after game, forget is destroyed before it, so the tables still exist while the
        // registry lets go of them. The empty registration needs init_overlays after it to clear
        // the loaded sections as well.
        ~ForgetTheTables() {
            register_section_tables({nullptr, 0, kTotal}, {});
            init_overlays();
        }
    } forget;
    register_section_tables({nullptr, 0, kTotal}, {game.overlay_rows.data(), game.overlay_rows.size()});
    // Taken before the sections are known. The second registration keeps the total, so the pointer
    // must stay valid and show the later loads and unloads.
    std::int32_t* handed_to_the_generator = section_addresses();
    register_section_tables({game.sections.data(), game.sections.size(), kTotal},
                            {game.overlay_rows.data(), game.overlay_rows.size()});
    init_overlays();
    map_sections(kBootRom, kEntry, kBootSize);
    copy_patch_data(nullptr, 0x80801000);

    EXPECT_EQ(section_addresses(), handed_to_the_generator);
    EXPECT_EQ(total_sections(), kTotal);
    EXPECT_EQ(plixo::get_function(kEntry + 0x40), stub<2>);
    // 0x80000580 is 0x80 past B's link address, the start of stub<4>.
    EXPECT_EQ(get_function_by_section_vrom(0x1100, 0x80000580), stub<4>);
    EXPECT_EQ(get_vrom_section_map().size(), 4u);

    load_overlay(0, 0x80A00000);
    EXPECT_EQ(plixo::get_function(0x80A00020), stub<6>);
    unmap_sections(0x80A00000, 0x80);
    EXPECT_EQ(static_cast<std::uint32_t>(handed_to_the_generator[2]), 0x80800000u);
}

} // namespace
