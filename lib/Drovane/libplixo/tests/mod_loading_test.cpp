// The game-start loader on packages in a mods folder: guest mods built by the cross toolchain
// into ".pxm" archives, placed in a real RDRAM window, translated and linked, then called
// through the function lookup at their loaded addresses.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "mod_builder.h"
#include "mod_code_test_support.h"
#include "platform/virtual_memory.h"
#include "plixo/export_registry.h"
#include "plixo/function_lookup.h"
#include "plixo/mod_context.h"
#include "plixo/mod_events.h"
#include "plixo/overlays.h"
#include "plixo/rdram.h"
#include "plixo/rom_image.h"
#include "plixo/runtime_services.h"
#include "plixo/version.h"
#include "scratch_folder.h"
#include "test_support/build_path.h"

namespace {

using namespace plixo::mods;
using mod_builder::failure_text;
using mod_builder::ModFiles;
using mod_builder::SideTable;

// Guest addresses in this file are written for this load address, 0x900000 above the link address
// below. A word linked as 0x807000A4 therefore reads 0x810000A4 once its mod is placed here, and
// the hard-coded addresses in the cases must change with this constant.
constexpr std::uint32_t kLoadAddress = 0x81000000u;
constexpr std::uint32_t kLinkAddress = 0x80700000u; // where the guest mods are linked
// Guest memory the callbacks write to: a count in the first word, then one word per callback in
// the order they ran.
constexpr std::uint32_t kCallbackLog = 0x80400000u;
constexpr const char* kGame = "testgame";
// A game section the mods' replacements and hooks can name.
constexpr std::uint32_t kGameSectionRom = 0x1000;
// The address follows from the section table registered below: the section's RAM address
// 0x80100000 plus the function's offset 0x40. Change one and the other must follow, or
// replacements and hooks name a function that the table does not hold.
constexpr std::uint32_t kGameFunction = 0x80100040u;

// Functions return through r2, the MIPS v0 register, so a caller reads 7 there.
void game_function(std::uint8_t*, plixo_context* ctx) {
    ctx->r2 = 7;
}
// Takes its argument from r4 (a0) and multiplies in 32 bits, so a large product wraps. The result
// is then sign-extended, the form in which a 64-bit MIPS register holds a 32-bit value.
void times_three(std::uint8_t*, plixo_context* ctx) {
    ctx->r2 = plixo::sign_extend_32(static_cast<std::uint32_t>(ctx->r4) * 3);
}

// The game's code image goes into the process registry before every test: another test program
// case may have registered tables of its own there since.
void register_runtime_for_mods() {
    // Both tables are static so that they stay valid after this function returns, for as long as
    // the process registry refers to them.
    static const plixo::overlays::SectionFunctionRecord functions[] = {{&game_function, 0x40, 8}};
    static plixo::overlays::SectionRecord sections[] = {
        {kGameSectionRom, 0x80100000, 0x100, functions, 1, nullptr, 0, 0}};
    // The tables are registered before init_overlays(), and both steps run again on each call,
    // unlike the export and version below.
    plixo::overlays::register_section_tables({sections, 1, 1}, {});
    plixo::overlays::init_overlays();
    // The initializer of a function-local static runs on the first call alone, so the export is
    // registered and the program version set once per process, however many cases call this
    // function.
    static const bool done = [] {
        plixo::overlays::register_export("imported_value", &times_three);
        plixo::ModVersion version;
        plixo::ModVersion::parse("1.0.0", version);
        // The program counts as version 1.0.0 from here on, which is what makes a mod asking for
        // 9.8.7 too new for it.
        plixo::set_program_version(version);
        return true;
    }();
    (void)done;
}

N64Plixo::Section section(std::uint32_t rom, std::uint32_t ram, std::uint32_t size, std::uint32_t bss_size) {
    N64Plixo::Section made;
    made.rom = rom;
    made.ram = ram;
    made.size = size;
    made.bss_size = bss_size;
    return made;
}

// The import source takes three forms in these cases: "*" for the runtime's exports, "." for the
// mod itself, and otherwise the id of another mod, which the manifest has to list as a dependency.
SideTable basic_table(const std::string& import_from = "*") {
    SideTable table;
    table.imports = {{"imported_value", import_from}};
    return table;
}

// Builds the package contents from the guest ELF on each call, so a case may cut or patch the
// files it gets without touching those of another case.
ModFiles basic_mod(const SideTable& table = basic_table()) {
    return mod_builder::build_mod_files(test_support::build_path(PLIXO_MOD_BASIC_ELF), table);
}

// A mod's function at its loaded address, when its code section was placed at `base`.
std::uint32_t loaded(const char* name, std::uint32_t base = kLoadAddress) {
    // The name must be a symbol of the basic mod's ELF, since the lookup result is dereferenced
    // unchecked. The symbol's offset from the link address is kept: one linked at 0x80700010 is
    // found at base + 0x10.
    const test_support::GuestElf elf = test_support::read_guest_elf(test_support::build_path(PLIXO_MOD_BASIC_ELF));
    return base + (*elf.address_of(name) - kLinkAddress);
}

// Fixture for one registry, one mods folder and one guest memory window per case. A case calls
// add() for each package, then open(), then load(), and reaches the guest code through call(). The
// steps depend on each other: open() enables the ids that add() collected, and load() works on
// what open() scanned.
class ModLoading : public testing::Test {
protected:
    void SetUp() override {
        // The runtime's tables and export have to be in place before a mod loads, because linking
        // resolves imports, replacements and hooks against them.
        register_runtime_for_mods();
        registry_.register_game(kGame);
        entry_.game_id = "test";
        // This is the id the loader matches against the registered games. It differs from game_id
        // on purpose, so the two cannot be confused unnoticed.
        entry_.mod_game_id = kGame;
        // A fatal failure here ends SetUp, and GoogleTest then skips the test body, so no case
        // runs without a valid memory window.
        ASSERT_TRUE(memory_.valid());
        std::filesystem::create_directories(mods_);
    }

