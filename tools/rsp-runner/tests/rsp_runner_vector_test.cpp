// rsp-runner on a chain of vector arithmetic: every stored result and the final flags equal
// what the per-lane reference model computes for the same steps.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "run_redirected.h"
#include "test_support/build_path.h"
#include "vector_reference.h"

namespace {

namespace fs = std::filesystem;
using rsp_test::LaneVector;
using rsp_test::ReferenceVectorUnit;

// One vector instruction, with its fields in the order that reference_vector_op takes them. The
// sources in the chain are registers 0 to 4, which no step writes, so a wrong destination value
// can't spread into the operands of a later step.
struct Step {
    unsigned funct, vd, vs, vt, e;
};

// The steps of tests/vector_chain.s, in order.
constexpr Step kChain[] = {
    {36, 5, 1, 2, 0},  {0, 6, 1, 2, 0},    {8, 6, 3, 4, 9},   {9, 7, 1, 3, 2},    {6, 8, 2, 4, 12},   {15, 8, 1, 3, 5},
    {29, 9, 0, 0, 9},  {20, 10, 1, 2, 0},  {16, 11, 3, 4, 0}, {21, 12, 1, 3, 0},  {35, 13, 2, 4, 3},  {37, 14, 1, 2, 0},
    {36, 15, 3, 4, 0}, {39, 16, 1, 2, 10}, {3, 17, 1, 4, 8},  {19, 18, 3, 1, 0},  {44, 19, 1, 2, 15}, {38, 20, 2, 3, 6},
    {12, 21, 1, 2, 0}, {13, 22, 4, 3, 4},  {43, 23, 1, 4, 7}, {5, 24, 2, 2, 0},   {14, 25, 3, 1, 11}, {17, 26, 4, 2, 0},
    {32, 27, 1, 3, 1}, {29, 28, 0, 0, 8},  {29, 29, 0, 0, 9}, {29, 30, 0, 0, 10},
};

// Mixes boundary values with random ones, about half each, from a single draw. Bit 0 makes the
// choice, the next three bits pick the edge, and otherwise bits 16 to 31 are the value. A draw
// ending in binary 0111 gives index 3, so 0x8000.
std::uint16_t edge_or_random(std::mt19937_64& rng) {
    static constexpr std::uint16_t kEdges[] = {0x0000, 0x0001, 0x7FFF, 0x8000, 0x8001, 0xFFFF, 0x4000, 0xC000};
    const std::uint64_t r = rng();
    return r & 1 ? kEdges[(r >> 1) % 8] : static_cast<std::uint16_t>(r >> 16);
}

std::uint32_t word_at(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    return std::uint32_t{bytes[offset]} << 24 | std::uint32_t{bytes[offset + 1]} << 16 |
           std::uint32_t{bytes[offset + 2]} << 8 | bytes[offset + 3];
}

// Lane 0 sits at the lowest address and each lane has its high byte first, so 80 01 reads as
// 0x8001. Sixteen bytes must exist from the offset on.
LaneVector lanes_at(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    LaneVector lanes{};
    for (unsigned k = 0; k < 8; k++) {
        lanes[k] = static_cast<std::uint16_t>(bytes[offset + 2 * k] << 8 | bytes[offset + 2 * k + 1]);
    }
    return lanes;
}

// CFC2's value of a flag pair: bit k from the low field, bit 8 + k from the high one,
// sign-extended from bit 15.
std::uint32_t control_value(const std::array<bool, 8>& low, const std::array<bool, 8>* high) {
    std::uint32_t value = 0;
    for (unsigned k = 0; k < 8; k++) {
        value |= (low[k] ? 1u : 0u) << k;
        if (high != nullptr) {
            value |= ((*high)[k] ? 1u : 0u) << (8 + k);
        }
    }
    // With the high flag of lane 7 set, 0x8000 becomes 0xFFFF8000. Without a high field bit 15
    // stays clear, so the value never exceeds 0xFF.
    return static_cast<std::uint32_t>(static_cast<std::int16_t>(value));
}

TEST(RspRunnerVectorTest, ArithmeticChainMatchesTheReferenceModel) {
    const fs::path dir = fs::temp_directory_path() / ("rsp_runner_vector_" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);

    // Fixed seeds make a failure repeatable; the seed in each message tells which input to
    // rebuild.
    for (const std::uint64_t seed : {1u, 2u, 3u, 4u}) {
        std::mt19937_64 rng(seed);
        // A new model for each seed, matching the tool, which is a new process each time and
        // starts with its registers at zero.
        ReferenceVectorUnit model;
        // Four vectors of 16 bytes at 0x00 to 0x3F, then three flag words at 0x40, 0x44 and 0x48.
        std::vector<std::uint8_t> dmem(0x50);
        for (unsigned r = 0; r < 4; r++) {
            for (unsigned k = 0; k < 8; k++) {
                const std::uint16_t lane = edge_or_random(rng);
                // The same lane goes to the model and to the file. Vector r belongs to register r
                // + 1, so the inputs fill registers 1 to 4.
                model.regs[r + 1][k] = lane;
                dmem[16 * r + 2 * k] = static_cast<std::uint8_t>(lane >> 8);
                dmem[16 * r + 2 * k + 1] = static_cast<std::uint8_t>(lane);
            }
        }
        // The order of elements in a braced list is the order of evaluation, so a seed gives the
        // same three values everywhere.
        const std::uint16_t flags[3] = {static_cast<std::uint16_t>(rng()), static_cast<std::uint16_t>(rng()),
                                        static_cast<std::uint16_t>(rng())};
        for (unsigned i = 0; i < 3; i++) {
            // Only the low half of each word is filled; the upper two bytes stay zero.
            dmem[0x40 + 4 * i + 2] = static_cast<std::uint8_t>(flags[i] >> 8);
            dmem[0x40 + 4 * i + 3] = static_cast<std::uint8_t>(flags[i]);
        }
        // Bit k is the low flag of lane k and bit 8 + k the high one, so 0x0101 sets both flags of
        // lane 0. VCE has no high field: the upper bits drawn for it reach the file but not the
        // model.
        for (unsigned k = 0; k < 8; k++) {
            model.vco_low[k] = flags[0] >> k & 1;
            model.vco_high[k] = flags[0] >> (8 + k) & 1;
            model.vcc_low[k] = flags[1] >> k & 1;
            model.vcc_high[k] = flags[1] >> (8 + k) & 1;
            model.vce[k] = flags[2] >> k & 1;
        }
        std::ofstream(dir / "dmem.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(dmem.data()), static_cast<std::streamsize>(dmem.size()));

        ASSERT_EQ(rsp_runner_test::run_redirected(
                      {test_support::build_path(RSP_RUNNER).string(),
                       (test_support::build_path(RSP_RUNNER_MICROCODE_DIR) / "vector_chain.bin").string(),
                       (dir / "dmem.bin").string(), (dir / "out.bin").string()},
                      dir / "stdout", dir / "stderr"),
                  0);
        // Read as text: the tool's lines end in "\r\n" on Windows.
        std::ifstream result_file(dir / "stdout");
        const std::string result_line{std::istreambuf_iterator<char>(result_file), std::istreambuf_iterator<char>()};
        EXPECT_EQ(result_line, "result=1\n");
        std::ifstream out_file(dir / "out.bin", std::ios::binary);
        const std::vector<std::uint8_t> out{std::istreambuf_iterator<char>(out_file), std::istreambuf_iterator<char>()};
        // Checked before the reads below, which index as far as 0x30B without a bounds check.
        ASSERT_EQ(out.size(), 4096u);

        for (std::size_t i = 0; i < std::size(kChain); i++) {
            const Step& s = kChain[i];
            ASSERT_TRUE(rsp_test::reference_vector_op(model, s.funct, s.vd, s.vs, s.vt, s.e));
            // Step i has its own 16 byte slot from 0x100 on, the last of the 28 ending at 0x2BF.
            // The comparison belongs inside the loop because registers 6 and 8 are written twice,
            // and the model keeps only the latest value.
            EXPECT_EQ(lanes_at(out, 0x100 + 16 * i), model.regs[s.vd]) << "seed " << seed << " step " << i;
        }
        // The flags are compared once, after the last step; a wrong flag earlier in the chain
        // shows only if it alters a stored result or lasts to the end.
        EXPECT_EQ(word_at(out, 0x300), control_value(model.vco_low, &model.vco_high)) << "VCO, seed " << seed;
        EXPECT_EQ(word_at(out, 0x304), control_value(model.vcc_low, &model.vcc_high)) << "VCC, seed " << seed;
        EXPECT_EQ(word_at(out, 0x308), control_value(model.vce, nullptr)) << "VCE, seed " << seed;
    }
    fs::remove_all(dir);
}

} // namespace
