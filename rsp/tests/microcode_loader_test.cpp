// Loading the task's microcode into IMEM, and the state a task starts with.

#include <gtest/gtest.h>

#include "microcode_program.h"
#include "rsp/interpreter.h"
#include "rsp/memories.h"

namespace rsp_test {
namespace {

constexpr std::uint32_t kBreak = 0x0000000D;
// DMEM address of the task record's microcode size field, which the loader reads in bytes.
constexpr std::uint32_t kUcodeSizeWord = 0xFD4;

// Tells whether the loader copied by what it printed: a copy logs one line, and a run that reuses
// the loaded code prints nothing.
class MicrocodeLoaderTest : public ::testing::Test {
protected:
    void SetUp() override { clear_memories(); }

    // Runs a task whose microcode at `physical` is BREAK followed by numbered filler words,
    // and returns what it printed.
    std::string run_break_task(std::uint32_t physical, std::uint32_t size, std::uint32_t ucode_address = 0) {
        put_dmem_word(kUcodeSizeWord, size);
        ::testing::internal::CaptureStderr();
        // A ucode_address of 0 stands for the usual 0x80000000 form of the physical address;
        // another value is passed on as given. EXPECT is used because ASSERT cannot return from a
        // function with a result.
        EXPECT_EQ(run_rsp_interpreter(rdram.data(), ucode_address ? ucode_address : 0x80000000 | physical),
                  rsp::kResultBreak);
        return ::testing::internal::GetCapturedStderr();
    }

    void put_break_microcode(std::uint32_t physical, std::uint32_t tag) {
        // Fills 4 KiB, more than the 0xF80 bytes that fit above IMEM 0x080, so the words around
        // the copy limit are recognizable too.
        std::vector<std::uint32_t> words(0x1000 / 4);
        words[0] = kBreak;
        for (std::uint32_t i = 1; i < words.size(); i++) {
            // The index stays below 0x400 and the tags have those bits clear, so each word shows
            // both its version and its position.
            words[i] = tag | i;
        }
        rdram.put_words(physical, words);
    }

    TestRdram rdram;
};

TEST_F(MicrocodeLoaderTest, SizeDecidesHowManyWordsAreCopied) {
    struct Case {
        std::uint32_t size;
        std::uint32_t loaded_words;
    };
    std::uint32_t tag = 0x10000000;
    // 5 bytes round up to two words. A size of 0, or one beyond the space available, loads 0xF80
    // bytes, which is 0x3E0 words and fills IMEM from 0x080 to its end.
    for (const Case c : {Case{5, 2}, Case{0, 0x3E0}, Case{0x1000, 0x3E0}, Case{0xF80, 0x3E0}, Case{8, 2}}) {
        tag += 0x01000000;
        // The marker shows which words were left alone. Together with the new tag it also makes
        // each case differ from what the previous one loaded, so the loader has to copy.
        rsp_imem.fill(0xEEEEEEEE);
        put_break_microcode(0x10000, tag);
        const std::string log = run_break_task(0x10000, c.size);
        EXPECT_NE(log.find("[qx] RSP interpreter: microcode 0x80010000 size 0x"), std::string::npos) << log;
        for (std::uint32_t i = 1; i < 0x3E0; i++) {
            const std::uint32_t expected = i < c.loaded_words ? (tag | i) : 0xEEEEEEEE;
            // Word index 0x20 is IMEM address 0x080. Word 0 is skipped because it holds BREAK and
            // not a tagged filler.
            ASSERT_EQ(rsp_imem[0x20 + i], expected) << "size " << c.size << " word " << i;
        }
        EXPECT_EQ(rsp_imem[0], 0xEEEEEEEEu) << "IMEM below 0x080 is not loaded";
    }
}

TEST_F(MicrocodeLoaderTest, ReloadsOnlyWhenAddressSizeOrBytesChange) {
    put_break_microcode(0x10000, 0x20000000);
    // The steps build on each other: each run is compared with the code and size the one before it
    // left behind, so they cannot be reordered.
    EXPECT_EQ(run_break_task(0x10000, 0x100),
              "[qx] RSP interpreter: microcode 0x80010000 size 0x100, first word 0000000D\n");
    EXPECT_EQ(run_break_task(0x10000, 0x100), "") << "same microcode: no copy, no message";
    EXPECT_NE(run_break_task(0x10000, 0x80), "") << "a new size reloads";

    put_break_microcode(0x10000, 0x30000000);
    EXPECT_NE(run_break_task(0x10000, 0x80), "") << "new bytes at the same address and size reload";
    EXPECT_EQ(rsp_imem[0x21], 0x30000001u);

    // RDRAM, address and size are the same as in the last run, so this change can be noticed only
    // by comparing IMEM itself.
    rsp_imem[0x21] = 0; // IMEM changed behind the loader's back (a DMA into IMEM, a tool)
    EXPECT_NE(run_break_task(0x10000, 0x80), "");
    EXPECT_EQ(rsp_imem[0x21], 0x30000001u);
}

TEST_F(MicrocodeLoaderTest, AddressIsTakenAsPhysical) {
    put_break_microcode(0x20000, 0x40000000);
    // 0xA0020000 and 0x80020000 both name physical 0x20000; the upper bits must not affect where
    // the code is read.
    EXPECT_NE(run_break_task(0x20000, 0x10, 0xA0020000), "");
    EXPECT_EQ(rsp_imem[0x21], 0x40000001u);
}

TEST_F(MicrocodeLoaderTest, EveryTaskStartsFromTheSameCleanState) {
    rdram.put_words(0x30000, microcode_words("dirty_state"));
    rdram.put_words(0x40000, microcode_words("task_start"));
    put_dmem_word(kUcodeSizeWord, 0xF80);
    ::testing::internal::CaptureStderr();
    // The first program leaves registers and vector state changed. The second stores the state it
    // starts with into DMEM, where the checks below read it.
    ASSERT_EQ(run_rsp_interpreter(rdram.data(), 0x80030000), rsp::kResultBreak);
    ASSERT_EQ(run_rsp_interpreter(rdram.data(), 0x80040000), rsp::kResultBreak);
    ::testing::internal::GetCapturedStderr();

    for (std::uint32_t r = 0; r < 32; r++) {
        // Register r is stored at DMEM 4 * r. Register 1 is the exception to the zeros: it starts
        // with 0xFC0, the address of the task record.
        EXPECT_EQ(dmem_word(4 * r), r == 1 ? 0xFC0u : 0u) << "register " << r;
    }
    // The 32 vector registers take 0x200 of these bytes, and the remaining 0x3C hold the
    // accumulator and the flags.
    EXPECT_EQ(dmem_bytes(0x080, 0x23C), std::vector<std::uint8_t>(0x23C, 0))
        << "vector registers, accumulator and flags start at zero";
}

} // namespace
} // namespace rsp_test
