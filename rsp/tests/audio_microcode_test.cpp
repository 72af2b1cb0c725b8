// Synthetic audio microcode run as the game's audio tasks are: the task record in DMEM,
// parameters as microcode data, samples DMA'd in and out of RDRAM, through the audio task
// entry. Each program's output is compared with a plain integer computation of the same
// signal processing.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "microcode_program.h"
#include "rsp/audio_task.h"
#include "rsp/memories.h"

namespace rsp_test {
namespace {
// Names that other sources of this program also define.
namespace audio_microcode {

using Samples = std::vector<std::int16_t>;

// Both are physical RDRAM addresses. run_task adds 0x80000000 when it stores them in the task
// record, and output() reads from the plain one.
constexpr std::uint32_t kInputAddress = 0x100000;
constexpr std::uint32_t kOutputAddress = 0x200000;
constexpr std::uint32_t kBufferBytes = 0x400;
// 0x400 bytes hold 512 samples, or 64 vectors of eight lanes, so i % 8 in the tests below is the
// lane a sample falls into.
constexpr std::size_t kBufferSamples = kBufferBytes / 2;

// Limits while the value is still 64 bits wide. Narrowing first would wrap: 40000 would become
// -25536 instead of 32767.
std::int16_t clamp16(std::int64_t x) {
    return static_cast<std::int16_t>(std::clamp<std::int64_t>(x, -32768, 32767));
}

// floor(x / 65536) of a Q15 product sum with its rounding, limited to 16 bits.
std::int16_t q15_result(std::int64_t doubled_sum) {
    // Integer division truncates toward zero, so a negative sum is negated, rounded up and negated
    // back. For -1 this gives -((1 + 65535) / 65536) = -1, where -1 / 65536 would give 0.
    const std::int64_t floored = doubled_sum >= 0 ? doubled_sum / 65536 : -((-doubled_sum + 65535) / 65536);
    return clamp16(floored);
}

// Goes through uint16_t so that the shift works on the bit pattern of a negative sample: -2
// becomes FF FE.
std::vector<std::uint8_t> big_endian(const Samples& samples) {
    std::vector<std::uint8_t> bytes;
    for (const std::int16_t s : samples) {
        bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) >> 8));
        bytes.push_back(static_cast<std::uint8_t>(s));
    }
    return bytes;
}

// The low three bits pick full scale for about one sample in eight and bit 3 its sign. Other
// samples come from bits 16..31, so the choice does not bias their value. The engine's sequence is
// fixed by the standard, so a seed gives the same signal on each run.
Samples random_samples(std::mt19937_64& rng, std::size_t count) {
    Samples samples(count);
    for (auto& s : samples) {
        const std::uint64_t r = rng();
        // A loud signal that often sits at full scale, where the clamps act.
        s = (r & 7) == 0 ? static_cast<std::int16_t>(r & 8 ? 32767 : -32768) : static_cast<std::int16_t>(r >> 16);
    }
    return samples;
}

// Carries one task through RDRAM and DMEM: run_task places code, inputs and task record and runs
// the entry, then output() reads the result back. Call output() after run_task, since it looks at
// whatever RDRAM holds at that moment.
class AudioMicrocodeTest : public ::testing::Test {
protected:
    void SetUp() override { clear_memories(); }

