#pragma once

// Hooking game functions: the hooked functions are translated again from the game's code with
// calls of the hook runner at their entry and before each return, and the native entry of
// each start-up translation is patched with a jump to the new code.
//
// A PatchSet describes the functions to translate again, grouped by section with the
// relocations that lie inside them; build_patch_context turns it into a translator context of
// synthetic sections ("patch_section_<i>") and functions ("patch_function_<n>").

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <N64Plixo/context.h>

#include "plixo/mod_code_handle.h"
#include "plixo/mod_context.h"
#include "plixo/overlays.h"
#include "plixo/plixo_context.h"

namespace plixo::mods {

struct PatchSectionRecord {
    std::uint32_t rom = 0;  // offset of the section's first byte in the code image
    std::uint32_t vram = 0; // link address
    std::uint16_t base_section_index = 0;
    std::uint64_t first_function = 0; // index of its first record in PatchSet::functions
    std::uint64_t first_reloc = 0;    // index of its first record in PatchSet::relocs
    bool relocatable = false;
};

struct PatchFunctionRecord {
    std::uint32_t offset = 0; // from the section's link address
    std::uint32_t size = 0;   // bytes of code
};

struct PatchRelocRecord {
    std::uint32_t offset = 0; // of the relocated instruction, from the section's link address
    std::uint32_t target_section = 0;
    std::uint32_t target_offset = 0;
    std::uint32_t type = 0;
};

// A hook whose target function the runtime's own patch code replaces: it is applied to that
// patch function instead.
struct PatchHookRecord {
    std::uint16_t patch_section = 0;
    std::uint64_t patch_function = 0;
    HookDefinition definition;
    std::uint64_t slot = 0;
};

struct PatchSet {
    std::vector<PatchSectionRecord> sections;
    std::vector<PatchFunctionRecord> functions;
    std::vector<PatchRelocRecord> relocs;
    std::vector<plixo_func*> native_entries; // one per function record
    HookSlotMap entry_hooks;                 // function record index to hook slot
    HookSlotMap return_hooks;
    std::vector<PatchHookRecord> patch_hooks;
};

// Hook entries as load_mods hands them over: sorted by section ROM address, then function
// address.
using BaseHookList = std::vector<std::pair<HookDefinition, std::uint64_t>>;

// Text the translation driver attached to instructions of a game function (the key -1 is the
// function's start), by the function's ROM address (its first byte in the code image).
using GameHookTextMap = std::unordered_map<std::uint32_t, std::unordered_map<std::int32_t, std::string>>;
// Instruction words the translation driver changed in a game function, by the function's ROM
// address: {word index, the word as stored in the code bytes}.
using GameWordPatchMap = std::unordered_map<std::uint32_t, std::vector<std::pair<std::uint32_t, std::uint32_t>>>;

// The game glue's own changes to the game's functions: hook points with the handler of the
// events they raise, and patched instructions. Functions translated again for mod hooks keep
// them, so they behave as their start-up translations and the glue still sees its events.
struct GameHookPoints {
    GameHookTextMap texts;
    GameWordPatchMap patched_words;
    void (*trigger_event)(std::uint8_t* rdram, plixo_context* ctx, std::uint32_t event_index) = nullptr;
};

// Set by the translation driver at start-up, before any game thread runs; replaces what was
// registered before.
void register_game_hook_points(GameHookPoints points);
const GameHookPoints& game_hook_points();

// A translator context holding only the set's functions. Words are copied only from inside
// `code_image`: a function that leaves it gets the words that lie inside (see
// patch_set_fits_image). `game_changes`, when given, supplies each function's inserted texts
// and patched words.
N64Plixo::Context build_patch_context(const PatchSet& set, std::span<const std::uint8_t> code_image,
                                      const GameHookPoints* game_changes = nullptr);

// Every function of the set lies wholly inside `code_image`.
bool patch_set_fits_image(const PatchSet& set, std::span<const std::uint8_t> code_image);

// The first pass's walk over the game's sections (`section_map`: section ROM address to row)
// as `registry` describes them. Hooks on a function that the runtime's patch code replaces go
// to `set.patch_hooks`. A failure is the single record {"", FailedToLoadCode, status text +
// ":" + location}.
std::vector<ModLoadFailure>
collect_base_hook_functions(const BaseHookList& hooks, const overlays::SectionVromMap& section_map,
                            const overlays::PatchedFunctionMap& base_patched, PatchSet& set,
                            const overlays::SectionRegistry& registry = overlays::process_registry());
// The same over the runtime's patch sections: none is relocatable and no function is
// redirected.
std::vector<ModLoadFailure>
collect_patch_hook_functions(const BaseHookList& hooks, const overlays::SectionVromMap& patch_section_map,
                             PatchSet& set, const overlays::SectionRegistry& registry = overlays::process_registry());

// Translates the set's functions again with their hooks and patches each native entry with a
// jump to its new code; `jumps` receives every patched entry with its saved bytes. None (and
// no entry left patched) when a function leaves the image, translation fails or a game
// function the code calls is missing. The code's events go to `trigger_event` (the game's
// handler: game functions raise no mod events).
std::unique_ptr<LivePlixoilerCodeHandle> regenerate_hooked_functions(const PatchSet& set,
                                                                     std::span<const std::uint8_t> code_image,
                                                                     HookJumps& jumps,
                                                                     const GameHookPoints* game_changes = nullptr);

// Puts the saved bytes back into every entry of `jumps` and empties it.
void restore_hook_jumps(HookJumps& jumps);

} // namespace plixo::mods
