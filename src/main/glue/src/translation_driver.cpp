/*
 * Translates the game's MIPS code to host code at start-up and publishes the result for the rest
 * of the run. The ROM and its decompressed segments form a code image, from which the game's
 * tables build a translator context. Its functions are marked, patched and hooked before they are
 * generated into one module. Everything that must outlive the translation is kept in a single
 * shared object, which the section registry, the entry point and the crash lookup read.
 * register_prepare_game_code has to run before the game starts, and game_entrypoint works only
 * after a successful translation.
 */
#include "glue/translation_driver.h"

#include <N64Plixo/context.h>
#include <N64Plixo/function_name_sets.h>
#include <N64Plixo/live_code_module.h>
#include <N64Plixo/live_generator.h>
#include <N64Plixo/live_runtime.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <unordered_map>

#include "glue/crash_report.h"
#include "glue/segment_decompression.h"
#include "glue/tlb.h"
#include "platform/standard_streams.h"
#include "plixo/function_lookup.h"
#include "plixo/game_start.h"
#include "plixo/mod_patching.h"
#include "plixo/overlays.h"
#include "plixo/rom_image.h"
#include "thalvix/error.h"
#include "thalvix/external_messages.h"

namespace glue {
namespace {

using plixo::overlays::SectionFunctionRecord;
using plixo::overlays::SectionRecord;
using plixo::overlays::SectionRelocRecord;

constexpr const char* kDriverSource = "src/main/glue/src/translation_driver";
constexpr std::uint32_t kDriverInstructionSize = 4;
// A crash inside the last function still names it; the table does not record sizes.
constexpr std::uintptr_t kLastFunctionReach = 0x10000;
// The code image grows in whole 16-byte lines.
constexpr std::size_t kImageGranule = 16;

// The name is a copy, because the translator context it comes from is gone once
// translate_game_code returns.
struct NativeFunctionEntry {
    std::uintptr_t address;
    std::string name;
};

// What a translation leaves for the rest of the run. The section registry points into the
// three section lists, and generated code and crash reports use the module and the native
// table, so none of them changes while the game runs.
struct PublishedGameCode {
    // Owns the generated code. The function records, the native table and usually the entry
    // pointer hold addresses inside it.
    std::unique_ptr<N64Plixo::LiveCodeModule> module;
    // One list per section, in section order; section_records points into these lists, so they
    // must not be resized after publishing.
    std::vector<std::vector<SectionFunctionRecord>> function_tables;
    std::vector<std::vector<SectionRelocRecord>> reloc_tables;
    std::vector<SectionRecord> section_records;
    plixo_func* entry_function = nullptr;
    std::vector<NativeFunctionEntry> native_functions;
    // Exclusive upper bound for address lookups, or 0 while the table is empty.
    std::uintptr_t native_functions_end = 0;
    std::size_t translated_functions = 0;
};

// Never destroyed: crash reports and game threads may still read it while the process ends.
PublishedGameCode& published() {
    static auto* const code = new PublishedGameCode;
    return *code;
}

// Holds the caller's object by address, without a copy. Null selects the default tables.
std::atomic<const GameCodeTables*> installed_tables{nullptr};

// The overlay numbering this game does not use: one entry, no section.
constexpr std::uint32_t kNoOverlayRows[] = {0xFFFFFFFFu};
constexpr plixo::overlays::OverlayTable kOverlayTable{kNoOverlayRows, 1};

// Text the translator writes for hook texts at a function's start goes nowhere.
class DiscardingStream : public std::ostream {
public:
    // A stream without a buffer starts in the bad state, so insertions write nothing.
    DiscardingStream() : std::ostream(nullptr) {}
};

// Only the low 32 bits count on the way in: 0xFFFFFFFFA0001000 is handled as 0xA0001000. The
// result comes back sign-extended.
std::uint64_t translate_for_generator(std::uint64_t vram) {
    return static_cast<std::uint64_t>(translate_virtual_address(static_cast<std::uint32_t>(vram)));
}

// The words the translator reads are big-endian values as they stand in the code image.
std::uint32_t stored_word(std::uint32_t value) {
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                                   static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    std::uint32_t word;
    std::memcpy(&word, bytes, sizeof(word));
    return word;
}

// Fills the context from the tables. A function's position in context.functions is its identity
// from here on: the name and address maps, the section lists and the module's function array use
// the same index.
void add_sections(N64Plixo::Context& context, const GameCodeTables& tables, const std::vector<std::uint8_t>& image) {
    context.section_functions.resize(tables.total_sections);
    for (const GameSectionRow& row : tables.sections) {
        // Has to come before the subspan calls below, which do not check their bounds. The sums
        // are in 64 bits so that large row values cannot wrap and pass.
        if (std::uint64_t{row.function_start} + row.function_count > tables.functions.size() ||
            std::uint64_t{row.reloc_start} + row.reloc_count > tables.relocs.size()) {
            exit_game_code_error(std::string("section rows out of range: ") + row.name);
        }
        const auto section_index = static_cast<std::uint16_t>(context.sections.size());
        // Covers tables that list more sections than total_sections announces.
        if (context.section_functions.size() <= section_index) {
            context.section_functions.resize(section_index + 1u);
        }
        // The reference stays valid for the rest of this pass, since the next section is added
        // only in the next one.
        N64Plixo::Section& section = context.sections.emplace_back();
        section.rom = row.rom;
        section.ram = row.vram;
        section.size = row.size;
        section.name = row.name;
        section.relocatable = row.relocatable;

        for (const GameFunctionRow& function_row : tables.functions.subspan(row.function_start, row.function_count)) {
            N64Plixo::Function function;
            function.vram = function_row.vram;
            // Moves the address from the section's memory base to its image base: 0x80001400 in a
            // section at 0x80001000 with rom 0x1000 gives 0x1400.
            function.rom = function_row.vram - row.vram + row.rom;
            function.name = function_row.name;
            function.section_index = section_index;
            // In 64 bits: a row near the top of the address space must not wrap into range.
            if (image.size() < std::uint64_t{function.rom} + function_row.size) {
                exit_game_code_error("function out of bounds: " + function.name);
            }
            // Rounds down, so a size of 10 bytes gives two words and the last two bytes are left
            // out.
            const std::uint32_t word_count = function_row.size / kDriverInstructionSize;
            function.words.reserve(word_count);
            for (std::uint32_t i = 0; i < word_count; i++) {
                std::uint32_t word;
                // Copies the bytes without swapping them, so the words stay big-endian as stored.
                // memcpy also allows an offset that is not aligned.
                std::memcpy(&word, image.data() + function.rom + i * kDriverInstructionSize, sizeof(word));
                function.words.push_back(word);
            }
            // Taken before the push_back below, so it is the position the function is about to
            // get.
            const std::size_t index = context.functions.size();
            section.function_vrams.push_back(function.vram);
            // With duplicate names the last function wins here. The address map keeps a list
            // instead, because functions of different sections can share an address.
            context.functions_by_name[function.name] = index;
            context.functions_by_vram[function.vram].push_back(index);
            context.section_functions[section_index].push_back(index);
            context.functions.push_back(std::move(function));
        }

        for (const GameRelocRow& reloc_row : tables.relocs.subspan(row.reloc_start, row.reloc_count)) {
            N64Plixo::Reloc& reloc = section.relocs.emplace_back();
            reloc.address = reloc_row.vram;
            // Targets are treated as lying in the relocation's own section: target 0x80002010 in a
            // section at 0x80002000 gives offset 0x10. The relocation's own address stays absolute
            // until publish makes it relative.
            reloc.target_section_offset = reloc_row.target_vram - row.vram;
            reloc.symbol_index = N64Plixo::no_symbol;
            reloc.target_section = section_index;
            reloc.type = static_cast<N64Plixo::RelocType>(reloc_type_from_name(reloc_row.type_name));
            reloc.reference = false;
        }
    }
}

// The reference points into context.functions, so it is valid only while that vector does not
// grow. A missing name ends the run with the given reason in front of it.
N64Plixo::Function& function_named(N64Plixo::Context& context, const char* name, const char* missing_reason) {
    const auto found = context.functions_by_name.find(name);
    if (found == context.functions_by_name.end()) {
        exit_game_code_error(std::string(missing_reason) + name);
    }
    return context.functions[found->second];
}

// An ignored function is not translated, and publish looks for a replacement instead. The native
// flag additionally makes publish record a size of 0. Names from the translator's own sets may be
// absent from the game, but names in the table must exist.
void mark_untranslated(N64Plixo::Context& context, const GameCodeTables& tables) {
    for (N64Plixo::Function& function : context.functions) {
        if (N64Plixo::native_function_names.contains(function.name)) {
            function.native = true;
            function.ignored = true;
        } else if (N64Plixo::ignored_function_names.contains(function.name)) {
            function.ignored = true;
        }
    }
    for (const char* name : tables.ignored_functions) {
        if (name != nullptr) {
            function_named(context, name, "ignored function not found: ").ignored = true;
        }
    }
}

// Overwrites instruction words before translation. Only function.words changes; the bytes in
// context.rom stay as they were.
void apply_patches(N64Plixo::Context& context, const GameCodeTables& tables) {
    for (const GamePatchRow& patch : tables.patches) {
        N64Plixo::Function& function = function_named(context, patch.function_name, "patched function not found: ");
        // In 64 bits, so that an address below the function or past the top of the address
        // space cannot wrap around into the function's words.
        const std::uint64_t start = function.vram;
        const std::uint64_t end = start + std::uint64_t{function.words.size()} * kDriverInstructionSize;
        if (patch.vram < start || patch.vram >= end) {
            exit_game_code_error(std::string("patch address outside its function: ") + patch.function_name);
        }
        // The difference in bytes becomes a word index: for a function at 0x80001000, a patch at
        // 0x80001008 replaces word 2. The value is converted to stored order to match its
        // neighbours.
        function.words[(patch.vram - start) / kDriverInstructionSize] = stored_word(patch.value);
    }
}

// A game function that mods hook is translated again from the game's code; it keeps the
// patched words and the hook points attached here, with the same handler, so it computes what
// its start-up translation computes and the glue still sees its events there.
void register_hook_points_for_mods(N64Plixo::Context& context, const GameCodeTables& tables) {
    plixo::mods::GameHookPoints points;
    points.trigger_event = &dispatch_game_hook;
    for (const N64Plixo::Function& function : context.functions) {
        if (!function.hook_texts.empty()) {
            // Keyed by position in the code image, which tells apart functions that share a memory
            // address.
            points.texts[function.rom] = function.hook_texts;
        }
    }
    for (const GamePatchRow& patch : tables.patches) {
        const N64Plixo::Function& function =
            function_named(context, patch.function_name, "patched function not found: ");
        // Needs no range check of its own, because apply_patches ran first and ends the run on an
        // address outside the function.
        const auto index = (patch.vram - function.vram) / kDriverInstructionSize;
        // Takes the word after patching, already in stored order. If two rows patch the same
        // address, both entries carry the final value.
        points.patched_words[function.rom].emplace_back(index, function.words[index]);
    }
    plixo::mods::register_game_hook_points(std::move(points));
}

N64Plixo::LiveGeneratorSetup generator_setup() {
    N64Plixo::LiveGeneratorSetup setup;
    setup.base_event_index = 0;
    setup.cop0_status_write = &N64Plixo::cop0_status_write;
    setup.cop0_status_read = &N64Plixo::cop0_status_read;
    setup.switch_error = &N64Plixo::switch_error;
    setup.do_break = &N64Plixo::do_break;
    // Lookups by address pass through the TLB, so a call to a mapped address finds the function
    // behind it.
    setup.get_function = &get_function_through_tlb;
    setup.pause_self = &pause_self;
    setup.trigger_event = &dispatch_game_hook;
    // Captured during setup, so a section table must already be registered at this point.
    setup.section_addresses = plixo::overlays::section_addresses();
    setup.address_translator = &translate_for_generator;
    setup.call_replaced_by_lookup = true;
    return setup;
}

// Builds the records the section registry uses, in two stages per section: first the function and
// relocation lists, then the record that points at them. Results of an earlier translation are
// dropped first.
void publish(PublishedGameCode& out, const N64Plixo::Context& context, const GameCodeTables& tables,
             const std::unordered_map<std::string_view, plixo_func*>& replacements) {
    const N64Plixo::LiveCodeModule& module = *out.module;
    const std::size_t section_count = context.sections.size();
    // Sized once, before the loop, so the lists keep their places while records are taken from
    // them.
    out.function_tables.assign(section_count, {});
    out.reloc_tables.assign(section_count, {});
    out.section_records.clear();
    out.entry_function = nullptr;

    for (std::size_t s = 0; s < section_count; s++) {
        const N64Plixo::Section& section = context.sections[s];
        std::vector<SectionFunctionRecord>& functions = out.function_tables[s];
        for (const std::size_t index : context.section_functions[s]) {
            const N64Plixo::Function& function = context.functions[index];
            auto size = static_cast<std::uint32_t>(function.words.size() * kDriverInstructionSize);
            plixo_func* native = nullptr;
            if (function.ignored) {
                // Reached by address only: the replacement of the same name stands in for it.
                const auto found = replacements.find(function.name);
                if (found != replacements.end()) {
                    native = found->second;
                    // Only a native function with a replacement gets size 0. One that is merely
                    // ignored keeps the size of the game's code.
                    if (function.native) {
                        size = 0;
                    }
                }
            } else {
                // The module's array follows the order of context.functions, so the same index
                // fits both.
                native = module.functions[index];
            }
            // An ignored function without a replacement ends here and gets no record.
            if (native == nullptr) {
                continue;
            }
            functions.push_back({native, function.rom - section.rom, size});
            // The match is limited to the first section, since another section may hold code at
            // the same address. The entry point may also be a replacement.
            if (s == 0 && function.vram == tables.entry_vram) {
                out.entry_function = native;
            }
        }

        std::vector<SectionRelocRecord>& relocs = out.reloc_tables[s];
        for (const N64Plixo::Reloc& reloc : section.relocs) {
            // The registry gets offsets from the section start: address 0x80001010 in a section at
            // 0x80001000 becomes 0x10.
            relocs.push_back({reloc.address - section.ram, reloc.target_section_offset, reloc.target_section,
                              to_runtime_reloc_type(static_cast<std::uint8_t>(reloc.type))});
        }

        // The pointers are taken only now that both lists are complete. An earlier data() could be
        // left dangling when push_back moves the elements.
        out.section_records.push_back({section.rom, section.ram, section.size, functions.data(), functions.size(),
                                       relocs.empty() ? nullptr : relocs.data(), relocs.size(), s});
    }
}

// Lists the generated functions by host address for find_game_function. Replacements are left out
// because their code does not lie in the module.
void rebuild_native_function_table(PublishedGameCode& out, const N64Plixo::Context& context) {
    out.native_functions.clear();
    const N64Plixo::LiveCodeModule& module = *out.module;
    for (std::size_t i = 0; i < context.functions.size(); i++) {
        if (module.functions[i] != nullptr && !context.functions[i].ignored) {
            out.native_functions.push_back(
                {reinterpret_cast<std::uintptr_t>(module.functions[i]), context.functions[i].name});
        }
    }
    // The binary search in find_game_function depends on this order.
    std::sort(out.native_functions.begin(), out.native_functions.end(),
              [](const NativeFunctionEntry& a, const NativeFunctionEntry& b) { return a.address < b.address; });
    out.native_functions_end =
        out.native_functions.empty() ? 0 : out.native_functions.back().address + kLastFunctionReach;
}

} // namespace

// Starts from a copy of the whole ROM and writes the decompressed segments over it at their image
// offsets, extending it where needed. Where segments overlap, the later row wins.
std::vector<std::uint8_t> build_code_image(const GameCodeTables& tables, std::span<const std::uint8_t> rom) {
    std::vector<std::uint8_t> image(rom.begin(), rom.end());
    for (std::size_t n = 0; n < tables.segments.size(); n++) {
        const GameSegmentRow& row = tables.segments[n];
        // Segment n holds the code of section n, so the section's size bounds the output.
        const std::size_t declared = n < tables.sections.size() ? tables.sections[n].size : 0;
        DecompressedSegment segment = decompress_rom_segment(rom, row.rom_offset, declared);
        // A stream that ends at a group boundary without its end marker is taken as it is.
        if (!segment.ok() && segment.status != DecompressStatus::InputEnded) {
            char reason[160];
            std::snprintf(reason, sizeof(reason), "segment %zu at rom 0x%08X could not be decompressed: %s", n,
                          row.rom_offset, describe_decompress_status(segment.status));
            exit_game_code_error(reason);
        }
        const std::size_t end = std::size_t{row.image_offset} + segment.bytes.size();
        if (image.size() < end) {
            // Rounds up to the next 16 bytes and fills with zeros: an end of 0x1001 gives a size
            // of 0x1010.
            image.resize((end + kImageGranule - 1) / kImageGranule * kImageGranule, 0);
        }
        std::copy(segment.bytes.begin(), segment.bytes.end(), image.begin() + row.image_offset);
    }
    return image;
}

// Only stores pointers; the translation itself runs later, from the pre-start hook. The tables
// must therefore stay alive after this call.
void register_prepare_game_code(const GameCodeTables& tables) {
    installed_tables.store(&tables);
    set_game_function_lookup(&find_game_function);
    plixo::set_pre_start_hook(&prepare_game_code);
}

const GameCodeTables& installed_game_code_tables() {
    const GameCodeTables* tables = installed_tables.load();
    return tables != nullptr ? *tables : pellona_code_tables();
}

void prepare_game_code() {
    const GameCodeTables& tables = installed_game_code_tables();
    // section_addresses must exist before translation: generated code holds its address.
    plixo::overlays::register_section_tables({nullptr, 0, tables.total_sections}, kOverlayTable);
    translate_game_code();
    // Read after the translation, because publish clears and refills this list. The registry
    // receives a pointer to its elements, not a copy.
    std::vector<SectionRecord>& records = published().section_records;
    plixo::overlays::register_section_tables({records.data(), records.size(), tables.total_sections}, kOverlayTable);
}

// Runs the whole translation in a fixed order: build the context, mark, patch, hook, generate,
// publish. The context is local and is released on return, so whatever the game needs later must
// have been moved or copied into published().
void translate_game_code() {
    redirect_missing_std_streams();
    const auto start = std::chrono::steady_clock::now();
    const GameCodeTables& tables = installed_game_code_tables();

    N64Plixo::Context context;
    {
        std::vector<std::uint8_t> image = build_code_image(tables, plixo::rom_image());
        add_sections(context, tables, image);
        // Moved only after add_sections has read the words, since the move leaves image without
        // its contents.
        context.rom = std::move(image);
    }

    // The keys are views of the names in the table rows, so no text is copied and the rows must
    // outlive this map. For a duplicate name emplace keeps the first row.
    std::unordered_map<std::string_view, plixo_func*> replacements;
    for (const plixo::NativeFunctionRow& row : tables.native_functions) {
        replacements.emplace(row.name, row.func);
    }
    mark_untranslated(context, tables);
    apply_patches(context, tables);
    // An empty result means success; otherwise it holds the reason for the failure.
    if (const std::optional<std::string> reason = attach_game_hooks(context, tables.hooks)) {
        exit_game_code_error(*reason);
    }
    // Must follow the patches and hooks, because it collects the words and hook texts they leave
    // in the context.
    register_hook_points_for_mods(context, tables);
    // Mod code and game functions translated again for mod hooks call by address exactly as
    // the game's code does, through the TLB.
    plixo::set_call_lookup(&get_function_through_tlb);

    auto module = std::make_unique<N64Plixo::LiveCodeModule>();
    std::size_t translated = 0;
    {
        N64Plixo::LiveGenerator generator(context.functions.size(), generator_setup());
        std::vector<std::vector<std::uint32_t>> static_functions(context.sections.size());
        for (std::size_t i = 0; i < context.functions.size(); i++) {
            const N64Plixo::Function& function = context.functions[i];
            // Skipped functions keep their index, so the numbering in the module still matches the
            // context.
            if (function.ignored || function.words.empty()) {
                continue;
            }
            DiscardingStream text;
            if (!N64Plixo::translate_function_live(generator, context, i, text, static_functions, false)) {
                exit_game_code_error("failed to plixoile " + function.name);
            }
            translated++;
        }
        // Moves the generated batch into the module, which then has to outlive the generator's
        // scope.
        generator.finish(*module);
    }
    PublishedGameCode& out = published();
    // Replacing the module frees the previous batch, which no registered section names any
    // more: prepare_game_code registered an empty table first.
    out.module = std::move(module);
    // Checked before publish, which copies function addresses out of the module.
    if (!out.module->good) {
        exit_game_code_error("code generation failed");
    }
    publish(out, context, tables, replacements);
    // game_entrypoint calls this pointer without a test, so a missing entry has to stop the run
    // here.
    if (out.entry_function == nullptr) {
        exit_game_code_error("entrypoint not found");
    }
    rebuild_native_function_table(out, context);
    out.translated_functions = translated;

    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Both figures are rounded down: 1999999 ns prints as 1 ms, and 2047 bytes print as 1 KiB.
    std::fprintf(
        stderr, "[qx] live plixoiled %zu functions (%zu KiB native code) in %lld ms\n", translated,
        out.module->code_size / 1024,
        static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 1000000));
}