    // The process's function lookup and tables outlive the registry: give them back.
    void TearDown() override { registry_.unload_mods(); }

    std::uint8_t* rdram() { return memory_.rdram(); }
    // A fixture library copied into the mods folder as `as`, with the library it needs.
    void library(const std::string& fixture, const std::string& as) {
        // Without a copy option this throws if the target exists, so each library needs its own
        // name within a folder.
        std::filesystem::copy_file(mod_code_test::fixture_library(fixture), mods_ / as);
        // The dependency is shared by the fixture libraries, so a second call in the same folder
        // must accept the copy already there.
        std::filesystem::copy_file(mod_code_test::fixture_library("libfixture_dependency"),
                                   mods_ / mod_code_test::library_file("libfixture_dependency"),
                                   std::filesystem::copy_options::skip_existing);
    }

    std::uint64_t index_of(const std::string& id) const { return mod_builder::index_of(registry_, id); }
    // Empties the mods folder for what a case adds next. The registry closes its packages first,
    // as the next scan would: Windows deletes no file that a process holds open.
    void empty_mods_folder() {
        registry_.close_mods();
        std::filesystem::remove_all(mods_);
        std::filesystem::create_directories(mods_);
    }

    // Writes one package and remembers its id for open(). Passing std::nullopt makes a mod without
    // code, enough for dependency checks. The extra text is spliced into the manifest's JSON and
    // so has to start with its own comma.
    void add(const std::string& file, const std::string& id, const std::optional<ModFiles>& files,
             const std::string& version = "1.0.0", const std::string& extra = "") {
        mod_builder::write_package(mods_ / file, mod_builder::manifest(id, kGame, version, extra), files);
        ids_.push_back(id);
    }
    // Opens the folder and enables every mod added.
    void open() {
        // A package that cannot be opened is reported without ending the test, so every bad one is
        // named and the others are still enabled.
        for (const ModOpenError& error : registry_.scan_mod_folder(mods_)) {
            ADD_FAILURE() << error.path << ": " << describe_mod_open_status(error.status) << " " << error.error_param;
        }
        for (const std::string& id : ids_) {
            registry_.enable_mod(id, true, false);
        }
    }
    // Returns the refusals, empty on success, and lets the loader write the bytes of guest memory
    // it took into used_.
    std::vector<ModLoadFailure> load(std::uint32_t address = kLoadAddress) {
        return registry_.load_mods(entry_, rdram(), address, used_);
    }
    // Calls a guest function as the game would: a fresh register context, a0 in r4, and the
    // function found by its guest address. The result is the low 32 bits of r2.
    std::uint32_t call(std::uint32_t vram, std::uint32_t a0 = 0) {
        plixo_context ctx;
        plixo_context_init(&ctx);
        // The stack grows down from here, below the callback log at 0x80400000 and the mods at
        // 0x81000000, so guest stack writes cannot reach either.
        ctx.r29 = plixo::sign_extend_32(0x80300000u);
        ctx.r4 = a0;
        plixo::get_function(vram)(rdram(), &ctx);
        return static_cast<std::uint32_t>(ctx.r2);
    }
    // Returns the registry's own handle, not a copy, so fetch it again after the folder has been
    // closed or rescanned. An unknown id throws, which GoogleTest reports as a failure of the
    // case.
    const ModHandle& mod(const std::string& id) {
        for (const ModHandle& handle : registry_.opened_mods()) {
            if (handle.manifest.mod_id == id) {
                return handle;
            }
        }
        throw std::runtime_error("no mod " + id);
    }

