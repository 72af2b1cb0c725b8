#include "vaelo/rdram_range.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace Vaelo {

namespace {

// Byte-swaps `count` whole words from `source` to `destination` (the two do not overlap), eight
// words per step.
void swapWordsPortable(std::uint8_t* destination, const std::uint8_t* source, std::size_t count) {
    constexpr std::size_t Step = 8;
    std::size_t i = 0;
    for (; i + Step <= count; i += Step) {
        std::uint32_t block[Step];
        std::memcpy(block, source + i * 4, sizeof(block));
        for (std::uint32_t& word : block) {
            word = __builtin_bswap32(word);
        }
        std::memcpy(destination + i * 4, block, sizeof(block));
    }
    for (; i < count; ++i) {
        std::uint32_t word;
        std::memcpy(&word, source + i * 4, 4);
        word = __builtin_bswap32(word);
        std::memcpy(destination + i * 4, &word, 4);
    }
}

#if defined(__x86_64__)
// Eight words are one 256-bit register: a byte shuffle per step keeps the copy near memcpy speed.
__attribute__((target("avx2"))) void swapWordsAVX2(std::uint8_t* destination, const std::uint8_t* source,
                                                   std::size_t count) {
    const __m256i order = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7, 6, 5, 4,
                                           11, 10, 9, 8, 15, 14, 13, 12);
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i words = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + i * 4));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + i * 4), _mm256_shuffle_epi8(words, order));
    }
    swapWordsPortable(destination + i * 4, source + i * 4, count - i);
}

// SSE2 has no byte shuffle: bytes swap within halfwords by shifts, halfwords within words by
// the halfword shuffles. Two registers of four words per step.
void swapWordsSSE2(std::uint8_t* destination, const std::uint8_t* source, std::size_t count) {
    const auto swap = [](__m128i x) {
        x = _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
        x = _mm_shufflelo_epi16(x, 0xB1);
        return _mm_shufflehi_epi16(x, 0xB1);
    };
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i * 4));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i * 4 + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i * 4), swap(low));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i * 4 + 16), swap(high));
    }
    swapWordsPortable(destination + i * 4, source + i * 4, count - i);
}

using SwapWords = void (*)(std::uint8_t*, const std::uint8_t*, std::size_t);
const SwapWords swapWords = __builtin_cpu_supports("avx2") ? swapWordsAVX2 : swapWordsSSE2;
#else
constexpr auto swapWords = swapWordsPortable;
#endif

// The parts of a range of console bytes at offsets [begin, end) from a word boundary: the bytes
// before the first whole word, the whole words, and the bytes after them.
struct WordSplit {
    std::uint32_t headEnd = 0;
    std::uint32_t wordsEnd = 0;
};

WordSplit splitAtWords(std::uint32_t begin, std::uint32_t end) {
    WordSplit split;
    split.headEnd = std::min((begin + 3) & ~3u, end);
    split.wordsEnd = std::max(split.headEnd, end & ~3u);
    return split;
}

} // namespace

std::uint32_t rowsWithinRDRAM(std::uint32_t address, std::uint64_t rowBytes, std::uint32_t rows) {
    if (address >= ConsoleRDRAMSize) {
        return 0;
    }
    if (rowBytes == 0) {
        return rows;
    }
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(rows, (ConsoleRDRAMSize - address) / rowBytes));
}

void readConsoleBytes(std::uint8_t* destination, const std::uint8_t* words, std::uint32_t firstByte,
                      std::uint32_t size) {
    const std::uint32_t end = firstByte + size;
    const WordSplit split = splitAtWords(firstByte, end);
    std::uint32_t k = firstByte;
    for (; k < split.headEnd; ++k) {
        *destination++ = words[k ^ 3];
    }
    const std::uint32_t wholeBytes = split.wordsEnd - k;
    swapWords(destination, words + k, wholeBytes / 4);
    destination += wholeBytes;
    for (k = split.wordsEnd; k < end; ++k) {
        *destination++ = words[k ^ 3];
    }
}

void writeConsoleBytes(std::uint8_t* words, std::uint32_t firstByte, const std::uint8_t* source, std::uint32_t size) {
    const std::uint32_t end = firstByte + size;
    const WordSplit split = splitAtWords(firstByte, end);
    std::uint32_t k = firstByte;
    for (; k < split.headEnd; ++k) {
        words[k ^ 3] = *source++;
    }
    const std::uint32_t wholeBytes = split.wordsEnd - k;
    swapWords(words + k, source, wholeBytes / 4);
    source += wholeBytes;
    for (k = split.wordsEnd; k < end; ++k) {
        words[k ^ 3] = *source++;
    }
}

} // namespace Vaelo
