// Vector loads and stores: every operation, element and DMEM address against a plain
// byte-loop model, plus the console's documented edge cases with literal expectations.

#include <gtest/gtest.h>

#include <random>

#include "rsp/memories.h"
#include "vector_memory.h"
#include "vector_memory_reference.h"

namespace rsp_test {
namespace {
// Names that other sources of this program also define.
namespace vector_memory {

using rsp::RspVectorUnit;

constexpr unsigned kScale[10] = {1, 2, 4, 8, 16, 16, 8, 8, 16, 16};
constexpr const char* kNames[2][10] = {
    {"LBV", "LSV", "LLV", "LDV", "LQV", "LRV", "LPV", "LUV", "LHV", "LFV"},
    {"SBV", "SSV", "SLV", "SDV", "SQV", "SRV", "SPV", "SUV", "SHV", "SFV"},
};

std::uint32_t transfer_word(bool store, unsigned operation, unsigned base, unsigned vt, unsigned element, int offset) {
    return (store ? 58u : 50u) << 26 | base << 21 | vt << 16 | operation << 11 | element << 7 |
           (static_cast<std::uint32_t>(offset) & 0x7F);
}

void load_model_into(const TransferModel& model, RspVectorUnit& unit, unsigned vt) {
    for (std::uint32_t a = 0; a < 4096; a++) {
        rsp::dmem_byte(a) = model.dmem[a];
    }
    for (unsigned j = 0; j < 16; j++) {
        unit.vregs[vt].set_byte(j, model.reg[j]);
    }
}

struct Operation {
    bool store;
    unsigned number;
};

class TransferDifferentialTest : public ::testing::TestWithParam<Operation> {};

TEST_P(TransferDifferentialTest, EveryElementAndAddressMatchesTheByteModel) {
    const Operation op = GetParam();
    std::mt19937_64 rng(0x5EED0000u + op.number + (op.store ? 100 : 0));
    auto random_byte = [&] { return static_cast<std::uint8_t>(rng()); };

    for (unsigned element = 0; element < 16; element++) {
        TransferModel model;
        for (auto& b : model.dmem) {
            b = random_byte();
        }
        RspVectorUnit unit{};
        load_model_into(model, unit, 0);

        for (std::uint32_t address = 0; address < 4096; address++) {
            const unsigned vt = static_cast<unsigned>(rng() % 32);
            const unsigned base = 1 + static_cast<unsigned>(rng() % 31);
            const int offset = static_cast<int>(rng() % 128) - 64;
            // Any base whose sum with the scaled offset lands on `address`, with random
            // upper bits so the 32-bit sum and the 12-bit reduction are both exercised.
            const std::uint32_t base_value = address -
                                             static_cast<std::uint32_t>(offset * static_cast<int>(kScale[op.number])) +
                                             (static_cast<std::uint32_t>(rng()) << 12);
            for (unsigned j = 0; j < 16; j++) {
                model.reg[j] = random_byte();
                unit.vregs[vt].set_byte(j, model.reg[j]);
            }
            std::array<std::uint32_t, 32> regs{};
            regs[base] = base_value;
            const RspVectorUnit before = unit;

            ASSERT_TRUE(rsp::execute_vector_memory(transfer_word(op.store, op.number, base, vt, element, offset),
                                                   regs.data(), unit));
            model_transfer(model, op.store, op.number, element, base_value, offset);

            for (unsigned j = 0; j < 16; j++) {
                ASSERT_EQ(unit.vregs[vt].byte(j), model.reg[j])
                    << kNames[op.store][op.number] << " e " << element << " at 0x" << std::hex << address
                    << ": register byte " << std::dec << j;
            }
            for (std::uint32_t d = address - 16; d != address + 32; d++) {
                ASSERT_EQ(rsp::dmem_byte(d), model.dmem[d & 0xFFF])
                    << kNames[op.store][op.number] << " e " << element << " at 0x" << std::hex << address << ": DMEM 0x"
                    << (d & 0xFFF);
            }
            if (address % 512 == 0) {
                RspVectorUnit expected = before;
                expected.vregs[vt] = unit.vregs[vt];
                ASSERT_EQ(std::memcmp(&expected, &unit, sizeof unit), 0) << "only vt may change";
            }
        }
        for (std::uint32_t d = 0; d < 4096; d++) {
            ASSERT_EQ(rsp::dmem_byte(d), model.dmem[d])
                << kNames[op.store][op.number] << " e " << element << ": stray write at DMEM 0x" << std::hex << d;
        }
    }
}

std::vector<Operation> all_operations() {
    std::vector<Operation> ops;
    for (const bool store : {false, true}) {
        for (unsigned n = 0; n < 10; n++) {
            ops.push_back({store, n});
        }
    }
    return ops;
}

INSTANTIATE_TEST_SUITE_P(AllOperations, TransferDifferentialTest, ::testing::ValuesIn(all_operations()),
                         [](const auto& info) { return std::string(kNames[info.param.store][info.param.number]); });

TEST(VectorTransferTest, OperationsTenToThirtyOneAreUnsupportedAndChangeNothing) {
    RspVectorUnit unit{};
    std::array<std::uint32_t, 32> regs{};
    rsp_dmem.fill(0x5A5A5A5A);
    for (const bool store : {false, true}) {
        for (unsigned operation = 10; operation < 32; operation++) {
            EXPECT_FALSE(rsp::execute_vector_memory(transfer_word(store, operation, 0, 1, 0, 0), regs.data(), unit));
        }
    }
    const RspVectorUnit zero{};
    EXPECT_EQ(std::memcmp(&unit, &zero, sizeof unit), 0);
    EXPECT_EQ(rsp_dmem[0], 0x5A5A5A5Au);
}

// Literal cases from the console's documentation, independent of both implementations.
class VectorTransferEdgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (std::uint32_t a = 0; a < 4096; a++) {
            rsp::dmem_byte(a) = static_cast<std::uint8_t>(a * 7 + 1);
        }
    }
    void run(bool store, unsigned operation, unsigned element, std::uint32_t base_value, int offset) {
        std::array<std::uint32_t, 32> regs{};
        regs[3] = base_value;
        ASSERT_TRUE(
            rsp::execute_vector_memory(transfer_word(store, operation, 3, 1, element, offset), regs.data(), unit));
    }
    std::uint8_t d(std::uint32_t a) { return rsp::dmem_byte(a); }
    RspVectorUnit unit{};
};

TEST_F(VectorTransferEdgeTest, LoadsAtTheEdges) {
    run(false, 3, 0, 0xFF8, -1); // LDV with a negative offset: 0xFF8 - 8
    for (unsigned j = 0; j < 8; j++) {
        EXPECT_EQ(unit.vregs[1].byte(j), d(0xFF0 + j));
    }
    run(false, 3, 0, 0xFFC, 0); // LDV at 0xFFC wraps to 0x000
    for (unsigned j = 0; j < 8; j++) {
        EXPECT_EQ(unit.vregs[1].byte(j), d((0xFFC + j) & 0xFFF)) << j;
    }

    unit.vregs[1] = {};
    run(false, 4, 0, 0xFFFFFFF0, 1); // LQV: the sum wraps to 0, all sixteen bytes
    for (unsigned j = 0; j < 16; j++) {
        EXPECT_EQ(unit.vregs[1].byte(j), d(j));
    }

    unit.vregs[1] = {};
    run(false, 4, 0, 0x40C + 16, 0x7F); // offset field 0x7F is -1: a = 0x40C, four bytes
    for (unsigned j = 0; j < 16; j++) {
        EXPECT_EQ(unit.vregs[1].byte(j), j < 4 ? d(0x40C + j) : 0) << j;
    }

    unit.vregs[1] = {};
    run(false, 5, 3, 0x405, 0); // LRV e 3: the line's first two bytes into bytes 14, 15
    for (unsigned j = 0; j < 16; j++) {
        EXPECT_EQ(unit.vregs[1].byte(j), j >= 14 ? d(0x400 + j - 14) : 0) << j;
    }

    rsp::dmem_byte(0x500) = 0x80;
    run(false, 7, 0, 0x500, 0); // LUV of 0x80: unsigned, bit 15 clear
    EXPECT_EQ(unit.vregs[1].lane(0), 0x4000);
    run(false, 6, 0, 0x500, 0); // LPV of 0x80
    EXPECT_EQ(unit.vregs[1].lane(0), 0x8000);
    run(false, 9, 0, 0x500, 0); // LFV of 0x80 keeps the sign in bit 15
    EXPECT_EQ(unit.vregs[1].lane(0), 0xC000);
}

// LUV and LHV put the byte, unsigned, in bits 14..7 of every lane, whatever the element and
// wherever the address lies in its 8-byte group. The 16-byte window the lanes read is filled
// with the byte and the DMEM around it with another, so a lane read from outside shows too.
TEST_F(VectorTransferEdgeTest, UnsignedPackedLoadsPutTheByteInBitsFourteenToSeven) {
    struct Case {
        std::uint8_t byte;
        std::uint16_t lane;
    };
    const Case cases[] = {{0x00, 0x0000}, {0x7F, 0x3F80}, {0x80, 0x4000}, {0xFF, 0x7F80}};
    constexpr std::uint32_t kWindow = 0x700;
    for (const Case& c : cases) {
        for (std::uint32_t a = kWindow - 16; a < kWindow + 32; a++) {
            rsp::dmem_byte(a) = a >= kWindow && a < kWindow + 16 ? c.byte : 0x55;
        }
        for (const unsigned operation : {7u, 8u}) { // LUV, LHV
            for (unsigned element = 0; element < 16; element++) {
                for (std::uint32_t in_group = 0; in_group < 8; in_group++) {
                    unit.vregs[1] = {};
                    run(false, operation, element, kWindow + in_group, 0);
                    for (unsigned k = 0; k < 8; k++) {
                        EXPECT_EQ(unit.vregs[1].lane(k), c.lane)
                            << kNames[0][operation] << " of 0x" << std::hex << unsigned{c.byte} << std::dec << " e "
                            << element << " at window offset " << in_group << ": lane " << k;
                    }
                }
            }
        }
    }
}

TEST_F(VectorTransferEdgeTest, StoresAtTheEdges) {
    for (unsigned j = 0; j < 16; j++) {
        unit.vregs[1].set_byte(j, static_cast<std::uint8_t>(0xC0 + j));
    }
    run(true, 1, 15, 0x100, 0); // SSV e 15: byte 15 then byte 0
    EXPECT_EQ(d(0x100), 0xCF);
    EXPECT_EQ(d(0x101), 0xC0);

    run(true, 4, 0, 0x20F, 0); // SQV at a & 15 = 15: one byte
    EXPECT_EQ(d(0x20F), 0xC0);
    EXPECT_EQ(d(0x210), static_cast<std::uint8_t>(0x210 * 7 + 1));

    run(true, 5, 0, 0x304, 0); // SRV e 0, a & 15 = 4: bytes 12..15 at the line start
    for (unsigned j = 0; j < 4; j++) {
        EXPECT_EQ(d(0x300 + j), 0xCC + j);
    }

    unit.vregs[1].set_byte(0, 0x02);
    unit.vregs[1].set_byte(1, 0x83);
    run(true, 8, 0, 0x400, 0); // SHV: (0x02 * 2 + 0x83 >> 7) & 0xFF
    EXPECT_EQ(d(0x400), 0x05);

    for (unsigned k = 0; k < 8; k++) {
        unit.vregs[1].set_lane(k, static_cast<std::uint16_t>((0x10 + k) << 7));
    }
    run(true, 9, 0, 0x607, 0); // SFV e 0 at window offset 7: lanes 0..3 at 7, 11, 15, 3
    EXPECT_EQ(d(0x607), 0x10);
    EXPECT_EQ(d(0x60B), 0x11);
    EXPECT_EQ(d(0x60F), 0x12);
    EXPECT_EQ(d(0x603), 0x13);
}

} // namespace vector_memory
} // namespace
} // namespace rsp_test