    plixo_test::ScratchFolder scratch_;
    // Initialized from scratch_, so it has to stay declared after it.
    std::filesystem::path mods_ = scratch_.path() / "mods";
    // Declared after scratch_ and therefore destroyed before it, so the packages are closed by the
    // time the folder is removed.
    ModContext registry_;
    plixo::GameEntry entry_;
    platform::RdramReservation memory_ = platform::RdramReservation::create();
    // Emptying the folder does not clear this list. A case that goes on with other ids clears it
    // first, or open() would enable mods that are gone.
    std::vector<std::string> ids_;
    // Starts at a value no load produces, so an expected 0 proves that the loader wrote it.
    std::uint32_t used_ = 0xFFFFFFFF;
};

// Loads, or fails the test naming every refusal.
#define ASSERT_LOADS(expression)                                                                                       \
    do {                                                                                                               \
        const std::vector<ModLoadFailure> failures_ = (expression);                                                    \
        ASSERT_TRUE(failures_.empty()) << failure_text(failures_);                                                     \
    } while (0)

TEST_F(ModLoading, PlacesRelocatesTranslatesAndBindsAModsCode) {
    add("basic.pxm", "basic", basic_mod());
    open();
    // Leftovers where the zero-filled part goes must not survive the load.
    for (std::uint32_t a = kLoadAddress; a < kLoadAddress + 0x1000; a += 4) {
        // The pattern covers 0x1000 bytes, more than the 0x4C0 the mod takes, and is written
        // before the load so that an area the loader forgets to clear shows up.
        plixo::mem_u32(rdram(), a) = 0xDEADBEEF;
    }
    ASSERT_LOADS(load());

    // Code 0x90 bytes and data 0x20, then 0x10 zero-filled, then the gap.
    EXPECT_EQ(mod("basic").section_load_addresses, std::vector<std::int32_t>{static_cast<std::int32_t>(kLoadAddress)});
    // 0x90 + 0x20 + 0x10 = 0xC0, already a multiple of 16, plus the gap of 0x400 gives 0x4C0.
    EXPECT_EQ(used_, 0x4C0u);
    // The data words that hold addresses point at the data where it was placed.
    EXPECT_EQ(plixo::mem_u32(rdram(), 0x81000090u), 0x810000A4u);
    EXPECT_EQ(plixo::mem_u32(rdram(), 0x81000094u), 0x810000ACu);
    // The first zero-filled word, at 0x90 + 0x20 = 0xB0 from the load address. It held 0xDEADBEEF
    // before the load.
    EXPECT_EQ(plixo::mem_u32(rdram(), 0x810000B0u), 0u);

    // The two indices give different values, so both relocated pointers are followed by the
    // translated code, not just one.
    EXPECT_EQ(call(loaded("read_through_pointer"), 0), 22u);
    EXPECT_EQ(call(loaded("read_through_pointer"), 1), 44u);
    // Two calls in a row show that the counter lives in guest memory and starts from the zero or
    // data the load put there.
    EXPECT_EQ(call(loaded("count_up")), 1u);
    EXPECT_EQ(call(loaded("count_up")), 2u);
    EXPECT_EQ(call(loaded("call_import"), 5), 16u); // the runtime's export, then + 1
    EXPECT_EQ(registry_.active_game_index(), 0u);
}

TEST_F(ModLoading, LaysSectionsOutWithPaddingAndGaps) {
    // One section of 0x100 bytes with 0x20 zero-filled after them, then one of 0x10.
    N64Plixo::Context code;
    // Holds both sections back to back: 0x100 bytes and then 0x10. The 0x20 zero-filled bytes take
    // no room in the binary.
    code.rom.assign(0x110, 0);
    code.sections.resize(2);
    code.sections[0] = section(0, 0x80700000, 0x100, 0x20);
    code.sections[1] = section(0x100, 0x80800000, 0x10, 0);
    code.section_functions.resize(2);
    N64Plixo::Function function;
    function.vram = 0x80700000;
    function.words = {mod_code_test::stored_word(0x03E00008), 0}; // jr $ra; nop
    code.functions.push_back(function);
    // The list holds indices into code.functions, so 0 is the function just added.
    code.section_functions[0].push_back(0);
    N64Plixo::Reloc pointer; // section 1's word points at section 0 + 8
    pointer.address = 0x80800000;
    pointer.target_section = 0;
    pointer.target_section_offset = 8;
    pointer.type = N64Plixo::RelocType::R_MIPS_32;
    code.sections[1].relocs.push_back(pointer);
    // These four bytes, read in big-endian order, are 0x80700008: section 0's link address plus 8,
    // in agreement with the relocation's target offset. After loading, the same word must read
    // 0x81000008.
    code.rom[0x100 + 3] = 0x08;
    code.rom[0x100 + 2] = 0x00;
    code.rom[0x100 + 1] = 0x70;
    code.rom[0x100] = 0x80;
    add("layout.pxm", "layout", mod_builder::write_mod_files(code));
    open();

    ASSERT_LOADS(load());
    EXPECT_EQ(
        mod("layout").section_load_addresses,
        (std::vector<std::int32_t>{static_cast<std::int32_t>(0x81000000u), static_cast<std::int32_t>(0x81000520u)}));
    // Section 0 takes 0x100 + 0x20 + 0x400 = 0x520, and section 1 takes 0x10 + 0x400 = 0x410. The
    // gap after the last section counts as well.
    EXPECT_EQ(used_, 0x520u + 0x410u);
    EXPECT_EQ(plixo::mem_u32(rdram(), 0x81000520u), 0x81000008u);
}

TEST_F(ModLoading, ModsFollowEachOtherWithTheirOwnEventBlocksAndCallbacksRunInModOrder) {
    SideTable exporter;
    exporter.events = {"ready", "done"};
    exporter.exports = {"imported_value"};
    // The source "." makes this a callback on the mod's own event, while the user mod below names
    // the exporter by id for the same event.
    exporter.callbacks = {{"on_event_a", ".", "ready"}};
    SideTable user = basic_table("exporter");
    user.events = {"x", "y", "z"};
    user.callbacks = {{"on_event_b", "exporter", "ready"}};
    add("exporter.pxm", "exporter",
        mod_builder::build_mod_files(test_support::build_path(PLIXO_MOD_EXPORTER_ELF), exporter));
    add("user.pxm", "user", basic_mod(user), "1.0.0", R"(, "dependencies": ["exporter:1.0.0"])");
    open();
    // The user's callback comes first: its mod is moved before the exporter.
    registry_.set_mod_index("", "user", 0);

    ASSERT_LOADS(load());
    // Placed in the order the folder listed them: the first from the load address, the
    // second after it, with its events after the first one's.
    const bool exporter_first = index_of("exporter") < index_of("user");
    const ModHandle& first = mod(exporter_first ? "exporter" : "user");
    const ModHandle& second = mod(exporter_first ? "user" : "exporter");
    EXPECT_EQ(first.section_load_addresses[0], static_cast<std::int32_t>(kLoadAddress));
    const N64Plixo::Section& first_section = first.translator_context->sections[0];
    // Rounds the section and its zero-filled part up to 16 bytes and adds the gap. For the basic
    // mod that is 0xC0 + 0x400 = 0x4C0.
    const std::uint32_t first_used = ((first_section.size + first_section.bss_size + 15) & ~15u) + 0x400;
    EXPECT_EQ(static_cast<std::uint32_t>(second.section_load_addresses[0]), kLoadAddress + first_used);
    EXPECT_EQ(first.code_handle->get_base_event_index(), 0u);
    // Event blocks follow each other: after the exporter's two events the next index is 2, after
    // the user's three it is 3. Both together make the five counted below.
    EXPECT_EQ(second.code_handle->get_base_event_index(), exporter_first ? 2u : 3u);
    EXPECT_EQ(registry_.num_events(), 5u);
    // The user's import comes from the exporter's code.
    const auto user_code = static_cast<std::uint32_t>(mod("user").section_load_addresses[0]);
    // The user mod may have been placed second, so its own load address is the base here: 5 * 3 +
    // 1 = 16.
    EXPECT_EQ(call(loaded("call_import", user_code), 5), 16u);

    plixo_context ctx;
    plixo_context_init(&ctx);
    ctx.r29 = plixo::sign_extend_32(0x80300000u);
    // "ready" is the exporter's first event, so its global index is the exporter's base index plus
    // 0.
    plixo_trigger_event(rdram(), &ctx, mod("exporter").code_handle->get_base_event_index());
    // Two callbacks ran. The user's entry 0xB comes before the exporter's 0xA, because the user
    // mod was moved to the front.
    EXPECT_EQ(plixo::mem_u32(rdram(), kCallbackLog), 2u);
    EXPECT_EQ(plixo::mem_u32(rdram(), kCallbackLog + 4), 0xBu);
    EXPECT_EQ(plixo::mem_u32(rdram(), kCallbackLog + 8), 0xAu);
}

TEST_F(ModLoading, RefusesAGameIdThatWasNeverRegistered) {
    // The folder is neither filled nor opened: the game id alone causes the refusal, and the
    // failure carries that id in place of a mod's.
    entry_.mod_game_id = "unknown_game";
    const std::vector<ModLoadFailure> failures = load();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].mod_id, "unknown_game");
    EXPECT_EQ(failures[0].status, ModLoadStatus::InvalidGame);
    EXPECT_EQ(failures[0].details, "");
}