void game_entrypoint(std::uint8_t* rdram, plixo_context* ctx) {
    published().entry_function(rdram, ctx);
}

// Names the generated function that contains a host address, or returns null outside the table's
// range. The returned text belongs to the table and is valid until the table is rebuilt. The
// offset is written only on success.
const char* find_game_function(std::uintptr_t address, std::uint64_t* offset) {
    const PublishedGameCode& code = published();
    const std::vector<NativeFunctionEntry>& table = code.native_functions;
    if (table.empty() || address < table.front().address || address >= code.native_functions_end) {
        return nullptr;
    }
    // Finds the first function that starts after the address; the one before it is the match. With
    // starts 0x1000 and 0x1400, address 0x1410 gives the second function and offset 0x10. The
    // range check above rules out a result at begin(), so stepping back is valid.
    const auto after = std::upper_bound(table.begin(), table.end(), address,
                                        [](std::uintptr_t a, const NativeFunctionEntry& e) { return a < e.address; });
    const NativeFunctionEntry& entry = *(after - 1);
    if (offset != nullptr) {
        *offset = address - entry.address;
    }
    return entry.name.c_str();
}

// The results are the ELF relocation numbers for MIPS. An unknown name gives 0, the number for no
// relocation.
std::uint8_t reloc_type_from_name(std::string_view name) {
    if (name == "R_MIPS_32") {
        return 2;
    }
    if (name == "R_MIPS_26") {
        return 4;
    }
    if (name == "R_MIPS_HI16") {
        return 5;
    }
    if (name == "R_MIPS_LO16") {
        return 6;
    }
    return 0;
}