    // Runs `program` as an audio task on the interpreter through the task entry; `inputs`
    // lie one after the other at data_ptr, each kBufferBytes long. Returns the result code.
    std::uint32_t run_task(const std::string& program, std::uint32_t ucode_address,
                           const std::vector<std::uint8_t>& microcode_data, const std::vector<Samples>& inputs) {
        // The address is cut to 24 bits to find the place in RDRAM: 0x80040000 puts the code at
        // 0x040000, below the input buffers. The record further down keeps the full address.
        const auto code = microcode_bytes(program);
        for (std::size_t i = 0; i < code.size(); i++) {
            rdram.byte(static_cast<std::uint32_t>((ucode_address & 0xFFFFFF) + i)) = code[i];
        }
        // The address runs on from one input to the next, so with full buffers the second input
        // starts at 0x100400.
        std::uint32_t address = kInputAddress;
        for (const Samples& input : inputs) {
            for (const std::uint8_t b : big_endian(input)) {
                rdram.byte(address++) = b;
            }
        }
        // The parameters go in before the task record. Data long enough to reach 0xFC0 would be
        // overwritten there by the record's fields.
        put_dmem_bytes(0, microcode_data);
        put_dmem_word(0xFC0, 2); // M_AUDTASK
        put_dmem_word(0xFD0, ucode_address);
        put_dmem_word(0xFD4, static_cast<std::uint32_t>(code.size()));
        put_dmem_word(0xFE8, 0x80000000 | kOutputAddress);
        put_dmem_word(0xFF0, 0x80000000 | kInputAddress);
        // This is the size of one buffer, not of all inputs together: it stays 0x400 when two
        // channels are passed.
        put_dmem_word(0xFF4, kBufferBytes);
        ::testing::internal::CaptureStderr();
        // Stderr is captured around this call alone, and stderr_text is replaced on each run, so a
        // test must check it before starting another task.
        const std::uint32_t result = static_cast<std::uint32_t>(run_audio_ucode(rdram.data(), ucode_address));
        stderr_text = ::testing::internal::GetCapturedStderr();
        return result;
    }

    // Joins the high byte at the even address with the low byte after it. The cast restores the
    // sign: FF FE reads as -2.
    Samples output(std::size_t count) {
        Samples out(count);
        for (std::size_t i = 0; i < count; i++) {
            const std::uint32_t a = kOutputAddress + static_cast<std::uint32_t>(2 * i);
            out[i] = static_cast<std::int16_t>(rdram.byte(a) << 8 | rdram.byte(a + 1));
        }
        return out;
    }

    TestRdram rdram;
    std::string stderr_text;
};

TEST_F(AudioMicrocodeTest, GainAndMixOfTwoChannels) {
    std::mt19937_64 rng(21);
    const Samples a = random_samples(rng, kBufferSamples);
    const Samples b = random_samples(rng, kBufferSamples);
    const std::int16_t gain_a = 0x6000; // 0.75
    const std::int16_t gain_b = -0x5000;
    // The parameters fill one 16-byte vector, with the gains in lanes 0 and 1 and zeros in the
    // rest.
    ASSERT_EQ(run_task("audio_gain_mix", 0x80040000, big_endian({gain_a, gain_b, 0, 0, 0, 0, 0, 0}), {a, b}),
              rsp::kResultBreak);

    Samples expected(kBufferSamples);
    for (std::size_t i = 0; i < kBufferSamples; i++) {
        // The rounding constant is added once for the whole sum, not once per product. With a =
        // 1000 and b = 0 the sum is 49184768, which gives 750. With a = 32767 and b = -32768 it
        // exceeds 32 bits and the result, 45055, is clamped to 32767.
        expected[i] = q15_result(2 * std::int64_t{a[i]} * gain_a + 32768 + 2 * std::int64_t{b[i]} * gain_b);
    }
    EXPECT_EQ(output(kBufferSamples), expected);
}

TEST_F(AudioMicrocodeTest, VolumeRampMixedOntoADryBuffer) {
    std::mt19937_64 rng(22);
    const Samples voice = random_samples(rng, kBufferSamples);
    const Samples dry = random_samples(rng, kBufferSamples);
    const Samples start = {0, 100, 0x1000, 0x7F00, -0x4000, 0x2000, 0x7FFF, -0x8000};
    const Samples step = {0x0100, 0x0080, 0x0040, 0x0100, 0x0200, -0x0100, 1, -1};
    // The start volumes take the first 16 bytes and the steps the next 16, so the program finds
    // one vector of each.
    auto data = big_endian(start);
    const auto step_bytes = big_endian(step);
    data.insert(data.end(), step_bytes.begin(), step_bytes.end());
    ASSERT_EQ(run_task("audio_envelope", 0x80041000, data, {voice, dry}), rsp::kResultBreak);

    Samples expected(kBufferSamples);
    Samples volume = start;
    for (std::size_t i = 0; i < kBufferSamples; i++) {
        const std::size_t lane = i % 8;
        // The scaled voice is rounded and clamped on its own before the mix. A sample of -32768 at
        // volume -0x8000 gives 32768, which is limited to 32767 and then added to the dry sample.
        const std::int16_t scaled = q15_result(2 * std::int64_t{voice[i]} * volume[lane] + 32768);
        expected[i] = clamp16(std::int64_t{dry[i]} + scaled);
        // The ramp moves after lane 7, so the first eight samples use the start values unchanged.
        // The volumes saturate instead of wrapping: lane 3 goes from 0x7F00 to 0x7FFF at the first
        // step and stays there, and lane 7 stays at -0x8000.
        if (lane == 7) {
            for (std::size_t k = 0; k < 8; k++) {
                volume[k] = clamp16(std::int64_t{volume[k]} + step[k]);
            }
        }
    }
    EXPECT_EQ(output(kBufferSamples), expected);
}