TEST_F(ModLoading, RefusesAModForANewerProgramWithTheVersionItNeeds) {
    mod_builder::write_package(mods_ / "new.pxm", mod_builder::manifest("new", kGame, "1.0.0", "", "9.8.7"));
    // The package is written without add(), which has no parameter for the minimum version, so the
    // id is recorded by hand for open() to enable.
    ids_.push_back("new");
    open();
    const std::vector<ModLoadFailure> failures = load();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].status, ModLoadStatus::MinimumVersionNotMet);
    EXPECT_EQ(failures[0].details, "9.8.7");
}

TEST_F(ModLoading, NamesMissingAndTooOldDependenciesOfEveryMod) {
    add("dep.pxm", "dep", std::nullopt, "1.2.0");
    add("user.pxm", "user", std::nullopt, "1.0.0", R"(, "dependencies": ["dep:1.3.0", "gone:1.0.0"])");
    add("other.pxm", "other", std::nullopt, "1.0.0", R"(, "dependencies": ["lost:2.0.0"])");
    open();
    // No package has this id. The load below must still report it as missing.
    registry_.enable_mod("gone", false, false);
    const std::vector<ModLoadFailure> failures = load();
    // Two failures come from "user" and one from "other": the checks go on after the first
    // failure, both within a mod and across mods.
    ASSERT_EQ(failures.size(), 3u) << failure_text(failures);
    // Looks for a failure anywhere in the list, so the case does not depend on the order of the
    // mods.
    const auto has = [&](const std::string& id, ModLoadStatus status, const std::string& details) {
        return std::any_of(failures.begin(), failures.end(), [&](const ModLoadFailure& f) {
            return f.mod_id == id && f.status == status && f.details == details;
        });
    };
    EXPECT_TRUE(has("user", ModLoadStatus::WrongDependencyVersion, "requires mod \"dep\" 1.3.0, got 1.2.0"));
    EXPECT_TRUE(has("user", ModLoadStatus::MissingDependency, "gone"));
    EXPECT_TRUE(has("other", ModLoadStatus::MissingDependency, "lost"));
    // Undone: nothing counts as loaded.
    EXPECT_EQ(registry_.is_dependency_met(index_of("user"), "dep"), DependencyStatus::NotLoaded);
}

