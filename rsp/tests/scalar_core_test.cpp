// The scalar core's edge cases, driven by small assembled microcode programs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "microcode_program.h"
#include "rsp/interpreter.h"
#include "rsp/memories.h"

namespace rsp_test {
namespace {

// Each test runs a small program that leaves its findings in DMEM, and then compares them with the
// values worked out by hand.
class ScalarCoreTest : public ::testing::Test {
protected:
    void SetUp() override { clear_memories(); }
    TestRdram rdram;
};

TEST_F(ScalarCoreTest, LoadsStoresArithmeticAndLinksFollowTheConsole) {
    // The four bytes cross the end of DMEM: 11 22 lie at 0xFFE and 33 44 at 0x000, ready for the
    // unaligned, wrapping LW.
    put_dmem_bytes(0xFFE, {0x11, 0x22, 0x33, 0x44});
    put_dmem_bytes(0x120, {0x80, 0x01});

    ASSERT_EQ(run_program("scalar_edges", rdram), rsp::kResultBreak);

    EXPECT_EQ(dmem_word(0x100), 0x11223344u) << "LW at 0xFFE wraps to 0x000";
    EXPECT_EQ(dmem_bytes(0xFFE, 2), (std::vector<std::uint8_t>{0xA1, 0xB2}));
    EXPECT_EQ(dmem_bytes(0x000, 2), (std::vector<std::uint8_t>{0xC3, 0xD4})) << "SW at 0xFFE wraps too";
    EXPECT_EQ(dmem_word(0x104), 0x80000000u) << "ADDI wraps without a trap";
    EXPECT_EQ(dmem_word(0x108), 0u) << "writes to register 0 are lost";
    EXPECT_EQ(dmem_word(0x10C), 0u) << "MFC0 reads 0";

    const auto words = microcode_words("scalar_edges");
    // Finds BGEZAL by its encoding (rs 31, rt 17, offset 2), so the expected link follows the
    // instruction if the program is changed around it.
    const auto bgezal = std::find(words.begin(), words.end(), 0x07F10002u);
    ASSERT_NE(bgezal, words.end());
    const auto bgezal_address = static_cast<std::uint32_t>(4 * (bgezal - words.begin()));
    // The link points past the delay slot, 8 bytes after the branch, and has bit 12 set on top of
    // the IMEM offset.
    EXPECT_EQ(dmem_word(0x110), (bgezal_address + 8) | 0x1000) << "BGEZAL links even when not taken";
    // BGEZAL both tests and writes r31 here. The condition has to use the value from before the
    // link, since the link itself is positive and would make the branch taken.
    EXPECT_EQ(dmem_word(0x114), 1u) << "BGEZAL tested the old, negative r31";

    // The bytes 80 01 at 0x120 read as a halfword and as a byte, each first with sign extension
    // and then with zeros above.
    EXPECT_EQ(dmem_word(0x124), 0xFFFF8001u);
    EXPECT_EQ(dmem_word(0x128), 0x00008001u);
    EXPECT_EQ(dmem_word(0x12C), 0xFFFFFF80u);
    EXPECT_EQ(dmem_word(0x130), 0x00000080u);
}

TEST_F(ScalarCoreTest, JalAtTheEndOfImemLinksPastItAndRunsItsDelaySlotAtZero) {
    ASSERT_EQ(run_program("jal_wrap", rdram, 0xFFC), rsp::kResultBreak);
    // The link is 0xFFC + 8 = 0x1004 and is not wrapped to 0x004, although the delay slot is
    // fetched from IMEM 0x000.
    EXPECT_EQ(dmem_word(0x100), 0x1004u);
    EXPECT_EQ(dmem_word(0x104), 7u);
}

TEST_F(ScalarCoreTest, BreakInADelaySlotEndsTheTaskBeforeTheTarget) {
    ASSERT_EQ(run_program("break_in_delay_slot", rdram), rsp::kResultBreak);
    EXPECT_EQ(dmem_word(0x100), 1u);
}

TEST_F(ScalarCoreTest, InstructionLimitStopsWithTheNextAddress) {
    struct Case {
        std::uint64_t limit;
        const char* message;
    };
    // The loop alternates the branch at 0x000 and its delay slot at 0x004.
    for (const Case c : {Case{1001, "[qx] RSP interpreter: task did not finish (pc 0x004)\n"},
                         Case{1000, "[qx] RSP interpreter: task did not finish (pc 0x000)\n"}}) {
        ::testing::internal::CaptureStderr();
        // Odd-numbered instructions are the branch and even ones the delay slot. After 1001 the
        // branch has just run, so the next address is 0x004; after 1000 it is 0x000 again.
        EXPECT_EQ(run_program("endless_loop", rdram, 0, c.limit), rsp::kResultInstructionLimit);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message);
    }
}

TEST_F(ScalarCoreTest, UnsupportedInstructionsStopTheTaskWithResultFour) {
    const std::uint32_t unsupported[] = {
        0x44000000, // COP1
        0x88000000, // LWL
        0x00000001, // SPECIAL funct 1
        0x0000000C, // SYSCALL
        0x04020000, // REGIMM rt 2
        0x40200000, // COP0 rs 1
        0x48200000, // COP2 rs 1
        0x4A000030, // VRCP (funct 48)
        0x4A000038, // COP2 funct 56
        0xC8005000, // LWV
        0xE8005800, // STV
    };
    for (const std::uint32_t word : unsupported) {
        // Zero words are no-operations, so the word under test is reached as the second
        // instruction, at IMEM 0x004.
        rsp_imem.fill(0);
        rsp_imem[1] = word; // after one no-operation
        rsp_dmem.fill(0);
        ::testing::internal::CaptureStderr();
        // Runs what is already in IMEM, without the loader, so the word placed there by hand is
        // the one executed.
        EXPECT_EQ(rsp::run_resident(rdram.data(), {}), rsp::kResultUnsupported);
        char expected[96];
        std::snprintf(expected, sizeof expected, "[qx] RSP interpreter: unsupported instruction %08X at IMEM 0x004\n",
                      word);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), expected);
        // DMEM was cleared above, so it must still equal a zeroed array: the instruction has to be
        // refused before it stores anything.
        EXPECT_EQ(rsp_dmem, decltype(rsp_dmem){}) << "nothing was changed";
    }
}

