/*
 * Checks decompress_rom_segment against hand-written streams, broken streams, encoder output and
 * random bytes. A stream is a 4-byte header followed by groups: a flag byte, then up to eight
 * items, where a 0 bit, taken from the top bit down, means a literal and a 1 bit a reference. A
 * reference holds a 12-bit distance, in the high nibble of its first byte and the whole second
 * byte, and a length; distance 0 ends the stream. All tests decode through decode(), which takes
 * the declared output size as a separate argument.
 */
#include "glue/segment_decompression.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "support/segment_encoder.h"

namespace glue {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The decoder skips these four bytes, but they count towards the end positions the cases expect.
const Bytes kHeader = {0xAA, 0xBB, 0xCC, 0xDD};

Bytes segment(const Bytes& body) {
    Bytes bytes = kHeader;
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// `count` literals as zero-flag groups (count must be a multiple of 8): the values 0, 1, 2...
Bytes literal_groups(std::size_t count) {
    Bytes bytes;
    for (std::size_t i = 0; i < count; i++) {
        if (i % 8 == 0) {
            bytes.push_back(0x00);
        }
        // Gives 3, 10, 17 and so on, modulo 256. Since 7 is odd, the values repeat only after 256
        // bytes, so a copy from a slightly wrong distance shows up. literal_values must use the
        // same formula.
        bytes.push_back(static_cast<std::uint8_t>(i * 7 + 3));
    }
    return bytes;
}

Bytes literal_values(std::size_t count) {
    Bytes bytes;
    for (std::size_t i = 0; i < count; i++) {
        bytes.push_back(static_cast<std::uint8_t>(i * 7 + 3));
    }
    return bytes;
}

// `expected` followed by `length` bytes copied from `distance` back.
Bytes with_reference(Bytes expected, std::size_t distance, std::size_t length) {
    // Copies one byte at a time so that a length above the distance would read bytes this loop has
    // just added. The distance must lie between 1 and the current size. With 0x200 values and
    // distance 0x1FF the copy starts at index 1.
    for (std::size_t i = 0; i < length; i++) {
        expected.push_back(expected[expected.size() - distance]);
    }
    return expected;
}

// Decodes from an exactly sized heap copy, so that any read past the input is caught by the
// address sanitizer.
DecompressedSegment decode(const Bytes& rom, std::size_t start, std::size_t declared_size) {
    auto exact = std::make_unique<std::uint8_t[]>(rom.size());
    std::copy(rom.begin(), rom.end(), exact.get());
    // The copy is freed on return while the tests go on to read the result, so the result has to
    // own its bytes.
    return decompress_rom_segment(std::span<const std::uint8_t>(exact.get(), rom.size()), start, declared_size);
}

// end_position is the index in rom just after the last byte consumed, header included.
struct DecodeCase {
    std::string name;
    Bytes rom;
    std::size_t declared_size;
    Bytes expected;
    DecompressStatus status;
    std::size_t end_position;
};

std::vector<DecodeCase> decode_cases() {
    // Comes from flag 0x60: a literal 0x41, then 0x04 0x01, which is distance 1 and length 4 + 1 =
    // 5, then the end marker. The reference overlaps its own output, turning one byte into six.
    const Bytes six_a = Bytes(6, 0x41);
    const Bytes before_long = literal_groups(0x300);
    const Bytes before_short = literal_groups(0x200);
    // The literals fill whole groups, so 0xC0 is a new flag byte with two references. 0x30 0x00
    // gives distance 0x300; a low nibble of 0 calls for a third byte, and 0xFF + 17 = 272 is the
    // longest copy.
    const Bytes long_body = concat(before_long, {0xC0, 0x30, 0x00, 0xFF, 0x00, 0x00});
    // 0x1F 0xFF is distance 0x1FF with low nibble 15, so the length is 15 + 1 = 16, the longest
    // that needs no third byte.
    const Bytes short_body = concat(before_short, {0xC0, 0x1F, 0xFF, 0x00, 0x00});
    return {
        {"EndMarkerFirstGivesNothing", segment({0x80, 0x00, 0x00}), 16, {}, DecompressStatus::Complete, 7},
        {"DistanceOneRepeatsTheLiteral", segment({0x60, 0x41, 0x04, 0x01, 0x00, 0x00}), 16, six_a,
         DecompressStatus::Complete, 10},
        {"EndMarkerIgnoresTheLowNibble",
         segment({0x40, 0x11, 0x05, 0x00, 0x99}),
         16,
         {0x11},
         DecompressStatus::Complete,
         8},
        {"LongReferenceCopies272BytesFrom0x300Back", segment(long_body), 0x1000,
         with_reference(literal_values(0x300), 0x300, 272), DecompressStatus::Complete, 4 + long_body.size()},
        {"ShortReferenceCopies16BytesFrom0x1FFBack", segment(short_body), 0x1000,
         with_reference(literal_values(0x200), 0x1FF, 16), DecompressStatus::Complete, 4 + short_body.size()},
        {"ZeroFlagCutShortByTheEndOfTheRom",
         segment({0x00, 0x01, 0x02, 0x03}),
         16,
         {0x01, 0x02, 0x03},
         DecompressStatus::InputEnded,
         8},
        {"InputEndingAtAGroupBoundary",
         segment({0x00, 1, 2, 3, 4, 5, 6, 7, 8}),
         16,
         {1, 2, 3, 4, 5, 6, 7, 8},
         DecompressStatus::InputEnded,
         13},
        {"OutputExactlyTheDeclaredSize", segment({0x60, 0x41, 0x04, 0x01, 0x00, 0x00}), 6, six_a,
         DecompressStatus::Complete, 10},
    };
}

TEST(SegmentDecompression, DecodesTheFormatsItems) {
    for (const DecodeCase& c : decode_cases()) {
        SCOPED_TRACE(c.name);
        const DecompressedSegment result = decode(c.rom, 0, c.declared_size);
        EXPECT_EQ(result.status, c.status) << describe_decompress_status(result.status);
        EXPECT_EQ(result.bytes, c.expected);
        EXPECT_EQ(result.end_position, c.end_position);
    }
}

TEST(SegmentDecompression, ReadsTheSegmentAtItsOffsetWhateverPrecedesIt) {
    const Bytes body = segment({0x60, 0x41, 0x04, 0x01, 0x00, 0x00});
    // Odd offsets show that the segment needs no alignment. The end position is counted from the
    // start of the ROM, not of the segment.
    for (std::size_t padding : {0u, 1u, 3u, 0x1350u}) {
        Bytes rom(padding, 0x5A);
        rom = concat(rom, body);
        rom = concat(rom, {0x12, 0x34}); // bytes after the end marker belong to nothing
        const DecompressedSegment result = decode(rom, padding, 64);
        EXPECT_TRUE(result.ok());
        EXPECT_EQ(result.bytes, Bytes(6, 0x41)) << "at offset " << padding;
        EXPECT_EQ(result.end_position, padding + body.size());
    }
}

TEST(SegmentDecompression, HostileStreamsEndWithAnError) {
    struct Hostile {
        std::string name;
        Bytes rom;
        std::size_t start;
        std::size_t declared_size;
        DecompressStatus status;
        Bytes decoded_before;
    };
    // An item that does not fit is refused whole. With a declared size of 5, one literal plus a
    // copy of 5 leaves only the literal, although four more bytes had room. A zero-flag group
    // counts as one such unit: eight literals into 7 bytes write nothing, while under flag 0x20
    // the first literal is kept and the second refused. In ReferenceOneBeforeTheStart, flag 0x10
    // gives three literals and then distance 4, one more than the output holds.
    const std::vector<Hostile> cases = {
        {"StartPastTheRom", segment({0x80, 0, 0}), 100, 16, DecompressStatus::Truncated, {}},
        {"HeaderCutShort", {0xAA, 0xBB, 0xCC}, 0, 16, DecompressStatus::Truncated, {}},
        {"ReferenceIntoAnEmptyOutput", segment({0x80, 0x01, 0x01}), 0, 16, DecompressStatus::ReferenceBeforeStart, {}},
        {"ReferenceOneBeforeTheStart",
         segment({0x10, 1, 2, 3, 0x01, 0x04}),
         0,
         16,
         DecompressStatus::ReferenceBeforeStart,
         {1, 2, 3}},
        {"LongReferenceBeforeTheStart",
         segment({0x40, 9, 0x10, 0x00, 0x00}),
         0,
         1024,
         DecompressStatus::ReferenceBeforeStart,
         {9}},
        {"ReferencePastTheDeclaredSize",
         segment({0x60, 0x41, 0x04, 0x01, 0x00, 0x00}),
         0,
         5,
         DecompressStatus::OutputTooLarge,
         {0x41}},
        {"LiteralPastTheDeclaredSize", segment({0x20, 1, 2, 0x00, 0x00}), 0, 1, DecompressStatus::OutputTooLarge, {1}},
        {"ZeroFlagRunPastTheDeclaredSize",
         segment({0x00, 1, 2, 3, 4, 5, 6, 7, 8}),
         0,
         7,
         DecompressStatus::OutputTooLarge,
         {}},
        {"NothingAfterANonZeroFlag", segment({0x80}), 0, 16, DecompressStatus::Truncated, {}},
        {"LiteralMissing", segment({0x01, 1, 2, 3}), 0, 16, DecompressStatus::Truncated, {1, 2, 3}},
        {"ReferenceCutAfterItsFirstByte", segment({0x40, 7, 0x01}), 0, 16, DecompressStatus::Truncated, {7}},
        {"LongReferenceWithoutItsLengthByte", segment({0x40, 7, 0x00, 0x01}), 0, 16, DecompressStatus::Truncated, {7}},
    };
    for (const Hostile& c : cases) {
        SCOPED_TRACE(c.name);
        const DecompressedSegment result = decode(c.rom, c.start, c.declared_size);
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(result.status, c.status) << describe_decompress_status(result.status);
        // What was decoded before the error is kept in the result.
        EXPECT_EQ(result.bytes, c.decoded_before);
        EXPECT_LE(result.bytes.size(), c.declared_size);
    }
}

// Data with the mix of repeats a code segment has: runs, copies from near and far, noise.
Bytes compressible_data(std::mt19937& rng, std::size_t size) {
    Bytes data;
    while (data.size() < size) {
        // Half of the draws are noise. Runs and copies can exceed 272 bytes, which forces the
        // encoder to split them, and copy distances can exceed its 4095-byte window.
        switch (rng() % 4) {
        case 0:
            data.insert(data.end(), 1 + rng() % 300, static_cast<std::uint8_t>(rng()));
            break;
        case 1:
            // With no data yet there is nothing to copy and the modulo would divide by zero; the
            // loop simply draws again.
            if (!data.empty()) {
                const std::size_t distance = 1 + rng() % std::min<std::size_t>(data.size(), 5000);
                const std::size_t length = 1 + rng() % 400;
                for (std::size_t i = 0; i < length; i++) {
                    data.push_back(data[data.size() - distance]);
                }
            }
            break;
        default:
            for (std::size_t n = 1 + rng() % 40; n > 0; n--) {
                data.push_back(static_cast<std::uint8_t>(rng()));
            }
        }
    }
    // The last piece can overshoot, so the data is cut to the exact size asked for.
    data.resize(size);
    return data;
}

TEST(SegmentDecompression, RoundTripsThroughTheEncoder) {
    std::mt19937 rng(0x5E6);
    for (int round = 0; round < 60; round++) {
        const Bytes data = compressible_data(rng, rng() % 6000);
        const Bytes encoded = test::encode_segment(data);
        // The declared size is exactly the data's size, so a single byte too many would already
        // fail.
        const DecompressedSegment result = decode(encoded, 0, data.size());
        ASSERT_TRUE(result.ok()) << "round " << round << ": " << describe_decompress_status(result.status);
        ASSERT_EQ(result.bytes, data) << "round " << round;
        EXPECT_EQ(result.end_position, encoded.size());
    }
}

TEST(SegmentDecompression, EveryTruncationOfAStreamEndsInAnErrorWithAPrefix) {
    std::mt19937 rng(77);
    const Bytes data = compressible_data(rng, 1500);
    const Bytes encoded = test::encode_segment(data);
    // The encoder puts the end marker last, so every cut loses at least part of it and no cut
    // stream can be complete. Cuts below 4 end inside the header.
    for (std::size_t cut = 0; cut < encoded.size(); cut++) {
        const Bytes truncated(encoded.begin(), encoded.begin() + static_cast<std::ptrdiff_t>(cut));
        const DecompressedSegment result = decode(truncated, 0, data.size());
        ASSERT_FALSE(result.ok()) << "cut at " << cut;
        // Must come before the comparison, which reads as many bytes from data as the result
        // holds.
        ASSERT_LE(result.bytes.size(), data.size());
        ASSERT_TRUE(std::equal(result.bytes.begin(), result.bytes.end(), data.begin())) << "cut at " << cut;
    }
}

TEST(SegmentDecompression, RandomBytesNeverLeaveTheirBounds) {
    std::mt19937 rng(2024);
    for (int round = 0; round < 3000; round++) {
        Bytes rom(rng() % 200);
        for (std::uint8_t& byte : rom) {
            // Mostly small distance nibbles, so that references often land inside the output.
            byte = static_cast<std::uint8_t>(rng() % 3 == 0 ? rng() : rng() % 0x20);
        }
        const std::size_t declared = rng() % 600;
        // The start, 0 to 7, can lie past the end of a very short ROM. That is why the end
        // position is bounded by 8 when the ROM is smaller than that.
        const DecompressedSegment result = decode(rom, rng() % 8, declared);
        ASSERT_LE(result.bytes.size(), declared);
        ASSERT_LE(result.end_position, std::max(rom.size(), std::size_t{8}));
    }
}

} // namespace
} // namespace glue