TEST_F(ModLoading, ADependencyOfAHigherMinorVersionIsMet) {
    // As text "1.10.0" sorts before "1.2.0", so this is met only if the parts are compared as
    // numbers, 10 against 2.
    add("dep.pxm", "dep", std::nullopt, "1.10.0");
    add("user.pxm", "user", std::nullopt, "1.0.0", R"(, "dependencies": ["dep:1.2.0"])");
    open();
    ASSERT_LOADS(load());
    const std::uint64_t user = index_of("user");
    EXPECT_EQ(registry_.is_dependency_met(user, "dep"), DependencyStatus::Met);
    EXPECT_EQ(registry_.is_dependency_met(user, "unlisted"), DependencyStatus::NotDeclared);
    EXPECT_EQ(used_, 0u); // no code, no memory
}

TEST_F(ModLoading, CollectsTheCodeFailuresOfEveryModThenUndoesTheLoad) {
    add("a.pxm", "a", basic_mod());
    // One set of files serves both broken packages: b takes its symbols without the binary, c
    // takes its binary with two bytes in place of the symbols.
    ModFiles no_binary = basic_mod();
    zip_archive::testing::write_with_libzip(
        mods_ / "b.pxm",
        {{"mod.json", mod_builder::bytes_of(mod_builder::manifest("b", kGame))}, {"mod_syms.bin", no_binary.symbols}});
    ids_.push_back("b");
    zip_archive::testing::write_with_libzip(mods_ / "c.pxm",
                                            {{"mod.json", mod_builder::bytes_of(mod_builder::manifest("c", kGame))},
                                             {"mod_binary.bin", no_binary.binary},
                                             {"mod_syms.bin", std::vector<std::uint8_t>{'n', 'o'}}});
    ids_.push_back("c");
    open();
    const std::vector<ModLoadFailure> failures = load();
    ASSERT_EQ(failures.size(), 2u) << failure_text(failures);
    std::vector<ModLoadFailure> sorted = failures; // in the folder's order
    // Failures come in the order the folder was listed, which varies, so they are sorted by id
    // before being compared.
    std::sort(sorted.begin(), sorted.end(), [](const auto& x, const auto& y) { return x.mod_id < y.mod_id; });
    EXPECT_EQ(sorted[0].mod_id, "b");
    EXPECT_EQ(sorted[0].details, "Mod has a symbol file but no binary file");
    EXPECT_EQ(sorted[1].mod_id, "c");
    EXPECT_EQ(sorted[1].details, "Failed to parse mod symbol file");
    // Mod "a" has nothing wrong with it, yet its code is dropped too: one failure undoes the whole
    // load.
    EXPECT_TRUE(registry_.code_mods().empty());
    EXPECT_EQ(registry_.num_events(), 0u);
    EXPECT_EQ(mod("a").code_handle, nullptr);
}

