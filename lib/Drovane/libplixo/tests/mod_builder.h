#pragma once

// Code mods for tests, built the way a mod's own build makes them: guest code compiled and
// linked by the cross toolchain with its relocations kept, turned into "mod_binary.bin" and
// "mod_syms.bin" through the translator's symbol-file writer, and packed with a "mod.json"
// into a ".pxm" archive. What the ELF cannot say (which undefined names are imports, calls of
// game functions or raised events; replacements, hooks, exports, events and callbacks) comes
// from a small side table.
//
// The guest mod's output sections are .text (code), .data (read-only and initialised data)
// and .bss, one after the other; they become one mod section, with .bss as its zero-filled
// part.

#include <N64Plixo/context.h>
#include <N64Plixo/mod_symbols.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "guest_context.h"
#include "plixo/mod_context.h"
#include "test_support/guest_elf.h"
#include "zip_archive/testing/libzip_writer.h"

namespace mod_builder {

// A game function, named by its section's ROM address and its address as linked.
struct GameFunction {
    std::uint32_t section_rom = 0;
    std::uint32_t vram = 0;
};

struct SideTable {
    // Dependency ids in their order in the symbol file ("*" the runtime, "." the mod itself).
    std::vector<std::string> dependencies;
    // Names the code calls but takes from elsewhere: imported from a dependency, or a game
    // function.
    std::map<std::string, std::string> imports; // name -> dependency id
    std::map<std::string, GameFunction> game_calls;
    std::vector<std::string> events; // events the mod provides, in index order
    struct Replacement {
        std::string function;
        GameFunction replaced;
        std::uint32_t flags = 0; // bit 0: force
    };
    std::vector<Replacement> replacements;
    struct Hook {
        std::string function;
        GameFunction hooked;
        std::uint32_t flags = 0; // bit 0: at return
    };
    std::vector<Hook> hooks;
    std::vector<std::string> exports;
    struct Callback {
        std::string function;
        std::string dependency;
        std::string event;
    };
    std::vector<Callback> callbacks;
};

struct ModFiles {
    std::vector<std::uint8_t> symbols; // "mod_syms.bin"
    std::vector<std::uint8_t> binary;  // "mod_binary.bin"
};

namespace detail {

constexpr std::uint8_t kMips32 = 2;
constexpr std::uint8_t kMips26 = 4;
constexpr std::uint8_t kHi16 = 5;
constexpr std::uint8_t kLo16 = 6;

inline std::uint32_t be32(const std::vector<std::uint8_t>& bytes, std::uint32_t at) {
    return std::uint32_t{bytes.at(at)} << 24 | std::uint32_t{bytes.at(at + 1)} << 16 |
           std::uint32_t{bytes.at(at + 2)} << 8 | bytes.at(at + 3);
}

inline std::size_t dependency_index(N64Plixo::Context& context, const std::string& id) {
    const auto known = context.dependencies_by_name.find(id);
    if (known != context.dependencies_by_name.end()) {
        return known->second;
    }
    context.dependencies.push_back(id);
    context.dependencies_by_name[id] = context.dependencies.size() - 1;
    context.dependency_imports_by_name.emplace_back();
    context.dependency_events_by_name.emplace_back();
    return context.dependencies.size() - 1;
}

} // namespace detail

// The mod's translation context as its build describes it (code bytes in `rom`).
inline N64Plixo::Context build_context(const std::filesystem::path& elf_path, const SideTable& table) {
    const test_support::GuestElf elf = test_support::read_guest_elf(elf_path);
    // One section over the code and data, with its functions; the zero-filled part follows.
    N64Plixo::Context context = N64Plixo::test::context_from_guest_elf(elf);
    N64Plixo::Section& section = context.sections[0];
    for (const test_support::GuestSection& elf_section : elf.sections) {
        if (elf_section.name == ".bss" && elf_section.size != 0) {
            if (elf_section.address != section.ram + section.size) {
                throw std::runtime_error(elf_path.string() + ": .bss does not follow the data");
            }
            section.bss_size = elf_section.size;
        }
    }
    for (const std::string& id : table.dependencies) {
        detail::dependency_index(context, id);
    }
    const auto function_index = [&](const std::string& name) {
        const auto found = context.functions_by_name.find(name);
        if (found == context.functions_by_name.end()) {
            throw std::runtime_error(elf_path.string() + ": no function " + name);
        }
        return static_cast<std::uint32_t>(found->second);
    };
    for (const std::string& event : table.events) {
        context.add_event(event);
    }
    const auto in_mod = [&](std::uint32_t address) {
        return address >= section.ram && address < section.ram + section.size + section.bss_size;
    };
    const auto reference_section = [&](std::uint32_t rom) {
        for (std::size_t i = 0; i < context.reference_sections.size(); ++i) {
            if (context.reference_sections[i].rom == rom) {
                return static_cast<std::uint16_t>(i);
            }
        }
        context.reference_sections.push_back({rom, 0, 0, false});
        return static_cast<std::uint16_t>(context.reference_sections.size() - 1);
    };

    std::optional<std::uint32_t> pending_hi;
    for (std::size_t r = 0; r < elf.relocs.size(); ++r) {
        const test_support::GuestReloc& elf_reloc = elf.relocs[r];
        const test_support::GuestSection& place = elf.sections.at(elf_reloc.section);
        if (!place.allocated || place.nobits) {
            continue;
        }
        N64Plixo::Reloc reloc;
        reloc.address = elf_reloc.address;
        reloc.type = static_cast<N64Plixo::RelocType>(elf_reloc.type);
        const auto word_at = [&](std::uint32_t address) { return detail::be32(place.bytes, address - place.address); };
        if (!elf_reloc.symbol_defined && !elf_reloc.symbol.empty()) {
            const std::string& name = elf_reloc.symbol;
            if (elf_reloc.type != detail::kMips26) {
                throw std::runtime_error(elf_path.string() + ": " + name + " is used other than by a call");
            }
            reloc.reference = true;
            if (const auto import = table.imports.find(name); import != table.imports.end()) {
                const std::size_t dependency = detail::dependency_index(context, import->second);
                reloc.target_section = N64Plixo::import_section;
                reloc.symbol_index = static_cast<std::uint32_t>(context.import_symbols.size());
                context.add_import(name, dependency);
            } else if (const auto game = table.game_calls.find(name); game != table.game_calls.end()) {
                reloc.target_section = reference_section(game->second.section_rom);
                reloc.target_section_offset = game->second.vram;
                reloc.symbol_index = 0;
            } else {
                throw std::runtime_error(elf_path.string() + ": the side table does not say what " + name + " is");
            }
            section.relocs.push_back(reloc);
            continue;
        }
        std::uint32_t target = 0;
        if (elf_reloc.type == detail::kHi16) {
            // Its address is completed by the next LO16 of the section.
            std::size_t lo = r + 1;
            while (lo < elf.relocs.size() &&
                   (elf.relocs[lo].type != detail::kLo16 || elf.relocs[lo].section != elf_reloc.section)) {
                ++lo;
            }
            if (lo == elf.relocs.size()) {
                throw std::runtime_error(elf_path.string() + ": a HI16 relocation without its LO16");
            }
            pending_hi = word_at(elf_reloc.address) & 0xFFFF;
            target = (*pending_hi << 16) +
                     static_cast<std::uint32_t>(static_cast<std::int16_t>(word_at(elf.relocs[lo].address) & 0xFFFF));
        } else if (elf_reloc.type == detail::kLo16 && pending_hi) {
            target = (*pending_hi << 16) +
                     static_cast<std::uint32_t>(static_cast<std::int16_t>(word_at(elf_reloc.address) & 0xFFFF));
        } else if (elf_reloc.type == detail::kMips32) {
            target = word_at(elf_reloc.address);
        } else {
            continue; // calls within the mod need no relocation: they are resolved by address
        }
        if (!in_mod(target)) {
            continue;
        }
        reloc.target_section = 0;
        reloc.target_section_offset = target - section.ram;
        reloc.symbol_index = 0;
        section.relocs.push_back(reloc);
    }
    // The assembler puts each HI16 right before its LO16, not in address order; the translator
    // walks a section's relocations alongside its instructions, in ascending address order.
    std::stable_sort(section.relocs.begin(), section.relocs.end(),
                     [](const N64Plixo::Reloc& a, const N64Plixo::Reloc& b) { return a.address < b.address; });

    for (const SideTable::Replacement& replacement : table.replacements) {
        context.replacements.push_back({function_index(replacement.function), replacement.replaced.section_rom,
                                        replacement.replaced.vram, replacement.flags});
    }
    for (const SideTable::Hook& hook : table.hooks) {
        context.hooks.push_back({function_index(hook.function), hook.hooked.section_rom, hook.hooked.vram, hook.flags});
    }
    for (const std::string& name : table.exports) {
        context.exported_functions.push_back(function_index(name));
    }
    for (const SideTable::Callback& callback : table.callbacks) {
        std::size_t event = 0;
        context.add_dependency_event(callback.event, detail::dependency_index(context, callback.dependency), event);
        context.add_callback(event, function_index(callback.function));
    }
    return context;
}

inline ModFiles write_mod_files(const N64Plixo::Context& context) {
    ModFiles files{N64Plixo::write_mod_symbol_file(context), context.rom};
    if (files.symbols.empty()) {
        throw std::runtime_error("the symbol-file writer refused the mod");
    }
    return files;
}

inline ModFiles build_mod_files(const std::filesystem::path& elf_path, const SideTable& table) {
    return write_mod_files(build_context(elf_path, table));
}

inline std::vector<std::uint8_t> bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

// A "mod.json" for `id` targeting `game`; `extra` is spliced into the object (starting with a
// comma).
inline std::string manifest(const std::string& id, const std::string& game, const std::string& version = "1.0.0",
                            const std::string& extra = "", const std::string& minimum_version = "0.0.1") {
    return R"({"game_id": ")" + game + R"(", "id": ")" + id + R"(", "display_name": "Name of )" + id +
           R"(", "version": ")" + version + R"(", "authors": ["Ann"], "minimum_plixo_version": ")" + minimum_version +
           "\"" + extra + "}";
}

