// The translator context of functions translated again for hooks, and the walk that collects
// the hooked functions from the section tables.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "plixo/mod_patching.h"
#include "plixo/overlays.h"

namespace {

using namespace plixo::mods;
using testing::ElementsAre;
using testing::Pair;
using testing::UnorderedElementsAre;

// A code image whose byte i is i & 0xFF: every word says where it came from.
std::vector<std::uint8_t> counting_image(std::size_t size) {
    std::vector<std::uint8_t> image(size);
    for (std::size_t i = 0; i < size; ++i) {
        image[i] = static_cast<std::uint8_t>(i);
    }
    return image;
}

// The word is copied with memcpy, so `at` need not be aligned, and the result is in the host's
// byte order. Callers must keep at + 4 within the image.
std::uint32_t word_at(const std::vector<std::uint8_t>& image, std::size_t at) {
    std::uint32_t word = 0;
    std::memcpy(&word, image.data() + at, sizeof(word));
    return word;
}

// Steps 4 bytes per word, so `at` 0x140 with a count of 3 covers bytes 0x140 to 0x14B.
std::vector<std::uint32_t> words_from(const std::vector<std::uint8_t>& image, std::size_t at, std::size_t count) {
    std::vector<std::uint32_t> words;
    for (std::size_t i = 0; i < count; ++i) {
        words.push_back(word_at(image, at + i * 4));
    }
    return words;
}

// The section sits at ROM 0x100 and address 0x400, and its function and relocation records both
// start at 0. A function record is an offset into the section and a size in bytes, so {0x10, 8} is
// the two words at ROM 0x110, address 0x410.
PatchSet one_section_set() {
    PatchSet set;
    set.sections = {{0x100, 0x400, 7, 0, 0, true}};
    set.functions = {{0x10, 8}, {0x40, 12}};
    return set;
}

TEST(BuildPatchContext, DescribesOnlyTheSetsFunctionsWithTheirWords) {
    const std::vector<std::uint8_t> image = counting_image(0x200);
    const N64Plixo::Context context = build_patch_context(one_section_set(), image);

    EXPECT_EQ(context.rom, image);
    // ASSERT ends the test on a mismatch, so sections[0] below is not read from an empty vector.
    ASSERT_EQ(context.sections.size(), 1u);
    const N64Plixo::Section& section = context.sections[0];
    EXPECT_EQ(section.name, "patch_section_0");
    EXPECT_EQ(section.rom, 0x100u);
    EXPECT_EQ(section.ram, 0x400u);
    EXPECT_EQ(section.size, 0u);
    // One entry per function, each of them zero; the real addresses are on the function entries
    // checked below.
    EXPECT_THAT(section.function_vrams, ElementsAre(0u, 0u));
    EXPECT_TRUE(section.relocatable);
    EXPECT_FALSE(section.fixed_address);
    // The inner list holds indexes into context.functions.
    EXPECT_THAT(context.section_functions, ElementsAre(ElementsAre(0u, 1u)));

    ASSERT_EQ(context.functions.size(), 2u);
    // Addresses are the section's start plus the function's offset, and the word count is the size
    // over 4: for the second function 0x400 + 0x40 = 0x440, 0x100 + 0x40 = 0x140 and 12 / 4 = 3.
    const struct {
        const char* name;
        std::uint32_t vram, rom;
        std::size_t words;
    } expected[] = {{"patch_function_0", 0x410, 0x110, 2}, {"patch_function_1", 0x440, 0x140, 3}};
    for (std::size_t n = 0; n < 2; ++n) {
        SCOPED_TRACE(n);
        const N64Plixo::Function& function = context.functions[n];
        EXPECT_EQ(function.name, expected[n].name);
        EXPECT_EQ(function.vram, expected[n].vram);
        EXPECT_EQ(function.rom, expected[n].rom);
        EXPECT_EQ(function.section_index, 0u);
        EXPECT_FALSE(function.ignored || function.native || function.empty_body);
        EXPECT_TRUE(function.hook_texts.empty());
        EXPECT_EQ(function.words, words_from(image, expected[n].rom, expected[n].words));
    }
    // Each address maps to a list of function indexes. The matcher ignores order, so the test does
    // not depend on how the map iterates.
    EXPECT_THAT(context.functions_by_vram,
                UnorderedElementsAre(Pair(0x410u, ElementsAre(0u)), Pair(0x440u, ElementsAre(1u))));
}

TEST(BuildPatchContext, ASecondSectionNamesItsFunctionsFromItsFirstRecordAndCopiesRelocations) {
    PatchSet set = one_section_set();
    // This section's records start at function 2 and relocation 1, so functions 0 and 1 and
    // relocation 0 stay with the section before it. A section's run of records ends where the next
    // one starts, or at the end of the list.
    set.sections.push_back({0x180, 0x900, 2, 2, 1, true});
    set.functions.push_back({0x0, 4});
    set.functions.push_back({0x8, 4});
    // The first field is an offset into the owning section, not an address: 0x44 becomes 0x444 in
    // the first section and 0x8 becomes 0x908 in the second.
    set.relocs = {{0x44, 0xFFFC, 0x30, 4}, {0x8, 3, 0x120, 0x105}};
    const std::vector<std::uint8_t> image = counting_image(0x200);
    const N64Plixo::Context context = build_patch_context(set, image);

    ASSERT_EQ(context.sections.size(), 2u);
    EXPECT_EQ(context.sections[1].name, "patch_section_1");
    EXPECT_THAT(context.section_functions[1], ElementsAre(2u, 3u));
    EXPECT_EQ(context.functions[2].name, "patch_function_2");
    EXPECT_EQ(context.functions[3].vram, 0x908u);
    EXPECT_EQ(context.functions[3].section_index, 1u);

    ASSERT_EQ(context.sections[0].relocs.size(), 1u);
    const N64Plixo::Reloc& event = context.sections[0].relocs[0];
    EXPECT_EQ(event.address, 0x444u);
    EXPECT_EQ(event.target_section, 0xFFFCu);
    // For target section 0xFFFC the offset 0x30 serves as the symbol index as well, and the
    // relocation is marked as a reference. The plain one below, into section 3, keeps symbol index
    // 0.
    EXPECT_EQ(event.symbol_index, 0x30u);
    EXPECT_EQ(event.target_section_offset, 0x30u);
    EXPECT_EQ(event.type, N64Plixo::RelocType::R_MIPS_26);
    EXPECT_TRUE(event.reference);

    ASSERT_EQ(context.sections[1].relocs.size(), 1u);
    const N64Plixo::Reloc& plain = context.sections[1].relocs[0];
    EXPECT_EQ(plain.address, 0x908u);
    EXPECT_EQ(plain.target_section, 3u);
    EXPECT_EQ(plain.symbol_index, 0u);
    EXPECT_EQ(plain.target_section_offset, 0x120u);
    EXPECT_EQ(plain.type, N64Plixo::RelocType::R_MIPS_HI16); // the low 8 bits of the type
}

TEST(BuildPatchContext, AnEmptySetKeepsOnlyTheCodeBytes) {
    const std::vector<std::uint8_t> image = counting_image(0x40);
    const N64Plixo::Context context = build_patch_context({}, image);
    EXPECT_EQ(context.rom, image);
    EXPECT_TRUE(context.sections.empty());
    EXPECT_TRUE(context.functions.empty());
    EXPECT_TRUE(context.functions_by_vram.empty());
}

TEST(BuildPatchContext, ReadsNothingOutsideTheImageAndTheSetIsRefusedForRegeneration) {
    const std::vector<std::uint8_t> image = counting_image(0x148);
    PatchSet set = one_section_set(); // the second function ends at 0x14C
    EXPECT_FALSE(patch_set_fits_image(set, image));
    const N64Plixo::Context context = build_patch_context(set, image);
    // The image ends at 0x148, so the words at 0x140 and 0x144 are whole, while the third, at
    // 0x148, is left out and the list comes back shorter than the function.
    EXPECT_EQ(context.functions[1].words, words_from(image, 0x140, 2));

    // 0xFFFFFFF0 + 0x10 is 0x100000000, which a 32-bit sum would turn into 0, a place inside the
    // image. Both the check and the word copy have to treat it as out of range.
    set.sections[0].rom = 0xFFFFFFF0u; // would wrap in 32 bits
    EXPECT_FALSE(patch_set_fits_image(set, image));
    EXPECT_TRUE(build_patch_context(set, image).functions[0].words.empty());
    // The end is exclusive: 0x140 + 12 = 0x14C, so an image of exactly that size fits.
    EXPECT_TRUE(patch_set_fits_image(one_section_set(), counting_image(0x14C)));

    // The set still has the ROM address that does not fit. The refusal is a null result with
    // `jumps` left untouched.
    HookJumps jumps;
    EXPECT_EQ(regenerate_hooked_functions(set, image, jumps), nullptr);
    EXPECT_TRUE(jumps.empty());
}

TEST(BuildPatchContext, CarriesTheGluesHookTextsAndPatchedWordsOfAFunctionByItsRomAddress) {
    GameHookPoints glue;
    // Both tables are keyed by a function's ROM address: 0x140 is the second function, and 0x999
    // matches none, so its text appears nowhere. In patched_words the inner key is a word index,
    // so 1 replaces the word at 0x114 and the word at 0x110 still comes from the image.
    glue.texts = {{0x140, {{-1, "@event:2"}, {1, "@event:7"}}}, {0x999, {{0, "@event:1"}}}};
    glue.patched_words = {{0x110, {{1, 0xAABBCCDDu}, {5, 0x1u}}}}; // index 5 lies past the function
    const std::vector<std::uint8_t> image = counting_image(0x200);
    const N64Plixo::Context context = build_patch_context(one_section_set(), image, &glue);
    EXPECT_TRUE(context.functions[0].hook_texts.empty());
    EXPECT_THAT(context.functions[0].words, ElementsAre(word_at(image, 0x110), 0xAABBCCDDu));
    EXPECT_THAT(context.functions[1].hook_texts, UnorderedElementsAre(Pair(-1, "@event:2"), Pair(1, "@event:7")));
    EXPECT_EQ(context.functions[1].words, words_from(image, 0x140, 3));
}

// Two game sections in a registry of the test's own: section A (ROM 0x1000, index 4) with three
// functions, the last of size 0, and relocations before, inside and after the first two;
// section B (ROM 0x3000, index 1) with one function.
void func_a0(std::uint8_t*, plixo_context*) {}
// The bodies are empty because the tests compare only the functions' addresses.
void func_a1(std::uint8_t*, plixo_context*) {}
void func_a2(std::uint8_t*, plixo_context*) {}
void func_b0(std::uint8_t*, plixo_context*) {}

class CollectHookFunctions : public testing::Test {
protected:
    void SetUp() override {
        registry_.register_section_tables({sections_, 2, 5}, {});
        registry_.init_overlays();
    }