TEST_F(ModLoading, HooksNeedTheGameCodeImage) {
    SideTable table = basic_table();
    table.hooks = {{"mod_constant", {kGameSectionRom, kGameFunction}, 0}};
    add("hooking.pxm", "hooking", basic_mod(table));
    open();
    // Compressed game code with no way to unpack it leaves the loader without a code image to hook
    // into, so the mod is refused although the function it names exists.
    entry_.code_is_compressed = true; // and no decompressor
    const std::vector<ModLoadFailure> failures = load();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].status, ModLoadStatus::FailedToLoadCode);
    EXPECT_EQ(failures[0].details, "Function hooks are currently unavailable in this project");
}

// Everything the files say about where bytes go is checked before anything is written.
TEST_F(ModLoading, RefusesModDataThatWouldLandOutsideItsPlace) {
    struct Case {
        const char* name;
        std::uint32_t load_address;
        bool truncate_binary;
        bool bad_target;
        std::string details;
    };
    const std::vector<Case> cases = {
        {"data beyond the binary", kLoadAddress, true, false, "Failed to parse mod symbol file"},
        {"no room left in guest memory", 0x9FF00000u, false, false,
         "Failed to parse mod symbol file:section 0: it does not fit in guest memory"},
        {"a relocation naming section 7 of 1", kLoadAddress, false, true, "Failed to parse mod symbol file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        empty_mods_folder();
        ids_.clear();
        ModFiles files = basic_mod();
        if (c.truncate_binary) {
            // Leaves 0x98 of the 0xB0 bytes that the symbols describe.
            files.binary.resize(0x90 + 8); // the code whole, the data cut short
        }
        if (c.bad_target) {
            // The relocations name local section 0: make the first name section 7.
            const std::array<std::uint8_t, 4> local_0 = {0x00, 0x00, 0x00, 0x80}; // little-endian words

            const auto at = std::search(files.symbols.begin(), files.symbols.end(), local_0.begin(), local_0.end());
            // Without a match, the write below would go past the end of the vector.
            ASSERT_NE(at, files.symbols.end());
            at[0] = 7;
        }
        add("bad.pxm", "bad", files);
        open();
        const std::uint32_t probe = c.load_address;
        // Marks the first word the mod would occupy. It must read the same after the refused load.
        plixo::mem_u32(rdram(), probe) = 0x5A5A5A5A;
        const std::vector<ModLoadFailure> failures = load(c.load_address);
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].status, ModLoadStatus::FailedToLoadCode);
        // Where the loader knows more, the details are the status text, a colon and the reason, as
        // in the case that runs out of guest memory.
        EXPECT_EQ(failures[0].details, c.details);
        EXPECT_EQ(plixo::mem_u32(rdram(), probe), 0x5A5A5A5Au);
    }
}

TEST_F(ModLoading, AFailedLoadLeavesNothingBoundAndTheNextLoadStartsClean) {
    add("basic.pxm", "basic", basic_mod(basic_table("missing_runtime_name_is_not_here")));
    open();
    // The import's dependency is not in the manifest: refused before any code is placed.
    std::vector<ModLoadFailure> failures = load();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].details, "Dependency is present in mod symbols but not in the manifest");

    // A link failure after translation and binding: every binding is gone afterwards.
    empty_mods_folder();
    // For the last load of this case. The load in between uses the table built by the lambda
    // below, whose import cannot be resolved.
    SideTable table = basic_table("*");
    add("basic.pxm", "basic", mod_builder::build_mod_files(test_support::build_path(PLIXO_MOD_BASIC_ELF), [] {
            SideTable t;
            t.imports = {{"imported_value", "."}}; // the mod exports no such function
            return t;
        }()));
    open();
    failures = load();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].details, "Imported function not found:.:imported_value");
    // The address count_up would have had must not resolve to anything, or a later caller could
    // reach the code of a mod that is not loaded.
    EXPECT_EQ(plixo::overlays::process_registry().find_function(loaded("count_up")), nullptr);
    EXPECT_EQ(mod("basic").code_handle, nullptr);

    empty_mods_folder();
    add("basic.pxm", "basic", basic_mod(table));
    open();
    ASSERT_LOADS(load());
    // The counter starts at 1 again, and the next check gives 2 * 3 + 1 = 7, so nothing of the
    // failed loads is left in memory or in the bindings.
    EXPECT_EQ(call(loaded("count_up")), 1u);
    EXPECT_EQ(call(loaded("call_import"), 2), 7u);
}

