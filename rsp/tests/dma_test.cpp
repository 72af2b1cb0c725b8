// DMA between RDRAM and the signal processor's memories: the length register's fields and
// the bounds no register value can cross.

#include <gtest/gtest.h>

#include "dma.h"
#include "microcode_program.h"
#include "rsp/interpreter.h"
#include "rsp/memories.h"

namespace rsp_test {
namespace {

using rsp::DmaDirection;
using rsp::run_dma;

// RDRAM with a guard area behind the 16 MiB the DMA may reach; the guard must stay intact.
class GuardedRdram {
public:
    static constexpr std::uint32_t kGuard = 4096;
    GuardedRdram() : bytes_(rsp::kDmaRdramSpan + kGuard, 0) {
        // The guard's fill differs from the zeros in front of it, so a stray write of zeros is
        // noticed too.
        std::fill(bytes_.begin() + rsp::kDmaRdramSpan, bytes_.end(), 0xA5);
    }
    std::uint8_t* data() { return bytes_.data(); }
    // Bytes lie reversed within each 32-bit word, so physical address 0 is storage byte 3 and
    // address 3 is storage byte 0. at() throws on an index beyond the guard.
    std::uint8_t& byte(std::uint32_t physical) { return bytes_.at(physical ^ 3u); }
    bool guard_intact() const {
        return std::all_of(bytes_.begin() + rsp::kDmaRdramSpan, bytes_.end(), [](std::uint8_t b) { return b == 0xA5; });
    }

private:
    std::vector<std::uint8_t> bytes_;
};

class DmaTest : public ::testing::Test {
protected:
    void SetUp() override { clear_memories(); }
    GuardedRdram rdram;
};

TEST_F(DmaTest, LengthIsRoundedUpToWholeDoublewords) {
    for (std::uint32_t i = 0; i < 32; i++) {
        rdram.byte(0x1000 + i) = static_cast<std::uint8_t>(i + 1);
    }
    // The length field holds the byte count minus one: 2 asks for 3 bytes, rounded up to 8. The
    // source has nonzero bytes beyond that, so the 0 expected in ninth place shows that the copy
    // stopped.
    run_dma(DmaDirection::RdramToSp, 2, 0x40, 0x1000, rdram.data()); // 3 bytes asked, 8 moved
    EXPECT_EQ(dmem_bytes(0x40, 9), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 0}));
}

TEST_F(DmaTest, RowsAdvanceBothSidesAndSkipOnlyInRdram) {
    for (std::uint32_t i = 0; i < 64; i++) {
        rdram.byte(0x2000 + i) = static_cast<std::uint8_t>(i);
    }
    // 3 rows of 8 bytes, 8 bytes skipped after each
    run_dma(DmaDirection::RdramToSp, (8u << 20) | (2u << 12) | 7u, 0x80, 0x2000, rdram.data());
    std::vector<std::uint8_t> expected;
    // Rows start 16 bytes apart in RDRAM, 8 moved and 8 skipped, but lie end to end in DMEM. The
    // expected values are therefore 0..7, 16..23 and 32..39. The row field also holds its count
    // minus one, so 2 means three rows.
    for (std::uint8_t row = 0; row < 3; row++) {
        for (std::uint8_t i = 0; i < 8; i++) {
            expected.push_back(static_cast<std::uint8_t>(16 * row + i));
        }
    }
    expected.push_back(0);
    EXPECT_EQ(dmem_bytes(0x80, 25), expected);

    // and back out, to other RDRAM rows
    run_dma(DmaDirection::SpToRdram, (8u << 20) | (2u << 12) | 7u, 0x80, 0x3000, rdram.data());
    for (std::uint32_t row = 0; row < 3; row++) {
        for (std::uint32_t i = 0; i < 8; i++) {
            // Each source byte equals its offset from 0x2000, so a row that returns to the same
            // spacing again holds its own offset.
            EXPECT_EQ(rdram.byte(0x3000 + 16 * row + i), 16 * row + i);
            EXPECT_EQ(rdram.byte(0x3000 + 16 * row + 8 + i), 0) << "the skipped bytes are left alone";
        }
    }
}

TEST_F(DmaTest, MemoryAddressSelectsImemByBit12AndWrapsInsideIt) {
    for (std::uint32_t i = 0; i < 16; i++) {
        rdram.byte(0x4000 + i) = static_cast<std::uint8_t>(0xB0 + i);
    }
    // Bit 12 of 0x1FF8 selects IMEM and the low bits give offset 0xFF8. The first 8 bytes fill the
    // memory's end and the other 8 continue at IMEM 0x000, not in DMEM.
    run_dma(DmaDirection::RdramToSp, 15, 0x1FF8, 0x4000, rdram.data());
    for (std::uint32_t i = 0; i < 16; i++) {
        EXPECT_EQ(rsp::imem_byte(0xFF8 + i), 0xB0 + i);
    }
    EXPECT_EQ(rsp_dmem, decltype(rsp_dmem){}) << "DMEM untouched";

    // Bits above 12 are not part of the address: 0xE008 is DMEM 0x008.
    run_dma(DmaDirection::RdramToSp, 7, 0xE008, 0x4000, rdram.data());
    EXPECT_EQ(rsp::dmem_byte(0x008), 0xB0);
}

TEST_F(DmaTest, RdramAddressIs24BitsAndWrapsInsideThem) {
    put_dmem_bytes(0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    // Cut to 24 bits the address is 0xFFFFF8, which leaves 8 bytes before the 16 MiB end. Bytes
    // 1..8 go there and 9..16 to address 0, leaving the guard alone.
    run_dma(DmaDirection::SpToRdram, 15, 0, 0xFFFFFFF8, rdram.data());
    for (std::uint32_t i = 0; i < 8; i++) {
        EXPECT_EQ(rdram.byte(0xFFFFF8 + i), i + 1);
        EXPECT_EQ(rdram.byte(i), i + 9);
    }
    EXPECT_TRUE(rdram.guard_intact());
}

TEST_F(DmaTest, LargestTransfersStayInsideTheMemories) {
    // The first length sets every field to its maximum: 256 rows of 4096 bytes with the largest
    // skip. The second is a single row with that skip, the third 256 rows without one. Starting 8
    // bytes below the end makes each transfer cross it.
    for (const std::uint32_t length : {0xFFFFFFFFu, 0xFFF00FFFu, 0x000FFFFFu}) {
        for (const std::uint32_t sp : {0u, 0x1FF8u, 0xFFFFFFFFu}) {
            run_dma(DmaDirection::SpToRdram, length, sp, 0xFFFFF8, rdram.data());
            run_dma(DmaDirection::RdramToSp, length, sp, 0xFFFFF8, rdram.data());
        }
    }
    EXPECT_TRUE(rdram.guard_intact());
}

} // namespace
} // namespace rsp_test