// Passes on the four types that reloc_type_from_name can produce and turns other values into 0.
std::uint32_t to_runtime_reloc_type(std::uint8_t type) {
    switch (type) {
    case 2:
    case 4:
    case 5:
    case 6:
        return type;
    default:
        return 0;
    }
}

// Callers go on to use what they have just checked, without a return after this call, so it must
// not come back to them.
void exit_game_code_error(const std::string& reason) {
    thalvix::report_error((kGameCodeErrorPrefix + reason).c_str());
    thalvix::fatal_exit(kDriverSource, __LINE__, "exit_game_code_error", 1);
}

void redirect_missing_std_streams() {
    platform::reopen_closed_standard_streams();
}

// Can be called before a translation: the module is then null and the size is given as 0.
GameCodeSummary game_code_summary() {
    const PublishedGameCode& code = published();
    GameCodeSummary summary;
    summary.translated_functions = code.translated_functions;
    summary.code_size = code.module != nullptr ? code.module->code_size : 0;
    summary.section_count = code.section_records.size();
    summary.entry_function = code.entry_function;
    return summary;
}

std::optional<PublishedSection> published_section(std::size_t index) {
    const PublishedGameCode& code = published();
    // One check covers both lists, because publish gives them the same length. Before a
    // translation they are empty and the result is nullopt.
    if (index >= code.function_tables.size()) {
        return std::nullopt;
    }
    return PublishedSection{code.function_tables[index], code.reloc_tables[index]};
}

} // namespace glue