// An import from "." is the mod's own export, here one of the native library its manifest lists.
TEST_F(ModLoading, AnImportFromTheModItselfFindsItsNativeLibrary) {
    add("native.pxm", "native", basic_mod(basic_table(".")), "1.0.0",
        R"(, "native_libraries": {"native_imported_value": ["imported_value"]})");
    library("native_imported_value", mod_code_test::library_file("native_imported_value"));
    open();
    ASSERT_LOADS(load());
    // The runtime's export would give 3 * 3 + 1 = 10. Getting 16 shows that the import was bound
    // to the native library's function of the same name.
    EXPECT_EQ(call(loaded("call_import"), 3), 16u);
}

// Offline mods: code translated ahead of time into the library beside the package.
class OfflineMods : public ModLoading {
protected:
    // A mod of three functions, the second named, as the fixture libraries export them.
    static ModFiles three_functions(const SideTable::Replacement* replacement = nullptr) {
        N64Plixo::Context code;
        code.rom.assign(0x20, 0);
        code.sections.push_back(section(0, 0x80700000, 0x18, 0));
        code.sections.push_back(section(0x18, 0x80800000, 0x8, 0));
        code.section_functions.resize(2);
        for (std::uint32_t i = 0; i < 3; ++i) {
            N64Plixo::Function function;
            function.vram = 0x80700000 + 8 * i;
            function.words = {mod_code_test::stored_word(0x03E00008), 0};
            function.name = i == 1 ? "named_function" : "";
            code.functions.push_back(function);
            code.section_functions[0].push_back(i);
        }
        // An index into code.functions: the second one, which is the one with a name.
        code.exported_functions = {1};
        code.dependencies = {"*"};
        code.dependencies_by_name = {{"*", 0}};
        // The per-dependency tables need a slot for dependency 0 before the import is added to it.
        code.dependency_imports_by_name.resize(1);
        code.dependency_events_by_name.resize(1);
        code.add_import("imported_value", 0);
        if (replacement != nullptr) {
            // Only the replaced function's section and address are read from the argument. Its
            // other fields have no effect here.
            code.replacements.push_back({0, replacement->replaced.section_rom, replacement->replaced.vram, 0});
        }
        return mod_builder::write_mod_files(code);
    }
};

TEST_F(OfflineMods, OnlyTheExactSuffixMarksAnOfflineMod) {
    add("foo.OFFLINE.pxm", "foo", basic_mod()); // translated from its MIPS code
    add("x.offline.pxm", "x", three_functions());
    // The library takes the package's name without ".pxm", so it is "x.offline" in the platform's
    // library naming.
    library("code_full", mod_code_test::library_file("x.offline"));
    open();
    ASSERT_LOADS(load());
    EXPECT_EQ(call(loaded("count_up")), 1u);
    const auto x_code = static_cast<std::uint32_t>(mod("x").section_load_addresses[0]);
    // Function 0 of the library calls import 0 (the runtime's export) and adds 1000.
    EXPECT_EQ(call(x_code, 4), 1012u);

    // A package whose whole name is the suffix is offline too; here no library lies beside it.
    registry_.unload_mods();
    empty_mods_folder();
    // Otherwise open() would try to enable "foo" and "x", whose packages were just removed.
    ids_.clear();
    add(".offline.pxm", "bare", three_functions());
    open();
    const std::vector<ModLoadFailure> failures = load();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].details,
              "Failed to load offline mod library:" + (mods_ / mod_code_test::library_file(".offline")).string());
}

TEST_F(OfflineMods, ALibraryOfAnotherApiVersionIsNamedWithItsVersion) {
    add("y.offline.pxm", "y", three_functions());
    // The library is found and opened but reports API version 2. The details then give its file
    // name and that version, whereas a library that is not there is reported with its full path.
    library("code_api_version_2", mod_code_test::library_file("y.offline"));
    open();
    const std::vector<ModLoadFailure> failures = load();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].details,
              "Mod DLL has an unsupported API version:" + mod_code_test::library_file("y.offline") + ":2");
}

