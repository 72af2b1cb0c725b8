// The translator context of functions translated again for hooks, and the game glue's own
// hook points that such functions keep.

#include <algorithm>
#include <cstring>
#include <string>

#include "plixo/mod_patching.h"

namespace plixo::mods {
namespace {

// Functions are cut into whole words of this size, so a record of 10 bytes gives 10 / 4 = 2 words
// and the last two bytes are dropped.
constexpr std::uint32_t kWordSize = 4;

// Written by the translation driver before any game thread exists; read by the game-start
// loader afterwards.
GameHookPoints& hook_points_storage() {
    static GameHookPoints points;
    return points;
}

// One past the last function record of section `i`.
std::size_t section_function_end(const PatchSet& set, std::size_t i) {
    return i + 1 < set.sections.size() ? set.sections[i + 1].first_function : set.functions.size();
}

// Relocation records work like function records: a section owns those from its own `first_reloc`
// up to the next section's, so they must be grouped in section order. With `first_reloc` 0 and 3
// and five records in all, section 0 owns 0 to 2 and section 1 owns 3 and 4.
std::size_t section_reloc_end(const PatchSet& set, std::size_t i) {
    return i + 1 < set.sections.size() ? set.sections[i + 1].first_reloc : set.relocs.size();
}

} // namespace

// Replaces the whole earlier set. No lock is taken, and references handed out by
// `game_hook_points` see the new contents, so this has to be done before other threads read.
void register_game_hook_points(GameHookPoints points) {
    hook_points_storage() = std::move(points);
}

const GameHookPoints& game_hook_points() {
    return hook_points_storage();
}

// An empty set fits. Relocation ranges are not looked at here; `build_patch_context` clamps those
// itself.
bool patch_set_fits_image(const PatchSet& set, std::span<const std::uint8_t> code_image) {
    for (std::size_t i = 0; i < set.sections.size(); ++i) {
        const PatchSectionRecord& section = set.sections[i];
        const std::size_t end = section_function_end(set, i);
        // Has to come before the loop below, which indexes `functions` up to `end`.
        if (section.first_function > end || end > set.functions.size()) {
            return false;
        }
        for (std::size_t n = section.first_function; n < end; ++n) {
            // In 64 bits: a ROM address near the top must not wrap back into the image.
            const std::uint64_t start = std::uint64_t{section.rom} + set.functions[n].offset;
            // A function that ends exactly at the end of the image passes. With `rom` 0xFFFFFFF0
            // and offset 0x20 the start is 0x100000010 and is refused, where a 32-bit sum would
            // give 0x10.
            if (start + set.functions[n].size > code_image.size()) {
                return false;
            }
        }
    }
    return true;
}

// Functions keep their index from `set.functions`, which is also the number in their made-up name.
// With `game_changes` null, the words come straight from the image and no hook texts are attached.
N64Plixo::Context build_patch_context(const PatchSet& set, std::span<const std::uint8_t> code_image,
                                      const GameHookPoints* game_changes) {
    N64Plixo::Context context;
    context.rom.assign(code_image.begin(), code_image.end());
    context.sections.resize(set.sections.size());
    context.functions.resize(set.functions.size());
    context.section_functions.resize(set.sections.size());

    for (std::size_t i = 0; i < set.sections.size(); ++i) {
        const PatchSectionRecord& record = set.sections[i];
        // Indexes of a malformed set are clamped: nothing past the records is read.
        const std::size_t function_end = section_function_end(set, i);
        const std::size_t function_begin = std::min<std::size_t>(record.first_function, function_end);
        const std::size_t reloc_end = std::min(section_reloc_end(set, i), set.relocs.size());
        // With 10 records and a `first_reloc` of 12, both ends become 10 and the section gets no
        // relocations; unclamped, the subtraction that sizes `section.relocs` would wrap to a huge
        // count.
        const std::size_t reloc_begin = std::min<std::size_t>(record.first_reloc, reloc_end);

        N64Plixo::Section& section = context.sections[i];
        section.rom = record.rom;
        section.ram = record.vram;
        section.size = 0;
        section.function_vrams.assign(function_end - function_begin, 0);
        section.relocs.resize(reloc_end - reloc_begin);
        section.name = "patch_section_" + std::to_string(i);
        section.relocatable = record.relocatable;

        std::vector<std::size_t>& indexes = context.section_functions[i];
        for (std::size_t n = function_begin; n < function_end; ++n) {
            indexes.push_back(n);
            const PatchFunctionRecord& function_record = set.functions[n];
            N64Plixo::Function& function = context.functions[n];
            function.vram = record.vram + function_record.offset;
            // A section at ROM 0x2000 and address 0x80100000 puts a function with offset 0x40 at
            // ROM 0x2040 and address 0x80100040. The ROM address is the key for both lookups in
            // `game_changes`.
            function.rom = record.rom + function_record.offset;
            function.name = "patch_function_" + std::to_string(n);
            function.section_index = static_cast<std::uint16_t>(i);
            function.ignored = false;
            function.native = false;
            function.empty_body = false;
            function.hook_texts.clear();
            if (game_changes != nullptr) {
                if (const auto found = game_changes->texts.find(function.rom); found != game_changes->texts.end()) {
                    function.hook_texts = found->second;
                }
            }
            const std::uint64_t start = std::uint64_t{record.rom} + function_record.offset;
            const std::uint32_t word_count = function_record.size / kWordSize;
            function.words.reserve(word_count);
            for (std::uint32_t w = 0; w < word_count; ++w) {
                const std::uint64_t at = start + std::uint64_t{w} * kWordSize;
                // Keeps the words read so far and drops the rest. In an image of 0x100 bytes, a
                // 16-byte function at 0xF8 gets the words at 0xF8 and 0xFC and stops at 0x100.
                if (at + kWordSize > code_image.size()) {
                    break;
                }
                std::uint32_t word = 0;
                // Copied in the byte order of the image, without swapping, so the replacement
                // words in `patched_words` must use that order too.
                std::memcpy(&word, code_image.data() + at, sizeof(word));
                function.words.push_back(word);
            }
            if (game_changes != nullptr) {
                if (const auto found = game_changes->patched_words.find(function.rom);
                    found != game_changes->patched_words.end()) {
                    for (const auto& [index, word] : found->second) {
                        // The index counts words from the start of the function, so 3 replaces
                        // bytes 12 to 15. This runs after the image words are in place, and an
                        // index past the words actually read is ignored.
                        if (index < function.words.size()) {
                            function.words[index] = word;
                        }
                    }
                }
            }
            // A list for each address, so functions of different sections that share one address
            // are all kept.
            context.functions_by_vram[function.vram].push_back(n);
        }

        for (std::size_t r = reloc_begin; r < reloc_end; ++r) {
            const PatchRelocRecord& reloc_record = set.relocs[r];
            N64Plixo::Reloc& reloc = section.relocs[r - reloc_begin];
            reloc.address = record.vram + reloc_record.offset;
            reloc.target_section_offset = reloc_record.target_offset;
            // For an event the record's target offset doubles as the symbol index. The test uses
            // the full section value, before the next statement cuts it to 16 bits.
            reloc.symbol_index =
                reloc_record.target_section == N64Plixo::event_section ? reloc_record.target_offset : 0;
            reloc.target_section = static_cast<std::uint16_t>(reloc_record.target_section & 0xFFFF);
            reloc.type = static_cast<N64Plixo::RelocType>(reloc_record.type & 0xFF);
            reloc.reference = true;
        }
    }
    return context;
}

} // namespace plixo::mods