TEST_F(ScalarCoreTest, DmaDecodesRowsSkipAndMemorySelect) {
    for (std::uint32_t i = 0; i < 64; i++) {
        rdram.byte(0x123450 + i) = static_cast<std::uint8_t>(0x40 + i);
    }
    // The 16 bytes are split across the end of DMEM. They reach RDRAM 0x200000 in the order 1..16
    // if the transfer wraps from 0xFFF to 0x000.
    put_dmem_bytes(0xFF8, {1, 2, 3, 4, 5, 6, 7, 8});
    put_dmem_bytes(0x000, {9, 10, 11, 12, 13, 14, 15, 16});
    // ori $9, $0, 0x77; sw $9, 0x300($0); break
    rdram.put_words(0x300000, {0x34090077, 0xAC090300, 0x0000000D});

    ASSERT_EQ(run_program("dma", rdram), rsp::kResultBreak);

    std::vector<std::uint8_t> rows;
    for (std::uint8_t i = 0; i < 16; i++) {
        rows.push_back(static_cast<std::uint8_t>(0x40 + i));
    }
    for (std::uint8_t i = 0; i < 16; i++) {
        // The second row starts at source offset 24, the 16 bytes of the first row plus the skip
        // of 8, so its first value is 0x58.
        rows.push_back(static_cast<std::uint8_t>(0x40 + 24 + i)); // after 16 bytes and a skip of 8
    }
    EXPECT_EQ(dmem_bytes(0x100, 32), rows);
    EXPECT_EQ(dmem_bytes(0x120, 8), std::vector<std::uint8_t>(8, 0)) << "two rows, no more";

    std::vector<std::uint8_t> written;
    for (std::uint32_t i = 0; i < 16; i++) {
        written.push_back(rdram.byte(0x200000 + i));
    }
    EXPECT_EQ(written, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));

    // 0x77 is stored by the three instructions placed at RDRAM 0x300000, so it appears when the
    // interpreter fetches what the DMA wrote to IMEM and not an older copy.
    EXPECT_EQ(dmem_word(0x300), 0x77u) << "code copied into IMEM by DMA ran";
}

} // namespace
} // namespace rsp_test