TEST_F(AudioMicrocodeTest, LimitAndAttenuateNegativeHalfWaves) {
    std::mt19937_64 rng(23);
    const Samples x = random_samples(rng, kBufferSamples);
    const std::int16_t limit = 0x5000;
    const std::int16_t factor = 0x2000; // 0.25
    ASSERT_EQ(run_task("audio_clamp_select", 0x80042000, big_endian({limit, -limit, factor, 0, 0, 0, 0, 0}), {x}),
              rsp::kResultBreak);

    Samples expected(kBufferSamples);
    for (std::size_t i = 0; i < kBufferSamples; i++) {
        // The template argument is spelled out because -limit is promoted to int, and the mixed
        // argument types would not deduce.
        const std::int16_t limited = std::clamp<std::int16_t>(x[i], -limit, limit);
        const std::int16_t attenuated = q15_result(2 * std::int64_t{limited} * factor + 32768);
        // The sign of the input picks the result. For 30000 it is the limit, 20480; for -30000 the
        // limited value -20480 is scaled by 0.25 to -5120.
        expected[i] = x[i] >= 0 ? limited : attenuated;
    }
    EXPECT_EQ(output(kBufferSamples), expected);
}

TEST_F(AudioMicrocodeTest, CrossfadeInterpolatesBetweenChannels) {
    std::mt19937_64 rng(24);
    const Samples a = random_samples(rng, kBufferSamples);
    const Samples b = random_samples(rng, kBufferSamples);
    const Samples fraction = {0, 0x1000, 0x2000, 0x4000, 0x6000, 0x7000, 0x7FFF, -0x8000};
    auto data = big_endian(fraction);
    const auto unity = big_endian({1, 0, 0, 0, 0, 0, 0, 0});
    data.insert(data.end(), unity.begin(), unity.end());
    ASSERT_EQ(run_task("audio_crossfade", 0x80043000, data, {a, b}), rsp::kResultBreak);

    Samples expected(kBufferSamples);
    for (std::size_t i = 0; i < kBufferSamples; i++) {
        // The difference saturates before it is scaled, which shows when the channels are far
        // apart. With a = -32768 and b = 32767 it is 32767 instead of 65535, so a fraction of
        // 0x4000 gives -16385.
        const std::int64_t difference = clamp16(std::int64_t{b[i]} - a[i]);
        // No rounding constant is added here, so the result is a plain floor. The last fraction,
        // -0x8000, counts as -1.0 and moves away from b.
        expected[i] = q15_result(std::int64_t{a[i]} * 65536 + 2 * difference * fraction[i % 8]);
    }
    EXPECT_EQ(output(kBufferSamples), expected);
}

TEST_F(AudioMicrocodeTest, AnUnsupportedVectorInstructionEndsTheTask) {
    // Microcode is loaded at IMEM 0x080, so the address 0x08C in the expected message is the
    // program's fourth word.
    ASSERT_EQ(run_task("vector_unsupported", 0x80044000, {}, {}), rsp::kResultUnsupported);
    EXPECT_NE(stderr_text.find("[qx] RSP interpreter: unsupported instruction 4A031070 at IMEM 0x08C\n"),
              std::string::npos)
        << stderr_text;
}

TEST_F(AudioMicrocodeTest, AVectorLoopStopsAtTheInstructionLimit) {
    ASSERT_EQ(run_task("vector_spin", 0x80045000, {}, {}), rsp::kResultInstructionLimit);
    // The match ends after the first digit of the pc, so the test does not depend on which
    // instruction of the loop the limit falls on.
    EXPECT_NE(stderr_text.find("[qx] RSP interpreter: task did not finish (pc 0x0"), std::string::npos) << stderr_text;
}

} // namespace audio_microcode
} // namespace
} // namespace rsp_test
