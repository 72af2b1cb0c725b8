/*
 * Exercises the two ways mod code becomes callable: a native library opened by
 * DynamicLibraryCodeHandle, and guest instructions translated at run time by
 * LivePlixoilerCodeHandle. Both take a Context describing the mod's sections, functions and
 * relocations, plus the runtime's handlers as inputs. A linking test registers the game section
 * first, builds the relocations, creates the handle, binds imports and then resolves the game
 * references, because the calls it makes at the end run through those links. The small game and
 * import functions leave distinct numbers in r2, so a result shows which target was reached.
 * Library tests also open the same file a second time to look at the exported variables directly.
 */
#include "plixo/mod_code_handle.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mod_code_test_support.h"
#include "plixo/overlays.h"
#include "scratch_folder.h"

namespace {

using namespace plixo::mods;
using mod_code_test::fixture_library;
using mod_code_test::GuestMemory;
using N64Plixo::Context;
using N64Plixo::Reloc;
using N64Plixo::RelocType;

// Game functions the tests' relocations reach: section 0 holds two at offsets 0x40 and 0x80.
void game_function_a(std::uint8_t*, plixo_context* ctx) {
    ctx->r2 = 2;
}
void game_function_b(std::uint8_t*, plixo_context* ctx) {
    ctx->r2 = 3;
}
// Each record pairs a function with its offset in the section, so a relocation to offset 0x80 must
// end at game_function_b and leave 3 in r2, while 0x40 must give 2.
constexpr plixo::overlays::SectionFunctionRecord kGameFunctions[] = {{&game_function_a, 0x40, 8},
                                                                     {&game_function_b, 0x80, 8}};

void register_game_section() {
    // Static storage keeps the table valid after this function returns, since the registration is
    // handed a pointer to it rather than the records themselves.
    static plixo::overlays::SectionRecord sections[] = {{0x1000, 0x80100000, 0x100, kGameFunctions, 2, nullptr, 0, 0}};
    plixo::overlays::register_section_tables({sections, 1, 1}, {});
}

// An import the tests bind.
void imported_forty(std::uint8_t*, plixo_context* ctx) {
    ctx->r2 = 40;
}

// The tests compare the addresses of these two functions and do not depend on what they do.
void runtime_trigger_event(std::uint8_t*, plixo_context*, std::uint32_t) {}
plixo_func* runtime_get_function(std::uint32_t) {
    return nullptr;
}

// The defaults describe a jump to a game function. Tests pass the last two arguments to make
// relocations that look alike but must not be linked as game calls.
Reloc jump_to(std::uint32_t address, std::uint16_t section, std::uint32_t offset, bool reference = true,
              RelocType type = RelocType::R_MIPS_26) {
    Reloc reloc;
    reloc.address = address;
    reloc.target_section = section;
    reloc.target_section_offset = offset;
    reloc.symbol_index = 0;
    reloc.reference = reference;
    reloc.type = type;
    return reloc;
}

// A context with one section and `names.size()` functions of those names (empty: unnamed).
Context context_with_functions(const std::vector<std::string>& names) {
    Context context;
    context.sections.emplace_back();
    for (const std::string& name : names) {
        context.functions.emplace_back();
        context.functions.back().name = name;
    }
    return context;
}

// The version doubles as a marker: -1 means that none was given and leaves the text empty. Other
// refused versions are reported as unsigned 32-bit numbers, so -5 reads as 4294967296 - 5 =
// 4294967291.
TEST(ValidateApiVersion, OnlyVersionOnePasses) {
    struct Case {
        std::int32_t version;
        CodeModLoadStatus status;
        std::string param;
    };
    const Case cases[] = {
        {1, CodeModLoadStatus::Good, ""},
        {-1, CodeModLoadStatus::NoSpecifiedApiVersion, ""},
        {2, CodeModLoadStatus::UnsupportedApiVersion, "2"},
        {0, CodeModLoadStatus::UnsupportedApiVersion, "0"},
        {-5, CodeModLoadStatus::UnsupportedApiVersion, "4294967291"},
    };
    for (const Case& c : cases) {
        // A fresh string for each case keeps the text of a refused version from leaking into the
        // cases that expect it empty.
        std::string param;
        EXPECT_EQ(validate_api_version(c.version, param), c.status) << c.version;
        EXPECT_EQ(param, c.param) << c.version;
    }
}

// An api_version of -1 has two causes, a library without the version and a path that loads
// nothing, so loaded() is needed to tell them apart.
TEST(ModDynamicLibrary, ReadsTheApiVersionAndLoadsNothingForPathsItCannotUse) {
    EXPECT_EQ(DynamicLibrary(fixture_library("code_full")).api_version, 1);
    EXPECT_EQ(DynamicLibrary(fixture_library("code_api_version_2")).api_version, 2);
    const DynamicLibrary without_version(fixture_library("code_without_api_version"));
    EXPECT_TRUE(without_version.loaded());
    EXPECT_EQ(without_version.api_version, -1);

    for (const std::filesystem::path& path : {fixture_library("absent"), std::filesystem::path()}) {
        const DynamicLibrary library(path);
        EXPECT_FALSE(library.loaded()) << path;
        EXPECT_EQ(library.api_version, -1) << path;
    }
}

TEST(ModDynamicLibrary, ARelativePathWithoutACurrentFolderLoadsNothing) {
    // A relative path cannot be made absolute once the current folder is gone.
#ifdef _WIN32
    GTEST_SKIP() << "Windows removes no folder that a process has as its current folder";
#endif
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::path gone;
    {
        plixo_test::ScratchFolder folder;
        gone = folder.path() / "gone";
        std::filesystem::create_directory(gone);
        // The order matters: the folder has to be the current one before it is removed, so that
        // the process is left with a current folder that no longer exists.
        std::filesystem::current_path(gone);
        std::filesystem::remove(gone);
        const DynamicLibrary library(mod_code_test::library_file("code_full"));
        EXPECT_FALSE(library.loaded());
        // Restored before the scope ends, so the scratch folder is cleaned up, and later tests
        // run, with a current folder that exists.
        std::filesystem::current_path(previous);
    }
}

TEST(DynamicLibraryCodeHandle, FillsTheLibrarysVariablesAndLinksThroughThem) {
    register_game_section();
    Context context = context_with_functions({"", "named_function", ""});
    // The target is section 0, offset 0x80, which is game_function_b; this is where the 3 expected
    // from function 1 comes from.
    context.sections[0].relocs = {jump_to(0x80000010, 0, 0x80)};
    ModCodeHandleInputs inputs = mod_code_test::code_inputs(7);
    inputs.trigger_event = &runtime_trigger_event;
    inputs.get_function = &runtime_get_function;
    const std::int32_t game_sections[] = {0x12340};
    inputs.reference_section_addresses = game_sections;

    DynamicLibraryCodeHandle handle(fixture_library("code_full"), context, inputs);
    ASSERT_TRUE(handle.good());
    EXPECT_EQ(handle.get_api_version(), 1);
    EXPECT_EQ(handle.get_base_event_index(), 7u);

    // The variables as the library itself sees them.
    const platform::DynamicLibrary view = platform::DynamicLibrary::open(fixture_library("code_full"));
    // symbol() gives the address of the variable, so one more read is needed to get the pointer
    // stored in it. The second opening sees the handle's writes because it reaches the image that
    // is already loaded.
    const auto read = [&](const char* name) { return *static_cast<void**>(view.symbol(name)); };
    EXPECT_EQ(*static_cast<std::uint32_t*>(view.symbol("base_event_index")), 7u);
    EXPECT_EQ(read("plixo_trigger_event"), reinterpret_cast<void*>(&runtime_trigger_event));
    EXPECT_EQ(read("get_function"), reinterpret_cast<void*>(&runtime_get_function));
    EXPECT_EQ(read("cop0_status_write"), reinterpret_cast<void*>(inputs.cop0_status_write));
    EXPECT_EQ(read("cop0_status_read"), reinterpret_cast<void*>(inputs.cop0_status_read));
    EXPECT_EQ(read("switch_error"), reinterpret_cast<void*>(inputs.switch_error));
    EXPECT_EQ(read("do_break"), reinterpret_cast<void*>(inputs.do_break));
    EXPECT_EQ(read("reference_section_addresses"), static_cast<const void*>(game_sections));

    // Function 0 calls import 0, function 1 the referenced game function, function 2 answers
    // the load address of section 1.
    handle.set_imported_function(0, &imported_forty);
    std::string param;
    ASSERT_EQ(handle.populate_reference_symbols(context, param), CodeModLoadStatus::Good);
    // The address has its top bit set, so it is negative as a 32-bit value and arrives in the
    // 64-bit register sign-extended, as 0xFFFFFFFF81000520.
    handle.set_local_section_address(1, static_cast<std::int32_t>(0x81000520));
    GuestMemory guest;
    EXPECT_EQ(guest.call(translated_function(handle.get_function_handle(0))), 1040u);
    EXPECT_EQ(guest.call(translated_function(handle.get_function_handle(1))), 3u);
    EXPECT_EQ(guest.call(translated_function(handle.get_function_handle(2))), 0xFFFFFFFF81000520u);
    // Index 3 is one past the last of the three functions and must answer null.
    EXPECT_EQ(translated_function(handle.get_function_handle(3)), nullptr);
}

// Being good and having a version are independent: a library without a version can be good with
// -1, and one with version 1 fails when a function or variable is absent. The same data-only
// library passes or fails depending on whether the context asks for a function.
TEST(DynamicLibraryCodeHandle, IsGoodOnlyWithEveryFunctionAndVariable) {
    struct Case {
        const char* library;
        std::vector<std::string> functions;
        bool good;
        std::int32_t api_version;
    };
    const Case cases[] = {
        {"code_full", {"", "named_function", ""}, true, 1},
        {"code_without_api_version", {"", "named_function", ""}, true, -1},
        {"code_api_version_2", {"", "named_function", ""}, true, 2},
        {"code_five_without_3", {"", "", "", "", ""}, false, 1},
        {"code_without_section_addresses", {"", "named_function", ""}, false, 1},
        {"code_data_only", {}, true, 1},
        {"code_data_only", {"mod_func_0"}, false, 1},
        {"absent", {}, false, -1},
    };
    for (const Case& c : cases) {
        const Context context = context_with_functions(c.functions);
        // The handle lives for one round of the loop. That matters for the two code_data_only
        // cases: the first writes 9 into the library, and the second expects 0, which needs the
        // library to have been released in between.
        DynamicLibraryCodeHandle handle(fixture_library(c.library), context, mod_code_test::code_inputs(9));
        EXPECT_EQ(handle.good(), c.good) << c.library;
        EXPECT_EQ(handle.get_api_version(), c.api_version) << c.library;
        // The version check leaves out the absent library, which has no variables to look at.
        if (!c.good && c.api_version != -1) {
            // Nothing of the contract is written into a library that does not fulfil it.
            const platform::DynamicLibrary view = platform::DynamicLibrary::open(fixture_library(c.library));
            EXPECT_EQ(*static_cast<std::uint32_t*>(view.symbol("base_event_index")), 0u) << c.library;
        }
    }
}

TEST(DynamicLibraryCodeHandle, UnloadReleasesTheLibrary) {
    const Context context = context_with_functions({});
    DynamicLibraryCodeHandle handle(fixture_library("code_data_only"), context, mod_code_test::code_inputs());
    ASSERT_TRUE(handle.good());
    handle.unload();
    EXPECT_FALSE(handle.good());
    EXPECT_EQ(handle.get_api_version(), -1);
}

TEST(DynamicLibraryCodeHandle, ReferenceSlotsFollowTheJumpsIntoGameSections) {
    register_game_section();
    Context context = context_with_functions({});
    context.sections.resize(2);
    // Only jumps marked as references to game sections take slots: calls of the mod's own
    // events and imports, data words and jumps inside the mod do not.
    context.sections[0].relocs = {
        jump_to(0x80000000, 0, 0x80),
        jump_to(0x80000004, N64Plixo::event_section, 0),
        jump_to(0x80000008, N64Plixo::import_section, 0),
        jump_to(0x8000000C, 0, 0x40, true, RelocType::R_MIPS_32),
        jump_to(0x80000010, 0, 0x40, false),
    };
    // A second section shows that slots are numbered across sections: its jump takes slot 1, after
    // the one from section 0.
    context.sections[1].relocs = {jump_to(0x80000100, 0, 0x40)};
    DynamicLibraryCodeHandle handle(fixture_library("code_data_only"), context, mod_code_test::code_inputs());
    ASSERT_TRUE(handle.good());
    std::string param;
    ASSERT_EQ(handle.populate_reference_symbols(context, param), CodeModLoadStatus::Good);
    EXPECT_EQ(param, "");

    const platform::DynamicLibrary view = platform::DynamicLibrary::open(fixture_library("code_data_only"));
    // This symbol is an array of function pointers, so its address is used directly as the first
    // slot, without the extra read a single pointer variable needs.
    const auto* slots = static_cast<plixo_func* const*>(view.symbol("reference_symbol_funcs"));
    EXPECT_EQ(slots[0], &game_function_b);
    EXPECT_EQ(slots[1], &game_function_a);
    // This check catches a data word or internal jump that wrongly took a slot. Both aim at offset
    // 0x40, so slot 1 would still hold game_function_a, but the real jump from section 1 would be
    // pushed into slot 2 or beyond.
    EXPECT_EQ(slots[2], nullptr);
}

TEST(ModCodeHandles, AGameFunctionThatDoesNotExistIsNamedBySectionAndOffset) {
    register_game_section();
    Context context = context_with_functions({});
    // The bad reference sits between two that resolve, so the message has to come from the failing
    // entry and not simply from the first or last one.
    context.sections[0].relocs = {jump_to(0x80000000, 0, 0x40), jump_to(0x80000004, 5, 0x1A0),
                                  jump_to(0x80000008, 0, 0x80)};
    DynamicLibraryCodeHandle library(fixture_library("code_data_only"), context, mod_code_test::code_inputs());
    std::string param;
    EXPECT_EQ(library.populate_reference_symbols(context, param), CodeModLoadStatus::InvalidReferenceSymbol);
    EXPECT_EQ(param, "section: 5 func offset: 0x1a0");

    // The live handle names the missing function the same way.
    Context code = mod_code_test::mod_functions_context();
    const std::uint32_t caller = code.functions[mod_code_test::function_index(code, "call_import_and_game")].vram;
    // The offsets 0x08 and 0x14 are the places of the two calls inside call_import_and_game, its
    // third and sixth instruction words. They must follow any change to that guest function.
    code.sections[0].relocs = {jump_to(caller + 0x08, N64Plixo::import_section, 0), jump_to(caller + 0x14, 5, 0x1A0)};
    const auto live = mod_code_test::translate(code);
    ASSERT_TRUE(live->good());
    // Without this the text from the library handle would still be there, and the last check could
    // pass even if the live handle wrote nothing.
    param.clear();
    EXPECT_EQ(live->populate_reference_symbols(code, param), CodeModLoadStatus::InvalidReferenceSymbol);
    EXPECT_EQ(param, "section: 5 func offset: 0x1a0");
}

TEST(LivePlixoilerCodeHandle, TranslatesTheModAndLinksItsImportsAndGameCalls) {
    register_game_section();
    Context code = mod_code_test::mod_functions_context();
    const std::size_t caller_index = mod_code_test::function_index(code, "call_import_and_game");
    const std::uint32_t caller = code.functions[caller_index].vram;
    code.sections[0].relocs = {jump_to(caller + 0x08, N64Plixo::import_section, 0), jump_to(caller + 0x14, 0, 0x40)};

    const auto handle = mod_code_test::translate(code, 12);
    ASSERT_TRUE(handle->good());
    EXPECT_EQ(handle->get_api_version(), 1);
    EXPECT_EQ(handle->get_base_event_index(), 12u);
    handle->set_imported_function(0, &imported_forty);
    std::string param;
    ASSERT_EQ(handle->populate_reference_symbols(code, param), CodeModLoadStatus::Good);

    GuestMemory guest;
    // The import leaves 40 and the game function at offset 0x40 leaves 2, so 42 needs both calls
    // to be linked to the right targets.
    EXPECT_EQ(guest.call(translated_function(handle->get_function_handle(caller_index))), 42u);
    EXPECT_EQ(guest.call(translated_function(handle->get_function_handle(0))), 1u);
    EXPECT_EQ(translated_function(handle->get_function_handle(code.functions.size())), nullptr);
}

TEST(LivePlixoilerCodeHandle, IsNotGoodWhenAFunctionCannotBeTranslated) {
    // One bad function makes the whole handle not good, although the others are unchanged. In the
    // jump word 0x0C1C0000 the target field is 0x1C0000; shifted left by two it is 0x700000, and
    // the top four address bits come from the code's own address. The zero words fill the delay
    // slots.
    Context code = mod_code_test::mod_functions_context();
    // jal 0x80700000, where no function lies.
    code.functions[1].words = {mod_code_test::stored_word(0x0C1C0000), 0, mod_code_test::stored_word(0x03E00008), 0};
    // Error output during the expected failure is captured and dropped, so it does not clutter the
    // test log; its wording is not checked.
    testing::internal::CaptureStderr();
    const auto handle = mod_code_test::translate(code);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(handle->good());
}

} // namespace
