/*
 * Checks which host addresses writable_function_bytes accepts for generated code and which it
 * refuses. Each test builds a small guest program with context_of, turns it into host code with
 * translate, takes function addresses through entry_of and asks for a writable view of some bytes
 * there. The result depends on the LiveCodeModule that owns the code: the lookup is expected to
 * succeed while that module lives, also after a move, and to give null once it is destroyed.
 */
#include <N64Plixo/code_blocks.h>
#include <N64Plixo/context.h>
#include <N64Plixo/live_generator.h>
#include <N64Plixo/live_runtime.h>
#include <N64Plixo/mips/pseudo_instructions.h>

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <ostream>
#include <utility>
#include <vector>

namespace N64Plixo {
namespace {

constexpr uint32_t kJrRa = 0x03E00008;
constexpr uint32_t kNop = 0x00000000;
constexpr uint32_t kLiV0Two = 0x24020002; // addiu $v0, $zero, 2

// Functions one after the other in one section at 0x80000400, each given by its instruction
// words in the order the guest reads them.
Context context_of(std::initializer_list<std::vector<uint32_t>> functions) {
    // Set on each call, so every test translates under the same decoder setting whichever of them
    // runs first.
    disable_decoder_pseudo_instructions();
    Context context;
    Section section;
    section.ram = 0x80000400;
    section.name = ".text";
    // Gives section 0 its empty function list, which section_functions[0] in the loop relies on.
    context.section_functions.emplace_back();
    uint32_t vram = section.ram;
    for (const std::vector<uint32_t>& words : functions) {
        Function function;
        function.vram = vram;
        function.rom = vram - section.ram;
        function.name = "function_" + std::to_string(context.functions.size());
        for (const uint32_t word : words) {
            // The word is split with its high byte first, the guest's big-endian order. The copy
            // in function.words keeps that byte order in memory, so on a little-endian host
            // 0x03E00008 is stored as the value 0x0800E003.
            const uint8_t bytes[4] = {static_cast<uint8_t>(word >> 24), static_cast<uint8_t>(word >> 16),
                                      static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)};
            context.rom.insert(context.rom.end(), bytes, bytes + 4);
            uint32_t stored;
            std::memcpy(&stored, bytes, 4);
            function.words.push_back(stored);
        }
        // Taken before the push_back below, so it is the index the function is about to get. The
        // lookups by address and by name and the section's list must all hold this same index.
        const std::size_t index = context.functions.size();
        context.functions_by_vram[vram].push_back(index);
        context.functions_by_name[function.name] = index;
        section.function_vrams.push_back(vram);
        context.section_functions[0].push_back(index);
        // Functions are packed without gaps: two-word functions land at 0x80000400, 0x80000408 and
        // 0x80000410.
        vram += static_cast<uint32_t>(words.size() * 4);
        context.functions.push_back(std::move(function));
    }
    section.size = vram - section.ram;
    context.sections.push_back(section);
    return context;
}

// Translates every function of the context in index order and returns the finished module, so
// position i in module.functions is function i. Failures are recorded with EXPECT because the
// fatal ASSERT macros need a function that returns void.
LiveCodeModule translate(const Context& context) {
    LiveGeneratorSetup setup;
    setup.cop0_status_write = &cop0_status_write;
    setup.cop0_status_read = &cop0_status_read;
    setup.switch_error = &switch_error;
    setup.do_break = &do_break;
    LiveGenerator generator(context.functions.size(), setup);
    for (std::size_t i = 0; i < context.functions.size(); ++i) {
        // A stream without a buffer drops whatever is written to it.
        std::ostream discard(nullptr);
        EXPECT_TRUE(translate_function_live(generator, context, i, discard, {}, true));
    }
    LiveCodeModule module;
    generator.finish(module);
    EXPECT_TRUE(module.good);
    return module;
}

// The address as an integer, so tests can do arithmetic on it. An index out of range throws from
// at().
uintptr_t entry_of(const LiveCodeModule& module, std::size_t function) {
    return reinterpret_cast<uintptr_t>(module.functions.at(function));
}

TEST(CodeBlocks, EvenTheShortestFunctionHasSixteenBytesForAnEntryPatch) {
    // jr $ra with a nop is the least a function can be.
    const LiveCodeModule module = translate(context_of({{kJrRa, kNop}, {kJrRa, kNop}, {kJrRa, kLiV0Two}}));
    for (std::size_t i = 0; i < module.functions.size(); ++i) {
        const uintptr_t entry = entry_of(module, i);
        uint8_t* writable = writable_function_bytes(entry, 16);
        ASSERT_NE(writable, nullptr) << "function " << i;
        // The same code is reachable at two addresses: the writable one lies executable_offset
        // below the one the code runs at, and the comparison below shows both views hold equal
        // bytes.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(writable), entry - static_cast<uintptr_t>(module.executable_offset));
        EXPECT_EQ(std::memcmp(writable, reinterpret_cast<const void*>(entry), 16), 0) << "the same bytes";
    }
}

TEST(CodeBlocks, RefusesAddressesOutsideBlocksAndRangesThatLeaveTheirFunction) {
    const LiveCodeModule module = translate(context_of({{kJrRa, kNop}, {kJrRa, kLiV0Two}}));
    const uintptr_t first = entry_of(module, 0);
    const uintptr_t second = entry_of(module, 1);
    // The ranges below count back from the second entry, so they only mean something if the first
    // function lies before it.
    ASSERT_LT(first, second);
    const uintptr_t block_end = reinterpret_cast<uintptr_t>(module.code) + module.code_size;
    int local = 0;

    EXPECT_EQ(writable_function_bytes(reinterpret_cast<uintptr_t>(&local), 4), nullptr) << "not generated code";
    EXPECT_EQ(writable_function_bytes(block_end, 1), nullptr) << "just past the block";
    // Eight bytes of the first function and eight of the second: a range must stay inside one
    // function, even if the whole of it is generated code.
    EXPECT_EQ(writable_function_bytes(second - 8, 16), nullptr) << "runs into the next function";
    EXPECT_NE(writable_function_bytes(second - 8, 8), nullptr) << "ends where the next function starts";
    EXPECT_EQ(writable_function_bytes(block_end - 8, 16), nullptr) << "runs past the block";
    // The end of a range is exclusive, so one that stops exactly at the end of the block is still
    // accepted.
    EXPECT_NE(writable_function_bytes(block_end - 8, 8), nullptr);
}

TEST(CodeBlocks, AModuleIsFoundWhereverItWasMovedAndNotAfterItIsGone) {
    // Declared outside the inner scope so the number outlives the modules. It is only looked up
    // afterwards, not read through.
    uintptr_t entry = 0;
    {
        LiveCodeModule moved_from = translate(context_of({{kJrRa, kNop}}));
        entry = entry_of(moved_from, 0);
        // The entry was taken before the move and must still be found, so moving a module may not
        // relocate its code.
        const LiveCodeModule moved_to(std::move(moved_from));
        EXPECT_NE(writable_function_bytes(entry, 16), nullptr);

        // Move assignment into an empty module is a separate path from move construction and must
        // keep the code findable too.
        LiveCodeModule assigned;
        assigned = translate(context_of({{kJrRa, kLiV0Two}}));
        EXPECT_NE(writable_function_bytes(entry_of(assigned, 0), 16), nullptr);
    }
    EXPECT_EQ(writable_function_bytes(entry, 16), nullptr);
}

} // namespace
} // namespace N64Plixo
