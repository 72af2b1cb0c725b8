// The game-start loader: chooses the enabled mods for the started game, checks their
// dependencies, places their code in guest memory one mod after the other, then sets the code
// up and links it (mod_code_setup.cpp, mod_linking.cpp). Every failure of a step is collected
// for all mods before the load stops and undoes itself.

#include <N64Plixo/context.h>
#include <N64Plixo/mod_symbols.h>

#include <algorithm>
#include <cstdio>
#include <span>

#include "platform/virtual_memory.h"
#include "plixo/export_registry.h"
#include "plixo/function_lookup.h"
#include "plixo/mod_context.h"
#include "plixo/mod_events.h"
#include "plixo/mod_hooks.h"
#include "plixo/mod_patching.h"
#include "plixo/overlays.h"
#include "plixo/rdram.h"
#include "plixo/rom_image.h"

namespace plixo::mods {
namespace {

// Mods must leave at least this much of the RDRAM window to the guest heap that follows them.
constexpr std::uint64_t kGuestHeapReserve = std::uint64_t{1} << 20;
constexpr std::uint64_t kWindowEnd = kKseg0Base + platform::kRdramWindowSize;
// Gap between two placed sections, after each is padded to 16 bytes.
constexpr std::uint64_t kSectionGap = 0x400;

std::string version_text(const ModVersion& version) {
    return std::to_string(version.major) + "." + std::to_string(version.minor) + "." + std::to_string(version.patch);
}

std::string status_message(CodeModLoadStatus status, const std::string& error_param) {
    std::string message = describe_code_load_status(status);
    if (!error_param.empty()) {
        message += ":" + error_param;
    }
    return message;
}

std::span<const std::uint8_t> as_bytes(const std::vector<char>& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

// A mod without an open file reads as one whose member is absent, so callers need only look at
// found.
std::vector<char> read_member(ModHandle& mod, const char* name, bool& found) {
    found = false;
    if (mod.manifest.file_handle == nullptr) {
        return {};
    }
    return mod.manifest.file_handle->read_file(name, found);
}

} // namespace

// Works in phases, each run for all mods before its failures are looked at, so a phase can rely on
// the one before it having succeeded for every mod. An unknown game is refused before anything
// changes; a later failure is returned after unload_mods has undone the load. On success, used is
// the number of guest bytes taken from load_address on, gaps included.
std::vector<ModLoadFailure> ModContext::load_mods(const GameEntry& entry, std::uint8_t* rdram,
                                                  std::uint32_t load_address, std::uint32_t& used) {
    used = 0;
    const auto game = registered_games_.find(entry.mod_game_id);
    if (game == registered_games_.end()) {
        return {{entry.mod_game_id, ModLoadStatus::InvalidGame, {}}};
    }
    if (!patched_functions_.empty()) {
        // The game's code carries this load's replacements: a second set cannot be laid over it.
        std::puts("Mods already loaded!");
        return {};
    }
    // A load after a successful one (without replacements) starts from nothing, so no table
    // keeps functions of code that this load replaces.
    unload_mods();

    std::vector<std::uint8_t> decompressed_code;
    std::span<const std::uint8_t> code_image = rom_image();
    // A compressed game without a decompressor ends up with an empty image, which makes
    // rom_available false and refuses mods with hooks. decompressed_code backs the span, so it has
    // to live until the base hooks are patched.
    if (entry.code_is_compressed) {
        if (entry.code_decompressor != nullptr) {
            decompressed_code = entry.code_decompressor(rom_image());
        }
        code_image = decompressed_code;
    }
    const bool rom_available = !code_image.empty();
    overlays::PatchedFunctionMap base_patched;
    overlays::build_patched_function_map(base_patched);
    const overlays::SectionVromMap section_map = overlays::get_vrom_section_map();

    std::vector<ModLoadFailure> failures;
    // Moves the list out, so its result has to be returned at once.
    const auto fail = [&] {
        unload_mods();
        return std::move(failures);
    };

    // Choose the mods; the code content type's callback lists those with code in code_mods_.
    std::vector<std::uint64_t> chosen;
    for (std::uint64_t index = 0; index < opened_mods_.size(); ++index) {
        ModHandle& mod = opened_mods_[index];
        const std::string& id = mod.manifest.mod_id;
        const bool for_game =
            std::find(mod.game_indexes.begin(), mod.game_indexes.end(), game->second) != mod.game_indexes.end();
        if (!for_game || (!enabled_mods_.contains(id) && !auto_enabled_mods_.contains(id))) {
            continue;
        }
        chosen.push_back(index);
        loaded_mods_by_id_[id] = index;
        std::printf("Loading mod %s\n", id.c_str());
        std::string error_param;
        if (const ModLoadStatus status = load_mod(mod, error_param); status != ModLoadStatus::Good) {
            failures.push_back({id, status, std::move(error_param)});
        }
    }
    if (!failures.empty()) {
        return fail();
    }

    // A separate pass, since a mod may depend on one that stands later in opened_mods_; by now
    // every chosen mod is in loaded_mods_by_id_.
    for (const std::uint64_t index : chosen) {
        std::vector<std::pair<ModLoadStatus, std::string>> unmet;
        check_dependencies(opened_mods_[index], unmet);
        for (auto& [status, details] : unmet) {
            failures.push_back({opened_mods_[index].manifest.mod_id, status, std::move(details)});
        }
    }
    if (!failures.empty()) {
        return fail();
    }

    std::vector<std::uint32_t> base_event_indexes(opened_mods_.size(), 0);
    std::uint32_t address = load_address;
    for (const std::uint64_t index : code_mods_) {
        // Read before the call, because load_mod_code adds the mod's own events to num_events_:
        // with 10 events so far and 3 in this mod, its first is 10 and the next mod's is 13.
        const auto first_event = static_cast<std::uint32_t>(num_events_);
        std::uint32_t mod_used = 0;
        std::string error_param;
        const CodeModLoadStatus status =
            load_mod_code(rdram, section_map, opened_mods_[index], address, rom_available, mod_used, error_param);
        if (status != CodeModLoadStatus::Good) {
            failures.push_back({opened_mods_[index].manifest.mod_id, ModLoadStatus::FailedToLoadCode,
                                status_message(status, error_param)});
            continue;
        }
        used += mod_used;
        address += mod_used;
        base_event_indexes[index] = first_event;
    }
    if (!failures.empty()) {
        return fail();
    }

    // The tables get their size only now, when every mod has added its events and hook slots, and
    // before init_mod_code and the linking run.
    resize_event_table(num_events_);
    resize_hook_slots(hook_slots_.size());
    processed_hook_slots_.assign(hook_slots_.size(), false);

    for (const std::uint64_t index : code_mods_) {
        std::string error_param;
        const CodeModLoadStatus status = init_mod_code(opened_mods_[index], base_event_indexes[index], error_param);
        if (status != CodeModLoadStatus::Good) {
            failures.push_back({opened_mods_[index].manifest.mod_id, ModLoadStatus::FailedToLoadCode,
                                status_message(status, error_param)});
        }
    }
    if (!failures.empty()) {
        return fail();
    }

    for (const std::uint64_t index : code_mods_) {
        std::string error_param;
        const CodeModLoadStatus status = resolve_mod_code_links(opened_mods_[index], index, base_patched, error_param);
        if (status != CodeModLoadStatus::Good) {
            failures.push_back({opened_mods_[index].manifest.mod_id, ModLoadStatus::FailedToLoadCode,
                                status_message(status, error_param)});
        }
    }
    if (!failures.empty()) {
        return fail();
    }

    std::vector<std::pair<HookDefinition, std::uint64_t>> base_hooks;
    // Each slot learns whether its hook is at the return; a slot whose flag is still false after
    // linking goes on to apply_mod_patches.
    for (const auto& [definition, slot] : hook_slots_) {
        set_hook_slot_return(slot, definition.at_return);
        if (!processed_hook_slots_[slot]) {
            base_hooks.emplace_back(definition, slot);
        }
    }
    if (!base_hooks.empty()) {
        // Orders by section, then by address, so the hooks of one section stand together: section
        // 0x1000 with function 0x80002000 comes before section 0x2000 with 0x80001000. An entry
        // and a return hook of one function compare equal, and std::sort leaves their order open.
        std::sort(base_hooks.begin(), base_hooks.end(), [](const auto& a, const auto& b) {
            return std::pair(a.first.section_rom, a.first.function_vram) <
                   std::pair(b.first.section_rom, b.first.function_vram);
        });
        failures = apply_mod_patches(base_hooks, section_map, base_patched, code_image);
        if (!failures.empty()) {
            return fail();
        }
    }

    sort_event_callbacks(*this);
    sort_hook_callbacks(*this);
    active_game_index_ = game->second;
    return {};
}

// Undoes a load however far it got, which is why load_mods calls it both up front and on failure.
// Lists are emptied once their entries are undone, so a second call finds nothing left to restore.
// The opened mods themselves stay, ready for the next load.
void ModContext::unload_mods() {
    // First nothing may reach the mods' code any more: replaced entries get their bytes back,
    // the function lookup forgets the mod functions, the slot and event tables their callbacks.
    for (const auto& [entry, patched] : patched_functions_) {
        ModHandle::restore_function_bytes(entry, patched.saved_bytes);
    }
    patched_functions_.clear();
    restore_hook_jumps(base_hook_jumps_);
    restore_hook_jumps(patch_hook_jumps_);
    // Goes from the newest binding to the oldest, so an address bound twice ends with the function
    // of its earliest entry: with (A, f0) and then (A, f1) in the list, f1 is written first and f0
    // last.
    for (auto bound = bound_functions_.rbegin(); bound != bound_functions_.rend(); ++bound) {
        overlays::bind_function_vram(bound->first, bound->second);
    }
    bound_functions_.clear();
    loaded_mods_by_id_.clear();
    hook_slots_.clear();
    processed_hook_slots_.clear();
    for (N64Plixo::HookTrampoline& trampoline : hook_trampolines_) {
        N64Plixo::free_hook_trampoline(trampoline);
    }
    hook_trampolines_.clear();
    clear_event_table();
    clear_hook_slots();
    num_events_ = overlays::base_event_count();
    active_game_index_ = kNoIndex;

    // Then the code itself can go, with the libraries and tables that point into it.
    base_hook_code_.reset();
    patch_hook_code_.reset();
    for (ModHandle& mod : opened_mods_) {
        mod.code_handle.reset();
        mod.native_library_exports.clear();
        mod.native_library_handles.clear();
        mod.exports_by_name.clear();
        mod.events_by_name.clear();
    }
    code_mods_.clear();
}

// Replaces out with the unmet requirements of this mod; an empty list means they are all met.
// Optional dependencies are passed over: neither their absence nor an old version is reported.
void ModContext::check_dependencies(ModHandle& mod, std::vector<std::pair<ModLoadStatus, std::string>>& out) {
    out.clear();
    if (!mod.manifest.dependencies.empty()) {
        mod.runtime_toggleable = false;
    }
    for (const ModDependency& dependency : mod.manifest.dependencies) {
        if (dependency.optional) {
            continue;
        }
        // Only mods chosen for this load are in the map, so one that is opened but not enabled
        // counts as missing.
        const auto loaded = loaded_mods_by_id_.find(dependency.mod_id);
        if (loaded == loaded_mods_by_id_.end()) {
            out.emplace_back(ModLoadStatus::MissingDependency, dependency.mod_id);
            continue;
        }
        ModHandle& dependency_mod = opened_mods_[loaded->second];
        dependency_mod.runtime_toggleable = false;
        const ModVersion& got = dependency_mod.manifest.version;
        // The version asked for is a minimum: with 1.2.0 required, 1.3.0 passes and 1.1.9 is
        // reported as "got 1.1.9".
        if (got < dependency.version) {
            out.emplace_back(ModLoadStatus::WrongDependencyVersion, "requires mod \"" + dependency.mod_id + "\" " +
                                                                        version_text(dependency.version) + ", got " +
                                                                        version_text(got));
        }
    }
}

// Reads and parses the mod, plans an address for each section, checks the relocations, and only
// then writes to guest memory. Events and hook slots are counted last. A refused mod therefore
// leaves rdram, num_events_ and hook_slots_ as they were, and ram_used at 0.
CodeModLoadStatus ModContext::load_mod_code(std::uint8_t* rdram, const overlays::SectionVromMap& section_map,
                                            ModHandle& mod, std::uint32_t load_address, bool rom_available,
                                            std::uint32_t& ram_used, std::string& error_param) {
    ram_used = 0;
    bool syms_found = false;
    bool binary_found = false;
    const std::vector<char> syms = read_member(mod, "mod_syms.bin", syms_found);
    const std::vector<char> binary = read_member(mod, "mod_binary.bin", binary_found);
    if (syms_found && !binary_found) {
        return CodeModLoadStatus::HasSymsButNoBinary;
    }
    if (binary_found && !syms_found) {
        return CodeModLoadStatus::HasBinaryButNoSyms;
    }
    N64Plixo::Context& code = *mod.translator_context;
    if (N64Plixo::read_mod_symbol_file(as_bytes(syms), as_bytes(binary), section_map, code) !=
        N64Plixo::SymbolFileResult::ok) {
        return CodeModLoadStatus::FailedToParseSyms;
    }
    if (!rom_available && !code.hooks.empty()) {
        return CodeModLoadStatus::HooksUnavailable;
    }
    // Mod code reads the game sections' load addresses at run time and may call any of their
    // functions: their symbols are not listed to check against.
    code.references_relocatable = true;
    code.skip_reference_symbol_checks = true;
    mod.exports_by_name.clear();
    mod.events_by_name.clear();
    mod.populate_exports();
    mod.populate_events();
    // The special names "*" and "." need no manifest entry. An optional dependency satisfies the
    // check too, as the manifest's index lists both kinds.
    for (const std::string& dependency : code.dependencies) {
        if (dependency != "*" && dependency != "." && !mod.manifest.dependencies_by_id.contains(dependency)) {
            return CodeModLoadStatus::MissingDependencyInManifest;
        }
    }

    // Where each section goes, all of it checked before one byte is written: the bytes come
    // from the binary, and the placed sections and the words relocated in them stay inside the
    // RDRAM window with room left for the guest heap.
    const auto refuse = [&](std::size_t section, const char* why) {
        error_param = "section " + std::to_string(section) + ": " + why;
        return CodeModLoadStatus::FailedToParseSyms;
    };
    // Guest addresses from 0x80000000 up are negative in this signed form, so each is cast to 32
    // bits unsigned before it is widened; otherwise its sign would be extended into the 64-bit
    // sums.
    std::vector<std::int32_t> addresses(code.sections.size());
    std::uint64_t running = load_address;
    if (running < kKseg0Base || running > kWindowEnd - kGuestHeapReserve) {
        error_param = "load address outside guest memory";
        return CodeModLoadStatus::FailedToParseSyms;
    }
    for (std::size_t i = 0; i < code.sections.size(); ++i) {
        const N64Plixo::Section& section = code.sections[i];
        // A fixed section stays at its own address and takes no room here: its bytes are not
        // copied, and pointers to it shift by zero in the last loop.
        if (section.fixed_address) {
            addresses[i] = static_cast<std::int32_t>(section.ram);
            continue;
        }
        // Summed in 64 bits: rom 0xFFFFFFF0 with size 0x20 gives 0x100000010 and is refused, where
        // 32 bits would wrap to 0x10.
        if (std::uint64_t{section.rom} + section.size > binary.size()) {
            return refuse(i, "its bytes lie beyond the binary");
        }
        // From 0x80800000, size 0x123 and bss 0x10 end at 0x80800133, are padded to 0x80800140,
        // and the next section starts at 0x80800540. The gap counts towards the limit, even after
        // the last section.
        const std::uint64_t end = running + section.size + section.bss_size;
        const std::uint64_t next = ((end + 15) & ~std::uint64_t{15}) + kSectionGap;
        if (next > kWindowEnd - kGuestHeapReserve) {
            return refuse(i, "it does not fit in guest memory");
        }
        addresses[i] = static_cast<std::int32_t>(running);
        running = next;
    }
    for (std::size_t i = 0; i < code.sections.size(); ++i) {
        const N64Plixo::Section& section = code.sections[i];
        for (const N64Plixo::Reloc& reloc : section.relocs) {
            // Only full-word pointers to the mod's own sections are handled in this function. The
            // writing loop further down uses the same condition, and the two must stay alike, or
            // it would write words that were never checked.
            if (reloc.type != N64Plixo::RelocType::R_MIPS_32 || reloc.reference) {
                continue;
            }
            if (reloc.target_section >= code.sections.size()) {
                return refuse(i, "a relocation names a section that does not exist");
            }
            // An address below section.ram wraps to a huge offset, which is why inside compares
            // the addresses first. With ram 0x1000 and a total size of 0x20, a word at 0x101C ends
            // exactly at the limit and passes, while 0x1020 is refused.
            const std::uint64_t offset = std::uint64_t{reloc.address} - section.ram;
            const std::uint64_t word = static_cast<std::uint32_t>(addresses[i]) + offset;
            const bool inside =
                reloc.address >= section.ram && offset + 4 <= std::uint64_t{section.size} + section.bss_size;
            if (!inside || word % 4 != 0 || word < kKseg0Base || word + 4 > kWindowEnd) {
                return refuse(i, "a relocated word lies outside the section or is not aligned");
            }
        }
    }

    for (std::size_t i = 0; i < code.sections.size(); ++i) {
        const N64Plixo::Section& section = code.sections[i];
        if (section.fixed_address) {
            continue;
        }
        const auto address = static_cast<std::uint32_t>(addresses[i]);
        copy_to_rdram(rdram, address, reinterpret_cast<const std::uint8_t*>(binary.data()) + section.rom, section.size);
        // The binary holds no bytes for bss, and this memory may still hold those of an earlier
        // load, so it has to be zeroed.
        for (std::uint32_t b = 0; b < section.bss_size; ++b) {
            mem_u8(rdram, address + section.size + b) = 0;
        }
    }
    // Runs after all copying, since a copy would overwrite a relocated word with its original
    // value.
    for (std::size_t i = 0; i < code.sections.size(); ++i) {
        const N64Plixo::Section& section = code.sections[i];
        for (const N64Plixo::Reloc& reloc : section.relocs) {
            if (reloc.type != N64Plixo::RelocType::R_MIPS_32 || reloc.reference) {
                continue;
            }
            const N64Plixo::Section& target = code.sections[reloc.target_section];
            const std::uint32_t word = reloc.address - section.ram + static_cast<std::uint32_t>(addresses[i]);
            // The stored word is an address as linked, so it moves by as much as its target: with
            // target.ram 0x81000000 placed at 0x80800540, 0x81000010 becomes 0x80800550. A move
            // downwards works through unsigned wraparound.
            mem_u32(rdram, word) += static_cast<std::uint32_t>(addresses[reloc.target_section]) - target.ram;
        }
    }
    ram_used = static_cast<std::uint32_t>(running - load_address);
    mod.section_load_addresses = std::move(addresses);

    num_events_ += mod.num_events();
    for (const N64Plixo::FunctionHook& hook : code.hooks) {
        const HookDefinition definition{hook.base_section_vrom, hook.base_vram, (hook.flags & 1) != 0};
        // The size is read before the insertion, so slots number 0, 1, 2 in order of first
        // appearance. A hook that another mod already placed on the same function, at the same
        // end, keeps its slot, and the two share it.
        hook_slots_.try_emplace(definition, hook_slots_.size());
    }
    code.rom.assign(binary.begin(), binary.end());
    return CodeModLoadStatus::Good;
}

} // namespace plixo::mods