// Writes the package `path` (a ".pxm" archive) holding the manifest and, when given, the
// mod's code files.
inline void write_package(const std::filesystem::path& path, const std::string& manifest_text,
                          const std::optional<ModFiles>& files = std::nullopt) {
    std::vector<zip_archive::testing::LibzipFile> members = {{"mod.json", bytes_of(manifest_text)}};
    if (files) {
        members.push_back({"mod_syms.bin", files->symbols});
        members.push_back({"mod_binary.bin", files->binary});
    }
    zip_archive::testing::write_with_libzip(path, members);
}

// The registry's row of the opened mod `id` (the folder's listing order decides it).
inline std::uint64_t index_of(const plixo::mods::ModContext& registry, const std::string& id) {
    for (std::uint64_t i = 0; i < registry.get_mod_count(); ++i) {
        if (registry.get_mod_id(i) == id) {
            return i;
        }
    }
    throw std::runtime_error("no opened mod " + id);
}

// Load failures as the runtime reports them, one line each, for test messages.
inline std::string failure_text(const std::vector<plixo::mods::ModLoadFailure>& failures) {
    std::string text;
    for (const plixo::mods::ModLoadFailure& failure : failures) {
        text += failure.mod_id + ": " + plixo::mods::describe_mod_load_status(failure.status) + " (" + failure.details +
                ")\n";
    }
    return text;
}

} // namespace mod_builder