TEST_F(OfflineMods, AnOfflineModCannotReplaceAFunctionAnotherModHooks) {
    // Hooks need the game's code image, so one is supplied. Without it the hooking mod could be
    // refused for that instead of the conflict under test.
    plixo::set_rom_image(std::vector<std::uint8_t>(0x1000, 1));
    const SideTable::Replacement replaced{"", {kGameSectionRom, kGameFunction}, 0};
    add("x.offline.pxm", "x", three_functions(&replaced));
    library("code_full", mod_code_test::library_file("x.offline"));
    SideTable hooking = basic_table();
    // The same section and address as the replacement above. This overlap is the conflict, and the
    // refusal names the replacing mod, not the hooking one.
    hooking.hooks = {{"mod_constant", {kGameSectionRom, kGameFunction}, 0}};
    add("hooking.pxm", "hooking", basic_mod(hooking));
    open();
    const std::vector<ModLoadFailure> failures = load();
    ASSERT_EQ(failures.size(), 1u) << failure_text(failures);
    EXPECT_EQ(failures[0].mod_id, "x");
    EXPECT_EQ(failures[0].details, "Offline plixoiled mod has a function hooked by another mod");
}

TEST_F(ModLoading, AFunctionOutsideTheModsSectionsIsRefusedBeforeTranslation) {
    ModHandle handle = mod_code_test::make_mod(registry_, "hand_made");
    N64Plixo::Context& code = *handle.translator_context;
    code.sections.resize(4);
    N64Plixo::Function function;
    // One past the last of the four sections, whose indices run from 0 to 3. The handle is built
    // by hand and given straight to init_mod_code(), so no package parsing stands in front of the
    // check.
    function.section_index = 4;
    function.words = {mod_code_test::stored_word(0x03E00008), 0};
    code.functions.push_back(function);
    std::string error_param;
    EXPECT_EQ(registry_.init_mod_code(handle, 0, error_param), CodeModLoadStatus::FailedToParseSyms);
    EXPECT_EQ(handle.code_handle, nullptr);
}

TEST(DescribeFunctionLocation, GivesTheSectionUnpaddedAndTheFunctionInEightDigits) {
    EXPECT_EQ(describe_function_location(0x1060, 0x80012340), "section: 0x1060 func: 0x80012340");
    // Letters come out in lower case, and a short function address is padded with zeros while the
    // section is not.
    EXPECT_EQ(describe_function_location(0xABC, 0x340), "section: 0xabc func: 0x00000340");
}

// The process's registry, as the runtime holds it: an import from an optional dependency that
// is absent links, and calling it ends the program naming the mod, the function and the id.
TEST(UnmetDependency, CallingAnImportOfAnAbsentOptionalDependencyEndsTheProgram) {
    // In this style GoogleTest starts the program anew and runs this test from its beginning in
    // the child, so the setup before EXPECT_EXIT happens there as well.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    register_runtime_for_mods();
    plixo_test::ScratchFolder scratch;
    const std::filesystem::path mods = scratch.path() / "mods";
    std::filesystem::create_directories(mods);
    mod_builder::write_package(
        mods / "user.pxm",
        mod_builder::manifest("user", kGame, "1.0.0", R"(, "optional_dependencies": ["absent:1.0.0"])"),
        basic_mod(basic_table("absent")));
    platform::RdramReservation memory = platform::RdramReservation::create();
    // Runs in the child process alone, so the mod loaded into the process-wide registry does not
    // reach the cases after this one.
    const auto run = [&] {
        plixo::GameEntry entry;
        entry.mod_game_id = kGame;
        std::uint32_t used = 0;
        const std::vector<ModLoadFailure> failures = with_mod_context([&](ModContext& registry) {
            registry.register_game(kGame);
            registry.scan_mod_folder(mods);
            registry.enable_mod("user", true, false);
            return registry.load_mods(entry, memory.rdram(), kLoadAddress, used);
        });
        if (!failures.empty()) {
            std::fprintf(stderr, "load failed: %s\n", failure_text(failures).c_str());
            // A code other than the expected 1, so a failed load cannot pass for the fatal error
            // under test.
            std::exit(3);
        }
        plixo_context ctx;
        plixo_context_init(&ctx);
        ctx.r29 = plixo::sign_extend_32(0x80300000u);
        plixo::get_function(loaded("call_import"))(memory.rdram(), &ctx);
    };
    // The text is a regular expression matched against the child's stderr, hence the escaped full
    // stop. The message uses the mod's display name from the manifest, not its id.
    EXPECT_EXIT(run(), testing::ExitedWithCode(1),
                "Fatal error in mod \"Name of user\": Called function \"imported_value\" in unmet optional "
                "dependency \"absent\"\\.");
}

} // namespace
