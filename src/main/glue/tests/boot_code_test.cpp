/*
 * Checks the guest stream decoder and the range zeroing on real reserved RDRAM. Tests place bytes
 * at guest addresses, run the routine, then read the result back and compare it with host-side
 * vectors. Streams are tried both hand-written, to pin down single format rules, and produced by
 * the test encoder, to cover longer data.
 */
#include "glue/boot_code.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/virtual_memory.h"
#include "plixo/rdram.h"
#include "support/segment_encoder.h"

namespace glue {
namespace {

constexpr std::uint32_t kSource = 0x80300354u;
constexpr std::uint32_t kDestination = 0x80031000u;

class BootCode : public ::testing::Test {
protected:
    void SetUp() override {
        reservation_ = platform::RdramReservation::create();
        // A fatal failure here skips the test body, which would otherwise use an unusable pointer.
        ASSERT_TRUE(reservation_.valid());
        rdram_ = reservation_.rdram();
    }
    void put(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
        plixo::copy_to_rdram(rdram_, address, bytes.data(), bytes.size());
    }
    std::vector<std::uint8_t> get(std::uint32_t address, std::size_t size) {
        std::vector<std::uint8_t> out(size);
        for (std::size_t i = 0; i < size; i++) {
            // Reading through the accessor keeps the comparison in guest byte order, whatever the
            // host layout.
            out[i] = plixo::mem_u8(rdram_, address + i);
        }
        return out;
    }

    // Owns the memory rdram_ points into, so it has to live as long as the fixture.
    platform::RdramReservation reservation_;
    std::uint8_t* rdram_ = nullptr;
};

TEST_F(BootCode, GuestStreamsDecodeLiteralsReferencesAndTheEndMarker) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> stream; // after the header
        std::vector<std::uint8_t> expected;
    };
    // Flag bits are read from the top: 0 is a literal, 1 a two-byte reference. In the third case
    // 0x60 starts 0, 1, 1: literal 0x41, then 04 01 copies 5 bytes from distance 1, then 00 00
    // ends the stream, giving six bytes. That copy overlaps its own output, so it must go forward
    // byte by byte.
    const Case cases[] = {
        {"end marker first", {0x80, 0x00, 0x00}, {}},
        {"end marker whatever its low nibble", {0x80, 0x05, 0x00}, {}},
        {"distance 1 length 5", {0x60, 0x41, 0x04, 0x01, 0x00, 0x00}, std::vector<std::uint8_t>(6, 0x41)},
        {"eight literals", {0x00, 1, 2, 3, 4, 5, 6, 7, 8, 0x80, 0x00, 0x00}, {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const Case& c : cases) {
        put(kSource, c.stream);
        EXPECT_EQ(decompress_guest_stream(rdram_, kSource, kDestination), c.expected.size()) << c.name;
        EXPECT_EQ(get(kDestination, c.expected.size()), c.expected) << c.name;
    }
}

TEST_F(BootCode, AGuestStreamDecodesLikeTheEncodedSegmentAnywhere) {
    std::vector<std::uint8_t> data(0x2000);
    for (std::size_t i = 0; i < data.size(); i++) {
        // The pattern repeats every 300 bytes but the XOR term changes every 512, so index 0 gives
        // 0 and index 600 gives 1.
        data[i] = static_cast<std::uint8_t>((i % 300) * 7 ^ (i / 512));
    }
    const std::vector<std::uint8_t> segment = test::encode_segment(data);
    // The encoder's output starts with a 4-byte header, so this puts the stream itself at kSource.
    put(kSource - 4, segment);
    for (const std::uint32_t destination : {kDestination, 0x80123457u}) {
        ASSERT_EQ(decompress_guest_stream(rdram_, kSource, destination), data.size());
        EXPECT_EQ(get(destination, data.size()), data);
    }
}

TEST_F(BootCode, ZeroingCoversWholeWordsBelowTheEndOnly) {
    put(0x80100000u, std::vector<std::uint8_t>(32, 0xAB));
    zero_guest_range(rdram_, 0x80100004u, 0x80100010u);
    EXPECT_EQ(plixo::mem_u32(rdram_, 0x80100000u), 0xABABABABu);
    EXPECT_EQ(get(0x80100004u, 12), std::vector<std::uint8_t>(12, 0));
    EXPECT_EQ(plixo::mem_u32(rdram_, 0x80100010u), 0xABABABABu);
    // A start above the end must clear nothing.
    zero_guest_range(rdram_, 0x80100018u, 0x80100014u);
    EXPECT_EQ(plixo::mem_u32(rdram_, 0x80100014u), 0xABABABABu);
}

} // namespace
} // namespace glue