    // An empty result means that every hook was placed and `set` holds the records. With `patched`
    // left out, no function counts as replaced by patch code.
    std::vector<ModLoadFailure> collect(const BaseHookList& hooks, PatchSet& set,
                                        const plixo::overlays::PatchedFunctionMap& patched = {}) {
        return collect_base_hook_functions(hooks, registry_.get_vrom_section_map(), patched, set, registry_);
    }

    // After the pointer come the offset and the size, so func_a0 covers [0x10, 0x30) and func_a1
    // covers [0x40, 0x50).
    const plixo::overlays::SectionFunctionRecord functions_a_[3] = {
        {&func_a0, 0x10, 0x20}, {&func_a1, 0x40, 0x10}, {&func_a2, 0x60, 0}};
    const plixo::overlays::SectionRelocRecord relocs_a_[5] = {
        {0x04, 0x0, 1, 5}, {0x14, 0x80, 4, 5}, {0x18, 0x80, 4, 6}, {0x44, 0x10, 1, 4}, {0x70, 0x0, 1, 2}};
    const plixo::overlays::SectionFunctionRecord functions_b_[1] = {{&func_b0, 0x0, 0x8}};
    // B is listed before A, and the last field, the section index, differs from the row's
    // position: A is row 1 with index 4. A walk that reported the position instead would fail the
    // base_section_index checks. The rows point into the arrays above, which live as long as the
    // fixture.
    plixo::overlays::SectionRecord sections_[2] = {
        {0x3000, 0x80200000, 0x100, functions_b_, 1, nullptr, 0, 1},
        {0x1000, 0x80100000, 0x100, functions_a_, 3, relocs_a_, 5, 4},
    };
    plixo::overlays::SectionRegistry registry_;
};

TEST_F(CollectHookFunctions, AnEntryAndAReturnHookOnOneFunctionGiveOneRecordInBothMaps) {
    PatchSet set;
    // A hook names the section's ROM address, the function's address and whether it runs at
    // return, with its slot beside it. 0x80100010 - 0x80100000 = 0x10 finds func_a0 for both, so
    // function 0 maps to slot 3 at entry and slot 5 at return.
    ASSERT_TRUE(collect({{{0x1000, 0x80100010, false}, 3}, {{0x1000, 0x80100010, true}, 5}}, set).empty());
    ASSERT_EQ(set.sections.size(), 1u);
    EXPECT_EQ(set.sections[0].rom, 0x1000u);
    EXPECT_EQ(set.sections[0].vram, 0x80100000u);
    EXPECT_EQ(set.sections[0].base_section_index, 4u);
    EXPECT_TRUE(set.sections[0].relocatable);
    ASSERT_EQ(set.functions.size(), 1u);
    EXPECT_EQ(set.functions[0].offset, 0x10u);
    EXPECT_EQ(set.functions[0].size, 0x20u);
    EXPECT_THAT(set.native_entries, ElementsAre(&func_a0));
    EXPECT_THAT(set.entry_hooks, ElementsAre(Pair(0u, 3u)));
    EXPECT_THAT(set.return_hooks, ElementsAre(Pair(0u, 5u)));
    ASSERT_EQ(set.relocs.size(), 2u); // only those inside [0x10, 0x30)
    EXPECT_EQ(set.relocs[0].offset, 0x14u);
    EXPECT_EQ(set.relocs[1].offset, 0x18u);
    EXPECT_EQ(set.relocs[1].type, 6u);
    EXPECT_TRUE(set.patch_hooks.empty());
}

TEST_F(CollectHookFunctions, FunctionsOfOneSectionShareOneSectionRecordInAddressOrder) {
    PatchSet set;
    ASSERT_TRUE(
        collect({{{0x1000, 0x80100010, false}, 0}, {{0x1000, 0x80100040, true}, 1}, {{0x3000, 0x80200000, false}, 2}},
                set)
            .empty());
    ASSERT_EQ(set.sections.size(), 2u);
    // Function and relocation indexes run on across sections. func_a0 and func_a1 take functions 0
    // and 1 and bring two relocations and one, so section B starts at function 2 and relocation 3.
    EXPECT_EQ(set.sections[0].first_function, 0u);
    EXPECT_EQ(set.sections[1].first_function, 2u);
    EXPECT_EQ(set.sections[1].first_reloc, 3u);
    EXPECT_EQ(set.sections[1].base_section_index, 1u);
    EXPECT_FALSE(set.sections[1].relocatable); // it has no relocations
    EXPECT_THAT(set.native_entries, ElementsAre(&func_a0, &func_a1, &func_b0));
    ASSERT_EQ(set.relocs.size(), 3u);
    EXPECT_EQ(set.relocs[2].offset, 0x44u);
    EXPECT_THAT(set.entry_hooks, UnorderedElementsAre(Pair(0u, 0u), Pair(2u, 2u)));
    EXPECT_THAT(set.return_hooks, ElementsAre(Pair(1u, 1u)));
}

TEST_F(CollectHookFunctions, RefusesHooksItCannotPlaceNamingTheLocation) {
    // In order: func_a2 exists but has size 0; no section starts at ROM 0x2000; 0x80100020 is
    // inside func_a0 but not its start; 0x800FFFF0 lies below the section's address. The details
    // print addresses in lower case, padded to eight digits, and the section without padding.
    const struct {
        HookDefinition hook;
        const char* details;
    } cases[] = {
        {{0x1000, 0x80100060, false}, "Function is not hookable:section: 0x1000 func: 0x80100060"},
        {{0x2000, 0x00100010, false}, "Function to be hooked does not exist:section: 0x2000 func: 0x00100010"},
        {{0x1000, 0x80100020, true}, "Function to be hooked does not exist:section: 0x1000 func: 0x80100020"},
        {{0x1000, 0x800FFFF0, false}, "Function to be hooked does not exist:section: 0x1000 func: 0x800ffff0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.details);
        PatchSet set;
        const std::vector<ModLoadFailure> failures = collect({{c.hook, 0}}, set);
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].mod_id, "");
        EXPECT_EQ(failures[0].status, ModLoadStatus::FailedToLoadCode);
        EXPECT_EQ(failures[0].details, c.details);
    }
}

