// The vector unit's state: element selection, moves between the scalar registers and the
// vector unit, VSAR, VMOV and VNOP.

#include <gtest/gtest.h>

#include "microcode_program.h"
#include "rsp/memories.h"
#include "task_state.h"
#include "vector_unit.h"

namespace rsp_test {
namespace {

using rsp::RspVector;

// Takes the lanes in the console's order, lane 0 first, and leaves their reversed placement in
// storage to set_lane, so no test has to spell out the host layout.
RspVector vector_of_lanes(std::array<std::uint16_t, 8> lanes) {
    RspVector v;
    for (unsigned k = 0; k < 8; k++) {
        v.set_lane(k, lanes[k]);
    }
    return v;
}

// The lanes of a register as SQV stored them at `address`.
std::array<std::uint16_t, 8> stored_lanes(std::uint32_t address) {
    const auto bytes = dmem_bytes(address, 16);
    std::array<std::uint16_t, 8> lanes{};
    for (unsigned k = 0; k < 8; k++) {
        // DMEM holds a lane's upper byte first, so bytes 0x12, 0x34 join to 0x1234.
        lanes[k] = static_cast<std::uint16_t>(bytes[2 * k] << 8 | bytes[2 * k + 1]);
    }
    return lanes;
}

using Lanes = std::array<std::uint16_t, 8>;

TEST(RspVectorTest, BytesAndLanesUseTheConsolesNumbering) {
    const RspVector v = vector_of_lanes({0x0102, 0x0304, 0x0506, 0x0708, 0x090A, 0x0B0C, 0x0D0E, 0x0F10});
    for (unsigned i = 0; i < 16; i++) {
        // An even byte index is the upper half of lane i / 2 and an odd one the lower half: byte 5
        // is the low half of lane 2, 0x0506, which is 6, or i + 1.
        EXPECT_EQ(v.byte(i), i + 1);
    }
    EXPECT_EQ(v.words[0], 0x0F10) << "lane 7 is the lowest storage word";
}

// The selector is a template argument of select_elements, so a runtime loop cannot supply it. The
// comma fold instantiates one selection per value of E and stores it at that index; the sequence
// must stay within the array's 16 entries.
template <unsigned... E>
std::array<Lanes, 16> all_selections(const RspVector& v, std::integer_sequence<unsigned, E...>) {
    std::array<Lanes, 16> result{};
    ((result[E] =
          [&] {
              RspVector selected;
              selected.store(rsp::select_elements<E>(v));
              Lanes lanes{};
              for (unsigned k = 0; k < 8; k++) {
                  lanes[k] = selected.lane(k);
              }
              return lanes;
          }()),
     ...);
    return result;
}

TEST(RspVectorTest, ElementSelectionTakesTheDocumentedLanes) {
    // Row e, column k gives the source lane for destination lane k. Selectors 0 and 1 change
    // nothing, 2 and 3 pick within pairs, 4 to 7 within halves, and 8 to 15 repeat lane e - 8. For
    // selector 6, lane 5 lies in the upper half and so reads lane 4 + 2 = 6.
    const Lanes expected_sources[16] = {
        {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7}, {0, 0, 2, 2, 4, 4, 6, 6}, {1, 1, 3, 3, 5, 5, 7, 7},
        {0, 0, 0, 0, 4, 4, 4, 4}, {1, 1, 1, 1, 5, 5, 5, 5}, {2, 2, 2, 2, 6, 6, 6, 6}, {3, 3, 3, 3, 7, 7, 7, 7},
        {0, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 1, 1}, {2, 2, 2, 2, 2, 2, 2, 2}, {3, 3, 3, 3, 3, 3, 3, 3},
        {4, 4, 4, 4, 4, 4, 4, 4}, {5, 5, 5, 5, 5, 5, 5, 5}, {6, 6, 6, 6, 6, 6, 6, 6}, {7, 7, 7, 7, 7, 7, 7, 7},
    };
    const RspVector v = vector_of_lanes({0xA000, 0xA111, 0xA222, 0xA333, 0xA444, 0xA555, 0xA666, 0xA777});
    const auto selections = all_selections(v, std::make_integer_sequence<unsigned, 16>{});
    for (unsigned e = 0; e < 16; e++) {
        for (unsigned k = 0; k < 8; k++) {
            // Each input lane repeats its own number in its digits, so source lane 6 must give
            // 0xA000 + 0x666 = 0xA666 and a wrong value names the lane it came from.
            EXPECT_EQ(selections[e][k], 0xA000 + 0x111 * expected_sources[e][k]) << "selector " << e << " lane " << k;
        }
    }
}

class VectorMovesTest : public ::testing::Test {
protected:
    void SetUp() override { clear_memories(); }
    TestRdram rdram;
};

TEST_F(VectorMovesTest, ScalarTransfersAndControlRegisters) {
    put_dmem_bytes(0x800,
                   {0x80, 0x00, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66});
    ASSERT_EQ(run_program("vector_moves", rdram), rsp::kResultBreak);

    EXPECT_EQ(dmem_word(0x000), 0xFFFF8000u) << "MFC2 of 0x8000 sign-extends";
    // Byte 15 is 0x66 and byte 0 is 0x80, giving 0x6680; bit 15 is clear, so the upper half stays
    // zero.
    EXPECT_EQ(dmem_word(0x004), 0x00006680u) << "MFC2 e 15 is byte 15 then byte 0";
    EXPECT_EQ(dmem_word(0x008), 0x00000012u) << "MFC2 e 1 reaches across two lanes";
    EXPECT_EQ(dmem_bytes(0x010, 16), (std::vector<std::uint8_t>{0x80, 0xAB, 0xCD, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE,
                                                                0xF0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}))
        << "MTC2 e 1: low byte of lane 0, high byte of lane 1";
    // Unlike the MFC2 read at e 15, the write does not wrap: byte 0 keeps its 0x80.
    EXPECT_EQ(dmem_bytes(0x020, 16), (std::vector<std::uint8_t>{0x80, 0x00, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE,
                                                                0xF0, 0x11, 0x22, 0x33, 0x44, 0x55, 0xAB}))
        << "MTC2 e 15 changes byte 15 only";
    EXPECT_EQ(dmem_word(0x030), 0xFFFFFFFFu) << "every VCO bit";
    EXPECT_EQ(dmem_word(0x034), 0x000000FFu) << "VCE through rd 3 and 2 has eight bits";
    EXPECT_EQ(dmem_word(0x038), 0xFFFF8001u);
    EXPECT_EQ(dmem_word(0x03C), 0x00007F02u);
    EXPECT_EQ(dmem_word(0x040), 0xFFFFFFFFu) << "writing VCC and VCE left VCO alone";
}

TEST_F(VectorMovesTest, AccumulatorReadsAndElementMoves) {
    // The program is loaded by hand and started through run_task because the test must fill
    // registers and accumulator beforehand and inspect them afterwards.
    const auto program = microcode_words("accumulator_moves");
    std::copy(program.begin(), program.end(), rsp_imem.begin());

    rsp::RspTaskState state;
    // The top digit marks the accumulator slice and the last digit the lane, so a stored value
    // shows exactly where it was read from.
    state.vu.acc_high = vector_of_lanes({0x1000, 0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x1006, 0x1007});
    state.vu.acc_mid = vector_of_lanes({0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007});
    state.vu.acc_low = vector_of_lanes({0x3000, 0x3001, 0x3002, 0x3003, 0x3004, 0x3005, 0x3006, 0x3007});
    state.vu.vregs[2] = vector_of_lanes({1, 1, 1, 1, 1, 1, 1, 1});
    const Lanes v6 = {0x6000, 0x6001, 0x6002, 0x6003, 0x6004, 0x6005, 0x6006, 0x6007};
    const Lanes base = {0xB000, 0xB001, 0xB002, 0xB003, 0xB004, 0xB005, 0xB006, 0xB007};
    state.vu.vregs[6] = vector_of_lanes(v6);
    // These registers share one known pattern, so a move that touches more than its one
    // destination lane shows up against base.
    for (const unsigned r : {5u, 8u, 10u, 11u}) {
        state.vu.vregs[r] = vector_of_lanes(base);
    }
    ASSERT_EQ(rsp::run_task(state, rdram.data(), 1000), rsp::kResultBreak);

    EXPECT_EQ(stored_lanes(0x000), (Lanes{0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007}))
        << "VSAR e 9 reads acc_mid";
    EXPECT_EQ(stored_lanes(0x010), Lanes{}) << "VSAR e 0 clears vd";
    EXPECT_EQ(stored_lanes(0x020)[7], 0x1007) << "VSAR e 8 reads acc_high";
    EXPECT_EQ(stored_lanes(0x030)[0], 0x3000) << "VSAR e 10 reads acc_low";
    EXPECT_EQ(state.vu.acc_mid.lane(3), 0x2003) << "VSAR leaves the accumulator alone";

    Lanes moved = base;
    moved[3] = 0x6003;
    EXPECT_EQ(stored_lanes(0x040), moved) << "VMOV e 0 into lane 3";
    EXPECT_EQ(stored_lanes(0x050), v6) << "VMOV e 0 copies vt into acc_low";

    moved = base;
    // Selector 10 repeats lane 10 - 8 = 2 of the source, so lane 5 receives 0x6002 rather than
    // 0x6005.
    moved[5] = 0x6002;
    EXPECT_EQ(stored_lanes(0x060), moved) << "VMOV e 10 into lane 5";
    // The accumulator's low slice takes the whole selected vector, not just the one lane moved.
    EXPECT_EQ(stored_lanes(0x070), (Lanes{0x6002, 0x6002, 0x6002, 0x6002, 0x6002, 0x6002, 0x6002, 0x6002}));

    moved = base;
    // Only the low three bits of the lane field count: 11 & 7 = 3.
    moved[3] = 0x6007;
    EXPECT_EQ(stored_lanes(0x080), moved) << "a lane field of 11 names lane 3";

    moved = base;
    moved[2] = 0x6002;
    EXPECT_EQ(stored_lanes(0x090), moved) << "VMOV e 2 into lane 2";
    // The last move's selector 2 leaves lanes 0, 0, 2, 2 and so on in acc_low, so lane 3 holds
    // 0x6002 where an unselected copy would hold 0x6003.
    EXPECT_EQ(state.vu.acc_low.lane(0), 0x6000);
    EXPECT_EQ(state.vu.acc_low.lane(3), 0x6002);
}

} // namespace
} // namespace rsp_test
