#include "vaelo/png_decoding.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace Vaelo {
namespace {

// What one decode may hold and has held. Decodes run on the stream workers and the upload
// thread at once, each counting its own.
struct DecodeBudget {
    std::uint64_t limit = 0;
    std::uint64_t held = 0;
    std::uint64_t peak = 0;
    bool exceeded = false;
};

thread_local DecodeBudget* currentBudget = nullptr;

// Each block starts with its size, so that a free knows what it gives back.
constexpr std::size_t BlockHeader = alignof(std::max_align_t);

std::size_t blockSize(void* pointer) {
    std::size_t size = 0;
    std::memcpy(&size, static_cast<unsigned char*>(pointer) - BlockHeader, sizeof(size));
    return size;
}

// Whether `bytes` more fit the budget, counting them as held when they do.
bool take(std::uint64_t bytes) {
    DecodeBudget* budget = currentBudget;
    if (budget == nullptr) {
        return true;
    }
    if (bytes > budget->limit - budget->held) {
        budget->exceeded = true;
        return false;
    }
    budget->held += bytes;
    budget->peak = std::max(budget->peak, budget->held);
    return true;
}

void give(std::uint64_t bytes) {
    if (DecodeBudget* budget = currentBudget) {
        budget->held -= std::min(bytes, budget->held);
    }
}

void* countedMalloc(std::size_t size) {
    if (size > SIZE_MAX - BlockHeader || !take(size)) {
        return nullptr;
    }
    auto* block = static_cast<unsigned char*>(std::malloc(size + BlockHeader));
    if (block == nullptr) {
        give(size);
        return nullptr;
    }
    std::memcpy(block, &size, sizeof(size));
    return block + BlockHeader;
}

void countedFree(void* pointer) {
    if (pointer == nullptr) {
        return;
    }
    give(blockSize(pointer));
    std::free(static_cast<unsigned char*>(pointer) - BlockHeader);
}

void* countedRealloc(void* pointer, std::size_t size) {
    if (pointer == nullptr) {
        return countedMalloc(size);
    }
    // Growing may copy into a new block before the old one goes: both count until then. On
    // failure the old block stays the decoder's, as realloc leaves it.
    const std::size_t old = blockSize(pointer);
    if (size > SIZE_MAX - BlockHeader || !take(size)) {
        return nullptr;
    }
    auto* block = static_cast<unsigned char*>(
        std::realloc(static_cast<unsigned char*>(pointer) - BlockHeader, size + BlockHeader));
    if (block == nullptr) {
        give(size);
        return nullptr;
    }
    give(old);
    std::memcpy(block, &size, sizeof(size));
    return block + BlockHeader;
}

} // namespace
} // namespace Vaelo

// The decoder's own copy, PNG only, its functions private to this file and its memory counted.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_MALLOC(size) Vaelo::countedMalloc(size)
#define STBI_REALLOC(pointer, size) Vaelo::countedRealloc(pointer, size)
#define STBI_FREE(pointer) Vaelo::countedFree(pointer)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace Vaelo {

void PNGPixelsRelease::operator()(std::uint8_t* pixels) const noexcept {
    // After the decode: nothing counts any more.
    if (pixels != nullptr) {
        std::free(pixels - BlockHeader);
    }
}

bool readPNGSize(std::span<const std::uint8_t> bytes, std::uint32_t& width, std::uint32_t& height, std::string& error) {
    // The header chunk must come first (the decoder refuses anything else), so its place is
    // fixed and the size is read from the file's first 24 bytes: callers may hand only those.
    static constexpr std::uint8_t Signature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    static constexpr std::uint8_t HeaderChunk[] = {0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    if (bytes.size() < 24 || !std::equal(std::begin(Signature), std::end(Signature), bytes.begin()) ||
        !std::equal(std::begin(HeaderChunk), std::end(HeaderChunk), bytes.begin() + 8)) {
        error = "PNG header: no header chunk at the start of the file";
        return false;
    }
    const auto bigEndian = [&](std::size_t offset) {
        return std::uint32_t{bytes[offset]} << 24 | std::uint32_t{bytes[offset + 1]} << 16 |
               std::uint32_t{bytes[offset + 2]} << 8 | std::uint32_t{bytes[offset + 3]};
    };
    width = bigEndian(16);
    height = bigEndian(20);
    return true;
}

DecodedPNG decodePNG(std::span<const std::uint8_t> bytes, std::uint64_t byteLimit) {
    DecodedPNG decoded;
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        decoded.error = "PNG file is too large";
        return decoded;
    }
    // The compressed data are gathered into a block that starts at 4 KiB and doubles.
    const std::uint64_t gathered = std::max<std::uint64_t>(4096, std::uint64_t{bytes.size()} * 2);
    DecodeBudget budget{.limit = byteLimit > UINT64_MAX - gathered ? UINT64_MAX : byteLimit + gathered};
    DecodeBudget* const outer = currentBudget;
    currentBudget = &budget;
    int width = 0;
    int height = 0;
    int channels = 0;
    stbi_uc* pixels =
        stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels, 4);
    currentBudget = outer;
    decoded.peakBytes = budget.peak;
    if (pixels == nullptr) {
        decoded.error = budget.exceeded
                            ? "PNG decoding needs more than the " + std::to_string(budget.limit) + " bytes it may take"
                            : std::string("PNG data: ") + stbi_failure_reason();
        return decoded;
    }
    decoded.pixels.reset(pixels);
    decoded.width = static_cast<std::uint32_t>(width);
    decoded.height = static_cast<std::uint32_t>(height);
    return decoded;
}

} // namespace Vaelo