TEST_F(CollectHookFunctions, HooksOnAFunctionThePatchCodeReplacesGoToTheSecondPass) {
    PatchSet set;
    // The map is keyed by the native function and gives the patch section and function that
    // replace it, here 2 and 5.
    const plixo::overlays::PatchedFunctionMap patched = {{&func_a1, {2, 5}}};
    ASSERT_TRUE(
        collect({{{0x1000, 0x80100010, false}, 0}, {{0x1000, 0x80100040, false}, 1}, {{0x1000, 0x80100040, true}, 2}},
                set, patched)
            .empty());
    EXPECT_THAT(set.native_entries, ElementsAre(&func_a0));
    EXPECT_THAT(set.entry_hooks, ElementsAre(Pair(0u, 0u)));
    EXPECT_TRUE(set.return_hooks.empty());
    // Both hooks on func_a1 are kept apart, in the order given, with their slots 1 and 2. The
    // function gets no native entry, and its hooks are absent from the entry and return maps.
    ASSERT_EQ(set.patch_hooks.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(set.patch_hooks[i].patch_section, 2u);
        EXPECT_EQ(set.patch_hooks[i].patch_function, 5u);
        EXPECT_EQ(set.patch_hooks[i].slot, i + 1);
        EXPECT_EQ(set.patch_hooks[i].definition.at_return, i == 1);
    }
}

} // namespace
