#include "jit/code_buffer.h"

#include <platform/executable_memory.h>

#include <gtest/gtest.h>

#include <cstdint>

namespace {

uint8_t pattern(std::size_t at) {
    return static_cast<uint8_t>(at * 7 + (at >> 12));
}

// Appends cross chunk boundaries (backed ahead) and capacity moves (the buffer is copied to
// new memory mid-chunk): every byte arrives once, in order, in both views of the memory.
TEST(JitCodeBuffer, BytesSurviveBackingAheadAndMoves) {
    constexpr std::size_t kFront = 64;
    constexpr std::size_t kBytes = (std::size_t{3} << 20) + 5; // several chunks and moves
    jit::CodeBuffer buffer(kFront);
    buffer.reserve(10000); // a first capacity that is soon outgrown
    uint8_t piece[jit::CodeBuffer::kMaxPiece];
    for (std::size_t at = 0; at < kBytes;) {
        const std::size_t n = 1 + at % jit::CodeBuffer::kMaxPiece;
        for (std::size_t i = 0; i < jit::CodeBuffer::kMaxPiece; ++i) {
            piece[i] = pattern(at + i);
        }
        buffer.append_piece(piece, n);
        buffer.keep_room(); // each append is an operation of its own here
        at += n;
        ASSERT_EQ(buffer.size(), at);
    }
    const std::size_t size = buffer.size();
    const platform::CodeMemory memory = buffer.take_memory();
    ASSERT_TRUE(memory.valid());
    std::size_t wrong = 0;
    for (std::size_t at = 0; at < size; ++at) {
        wrong += memory.writable[kFront + at] != pattern(at) || memory.executable[kFront + at] != pattern(at);
    }
    EXPECT_EQ(wrong, 0u);
    platform::release_code_memory(memory);
}

// Backing pages ahead never changes a byte, and a range past the views is clamped.
TEST(JitCodeBuffer, PopulatingKeepsContentsAndClampsTheRange) {
    const platform::CodeMemory memory = platform::allocate_code_memory(3 * 4096);
    ASSERT_TRUE(memory.valid());
    memory.writable[5] = 0xAB;
    memory.writable[memory.size - 1] = 0xCD;
    platform::populate_code_memory(memory, 3, memory.size * 4);
    platform::populate_code_memory(memory, memory.size, 4096); // wholly outside: nothing
    platform::populate_code_memory(memory, 0, 0);
    EXPECT_EQ(memory.executable[5], 0xAB);
    EXPECT_EQ(memory.executable[memory.size - 1], 0xCD);
    EXPECT_EQ(memory.executable[4096], 0);
    platform::release_code_memory(memory);
}

} // namespace
