// Builds a translation context from a guest test program: one section over the whole
// loaded image and one function per function symbol, the way the game's own tables would
// describe them.
#pragma once

#include <N64Plixo/context.h>
#include <N64Plixo/mips/pseudo_instructions.h>
#include <test_support/guest_elf.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace N64Plixo::test {

inline Context context_from_guest_elf(const test_support::GuestElf& elf, bool relocatable = false) {
    disable_decoder_pseudo_instructions();
    // These starting values leave start above end when there are no segments, which the check
    // below turns into an exception.
    uint32_t start = UINT32_MAX;
    uint32_t end = 0;
    for (const auto& segment : elf.segments) {
        start = std::min(start, segment.address);
        end = std::max(end, segment.address + static_cast<uint32_t>(segment.bytes.size()));
    }
    if (start >= end) {
        throw std::runtime_error("guest program has no loadable bytes");
    }
    Context context;
    // The zero fill stands for gaps between segments, so an address always maps to the image
    // offset address - start.
    context.rom.assign(end - start, 0);
    for (const auto& segment : elf.segments) {
        std::copy(segment.bytes.begin(), segment.bytes.end(), context.rom.begin() + (segment.address - start));
    }
    Section section;
    section.rom = 0;
    section.ram = start;
    section.size = end - start;
    section.name = ".text";
    section.relocatable = relocatable;
    context.sections.push_back(section);
    context.section_functions.emplace_back();
    for (const auto& symbol : elf.functions()) {
        // A symbol without a size has no known extent and would give a function without words.
        if (symbol.size == 0) {
            continue;
        }
        Function function;
        function.vram = symbol.address;
        function.rom = symbol.address - start;
        function.name = symbol.name;
        function.words.resize(symbol.size / 4);
        // The bytes are copied unswapped, so the words keep the guest's byte order in memory.
        std::memcpy(function.words.data(), context.rom.data() + function.rom, function.words.size() * 4);
        // The index is taken before the push at the end of the loop, and the four lookups below
        // must all refer to it.
        const std::size_t index = context.functions.size();
        context.functions_by_vram[function.vram].push_back(index);
        // With duplicate names the last symbol wins here, while the address table above keeps them
        // all.
        context.functions_by_name[function.name] = index;
        context.sections[0].function_vrams.push_back(function.vram);
        context.section_functions[0].push_back(index);
        context.functions.push_back(std::move(function));
    }
    return context;
}

} // namespace N64Plixo::test
