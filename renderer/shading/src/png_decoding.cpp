#include "vaelo/png_decoding.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "platform/printable_text.h"

namespace Vaelo {
namespace {

// What one decode may hold and has held. Decodes run on the stream workers and the upload
// thread at once, each counting its own.
struct DecodeBudget {
    std::uint64_t limit = 0;
    std::uint64_t held = 0;
    std::uint64_t peak = 0;
    bool exceeded = false;
    // The decoder grows two blocks: first the one it gathers the compressed data in, then the one
    // it inflates them into. Each may grow only as far as the header allows.
    std::uint64_t gatheredCap = 0;
    std::uint64_t inflatedCap = 0;
    bool madeAny = false;
    void* gatherBlock = nullptr;
    bool inflatedPast = false;
};

thread_local DecodeBudget* currentBudget = nullptr;

// Each block starts with its size, so that a free knows what it gives back. The decoder holds
// the header too, so the budget counts it with the block.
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
    if (size > SIZE_MAX - BlockHeader || !take(size + BlockHeader)) {
        return nullptr;
    }
    auto* block = static_cast<unsigned char*>(std::malloc(size + BlockHeader));
    if (block == nullptr) {
        give(size + BlockHeader);
        return nullptr;
    }
    std::memcpy(block, &size, sizeof(size));
    if (DecodeBudget* budget = currentBudget) {
        budget->madeAny = true;
    }
    return block + BlockHeader;
}

void countedFree(void* pointer) {
    if (pointer == nullptr) {
        return;
    }
    give(blockSize(pointer) + BlockHeader);
    std::free(static_cast<unsigned char*>(pointer) - BlockHeader);
}

void* countedRealloc(void* pointer, std::size_t size) {
    DecodeBudget* budget = currentBudget;
    if (pointer == nullptr) {
        // The decoder's first block is the one it gathers the compressed data in.
        const bool first = budget != nullptr && !budget->madeAny;
        void* made = countedMalloc(size);
        if (first && made != nullptr) {
            budget->gatherBlock = made;
        }
        return made;
    }
    if (budget != nullptr) {
        const bool gathering = pointer == budget->gatherBlock;
        if (size > (gathering ? budget->gatheredCap : budget->inflatedCap)) {
            budget->inflatedPast = !gathering;
            budget->exceeded = true;
            return nullptr;
        }
    }
    // Growing may copy into a new block before the old one goes: both count until then. On
    // failure the old block stays the decoder's, as realloc leaves it.
    const std::size_t old = blockSize(pointer);
    if (size > SIZE_MAX - BlockHeader || !take(size + BlockHeader)) {
        return nullptr;
    }
    auto* block = static_cast<unsigned char*>(
        std::realloc(static_cast<unsigned char*>(pointer) - BlockHeader, size + BlockHeader));
    if (block == nullptr) {
        give(size + BlockHeader);
        return nullptr;
    }
    give(old + BlockHeader);
    std::memcpy(block, &size, sizeof(size));
    if (budget != nullptr && pointer == budget->gatherBlock) {
        budget->gatherBlock = block + BlockHeader;
    }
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

namespace {

std::uint32_t readBigEndian32(const std::uint8_t* bytes) {
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 | bytes[3];
}

} // namespace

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
    width = readBigEndian32(bytes.data() + 16);
    height = readBigEndian32(bytes.data() + 20);
    return true;
}

namespace {

constexpr std::uint32_t chunkType(const char (&name)[5]) {
    return std::uint32_t(std::uint8_t(name[0])) << 24 | std::uint32_t(std::uint8_t(name[1])) << 16 |
           std::uint32_t(std::uint8_t(name[2])) << 8 | std::uint32_t(std::uint8_t(name[3]));
}

// Chunks follow the 8-byte signature, each its data's length, its type, its data and a CRC.
constexpr std::uint64_t SignatureBytes = 8;
constexpr std::uint64_t ChunkFrameBytes = 12;

struct ChunkHead {
    std::uint64_t length = 0;
    std::uint32_t type = 0;
};

// The length and type of the chunk at `position`; false when the file ends before them.
bool readChunkHead(std::span<const std::uint8_t> bytes, std::uint64_t position, ChunkHead& chunk) {
    if (position > bytes.size() || bytes.size() - position < 8) {
        return false;
    }
    chunk.length = readBigEndian32(bytes.data() + position);
    chunk.type = readBigEndian32(bytes.data() + position + 4);
    return true;
}

// The file as the decoder is given it: as it stands, less its IDAT chunks without data. The
// decoder makes its buffer of compressed data at the first IDAT chunk that holds some and copies
// every chunk's data into it, so an empty one before that would have it copy into no buffer.
// The decoder reads each chunk's length, type, data and CRC in turn and never goes back, so the
// chunks are found as the reading reaches them.
class ImageDataReader {
public:
    explicit ImageDataReader(std::span<const std::uint8_t> bytes) : bytes(bytes), end(bytes.size()) {}

    // Moves `count` bytes on, copying them to `out` unless it is null; how many there were.
    std::size_t advance(std::uint8_t* out, std::size_t count) {
        std::size_t done = 0;
        while (done < count && position < end) {
            if (position == nextChunk) {
                reachChunk();
                continue;
            }
            const std::uint64_t stop = std::min(nextChunk, end);
            const auto now = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, stop - position));
            if (out != nullptr) {
                std::memcpy(out + done, bytes.data() + position, now);
            }
            position += now;
            done += now;
        }
        return done;
    }
    bool atEnd() const { return position >= end; }

private:
    void reachChunk() {
        ChunkHead chunk;
        while (readChunkHead(bytes, position, chunk) && chunk.length == 0 && chunk.type == chunkType("IDAT")) {
            position = std::min(position + ChunkFrameBytes, end);
        }
        if (!readChunkHead(bytes, position, chunk)) {
            nextChunk = UINT64_MAX;
            return;
        }
        // The decoder takes such a length for a negative one, and skipping it ends the file when
        // it reads from memory; reading this way, the file must end there too.
        if (chunk.length > INT_MAX) {
            end = position + 8;
        }
        nextChunk = position + ChunkFrameBytes + chunk.length;
    }

    std::span<const std::uint8_t> bytes;
    std::uint64_t position = 0;
    std::uint64_t nextChunk = SignatureBytes;
    std::uint64_t end;
};

const stbi_io_callbacks imageDataCallbacks = {
    [](void* user, char* data, int size) {
        return static_cast<int>(static_cast<ImageDataReader*>(user)->advance(
            reinterpret_cast<std::uint8_t*>(data), static_cast<std::size_t>(std::max(size, 0))));
    },
    [](void* user, int count) {
        static_cast<ImageDataReader*>(user)->advance(nullptr, static_cast<std::size_t>(std::max(count, 0)));
    },
    [](void* user) { return static_cast<ImageDataReader*>(user)->atEnd() ? 1 : 0; },
};

// The components the decoder inflates and unfilters per pixel (a palette image's are indices).
std::uint64_t decodedChannels(const PNGHeader& header) {
    if (header.colorType == 3) {
        return 1;
    }
    return ((header.colorType & 2) != 0 ? 3 : 1) + ((header.colorType & 4) != 0 ? 1 : 0);
}

// Bytes of one row of `width` pixels as filtered: a filter byte and the packed samples.
std::uint64_t filteredRowBytes(const PNGHeader& header, std::uint64_t width) {
    return 1 + (decodedChannels(header) * width * header.bitDepth + 7) / 8;
}

// The seven passes of an interlaced image: where each starts and how far apart its pixels lie.
struct InterlacePass {
    std::uint32_t x, y, dx, dy;
};
constexpr InterlacePass InterlacePasses[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                              {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

std::uint64_t passSide(std::uint32_t side, std::uint32_t start, std::uint32_t step) {
    return side > start ? (std::uint64_t{side} - start + step - 1) / step : 0;
}

// The header chunk's data begin after the signature and the chunk's length and type; its CRC
// follows them.
constexpr std::size_t HeaderDataOffset = 16;
constexpr std::size_t HeaderDataBytes = 13;

// The decoder's first block of compressed data holds at least this much.
constexpr std::uint64_t GatherBlockAtLeast = 4096;

// The room past the rows that even a small image has: the longest run one code of deflated data
// writes.
constexpr std::uint64_t TrailingBytesAtLeast = 258;

} // namespace

bool readPNGHeader(std::span<const std::uint8_t> bytes, PNGHeader& header, std::string& error) {
    header = {};
    if (!readPNGSize(bytes, header.width, header.height, error)) {
        return false;
    }
    if (bytes.size() < HeaderDataOffset + HeaderDataBytes) {
        error = "PNG header: the header chunk ends at byte " + std::to_string(bytes.size());
        return false;
    }
    const std::uint8_t* ihdr = bytes.data() + HeaderDataOffset;
    header.bitDepth = ihdr[8];
    header.colorType = ihdr[9];
    const std::uint8_t interlace = ihdr[12];
    const std::uint8_t depth = header.bitDepth;
    const std::uint8_t color = header.colorType;
    if (header.width == 0 || header.height == 0) {
        error = "PNG header: the image is empty";
        return false;
    }
    if ((depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16) || color > 6 ||
        (color != 3 && (color & 1) != 0) || (color == 3 && depth == 16) || ihdr[10] != 0 || ihdr[11] != 0 ||
        interlace > 1) {
        error = "PNG header: bit depth " + std::to_string(depth) + ", colour type " + std::to_string(color) +
                " or its methods are not supported";
        return false;
    }
    header.interlaced = interlace == 1;
    // The chunks after it, up to the end chunk: the compressed image data the decoder gathers.
    std::uint64_t position = HeaderDataOffset + HeaderDataBytes + 4;
    ChunkHead chunk;
    while (readChunkHead(bytes, position, chunk)) {
        const std::uint64_t data = position + 8;
        if (chunk.type == chunkType("IDAT")) {
            // What a cut file lacks is never gathered.
            const std::uint64_t present = std::min<std::uint64_t>(chunk.length, bytes.size() - data);
            if (header.firstImageDataBytes == 0) {
                header.firstImageDataBytes = present;
            }
            header.imageDataBytes += present;
        } else if (chunk.type == chunkType("IEND")) {
            break;
        } else if ((chunk.type >> 24 & 0x20) == 0 && chunk.type != chunkType("PLTE") &&
                   chunk.type != chunkType("IHDR") && chunk.type != chunkType("CgBI")) {
            // A chunk the decoder must understand but does not: it would refuse the file with a
            // text written into one buffer shared by every thread, so it never gets the file.
            error = "PNG chunk \"" +
                    platform::printable_text(std::string{char(chunk.type >> 24), char(chunk.type >> 16),
                                                         char(chunk.type >> 8), char(chunk.type)},
                                             platform::Escaped::AllButAscii) +
                    "\" is critical and not known";
            return false;
        }
        position = data + chunk.length + 4;
    }
    return true;
}

PNGDecodeBounds pngDecodeBounds(const PNGHeader& header) {
    PNGDecodeBounds bounds;
    // Compressed data are gathered into a block of 4 KiB (or the first chunk's size) that
    // doubles until they fit. Whatever the first chunk, the block before the last doubling was too
    // small for them: it ends below twice their size.
    if (header.imageDataBytes > 0 && header.firstImageDataBytes == 0) {
        bounds.gatheredBytes = 2 * std::max<std::uint64_t>(header.imageDataBytes, GatherBlockAtLeast);
    } else if (header.imageDataBytes > 0) {
        bounds.gatheredBytes = std::max<std::uint64_t>(header.firstImageDataBytes, GatherBlockAtLeast);
        while (bounds.gatheredBytes < header.imageDataBytes) {
            bounds.gatheredBytes *= 2;
        }
    }
    // They inflate into a block sized for the rows of a plain image, which the decoder doubles
    // as they need: passes add a filter byte per row and round each row up to whole bytes, and
    // data may go on past the rows (encoders leave some, and the decoder takes them). The block
    // may grow until the rows fit and as much again, and for a small image at least the longest
    // run one code of the compressed data writes.
    const std::uint64_t width = header.width;
    const std::uint64_t height = header.height;
    const std::uint64_t guess = filteredRowBytes(header, width) * height;
    std::uint64_t rows = guess;
    std::uint64_t largestPass = 0;
    if (header.interlaced) {
        rows = 0;
        for (const InterlacePass& pass : InterlacePasses) {
            const std::uint64_t passWidth = passSide(header.width, pass.x, pass.dx);
            const std::uint64_t passHeight = passSide(header.height, pass.y, pass.dy);
            if (passWidth != 0 && passHeight != 0) {
                rows += filteredRowBytes(header, passWidth) * passHeight;
                largestPass = std::max(largestPass, passWidth * passHeight);
            }
        }
    }
    bounds.inflatedBytes = guess;
    while (bounds.inflatedBytes < rows + std::max(rows, TrailingBytesAtLeast)) {
        bounds.inflatedBytes *= 2;
    }

    // The steps, each holding what it holds at its largest: a block that grows counts with its
    // old size until it has moved, and no step holds more than three blocks.
    const bool palette = header.colorType == 3;
    const std::uint64_t channels = decodedChannels(header);
    // A transparency chunk adds an alpha channel to grey and RGB images.
    const std::uint64_t unfilteredChannels = palette ? 1 : channels + (channels % 2);
    const std::uint64_t sampleBytes = header.bitDepth == 16 ? 2 : 1;
    const std::uint64_t pixels = width * height;
    const std::uint64_t image = pixels * unfilteredChannels * sampleBytes;
    const std::uint64_t rgba = pixels * 4;
    const std::uint64_t gathered = bounds.gatheredBytes;
    const std::uint64_t inflated = bounds.inflatedBytes;
    const std::uint64_t steps[] = {
        gathered + gathered / 2,
        gathered + inflated + inflated / 2,
        inflated + image + largestPass * unfilteredChannels * sampleBytes,
        palette ? inflated + image + rgba : 0,
        palette || unfilteredChannels == 4 ? 0 : image + rgba * sampleBytes,
        sampleBytes == 2 ? rgba * 2 + rgba : 0,
    };
    bounds.peakBytes = *std::max_element(std::begin(steps), std::end(steps)) + 3 * BlockHeader;
    return bounds;
}

DecodedPNG decodePNG(std::span<const std::uint8_t> bytes) {
    DecodedPNG decoded;
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        decoded.error = "PNG file is too large";
        return decoded;
    }
    PNGHeader header;
    if (!readPNGHeader(bytes, header, decoded.error)) {
        return decoded;
    }
    const PNGDecodeBounds bounds = pngDecodeBounds(header);
    DecodeBudget budget{
        .limit = bounds.peakBytes, .gatheredCap = bounds.gatheredBytes, .inflatedCap = bounds.inflatedBytes};
    DecodeBudget* const outer = currentBudget;
    currentBudget = &budget;
    int width = 0;
    int height = 0;
    int channels = 0;
    // Some failures set no reason, and the reason is kept per thread from the last failure.
    stbi__g_failure_reason = nullptr;
    ImageDataReader reader(bytes);
    stbi_uc* pixels = stbi_load_from_callbacks(&imageDataCallbacks, &reader, &width, &height, &channels, 4);
    currentBudget = outer;
    decoded.peakBytes = budget.peak;
    if (pixels == nullptr) {
        if (budget.inflatedPast) {
            decoded.error =
                "PNG image data inflate past the " + std::to_string(bounds.inflatedBytes) + " bytes its header allows";
        } else if (budget.exceeded) {
            decoded.error =
                "PNG decoding needs more than the " + std::to_string(bounds.peakBytes) + " bytes its header allows";
        } else {
            const char* reason = stbi_failure_reason();
            decoded.error = std::string("PNG data: ") + (reason != nullptr ? reason : "corrupt");
        }
        return decoded;
    }
    decoded.pixels.reset(pixels);
    decoded.width = static_cast<std::uint32_t>(width);
    decoded.height = static_cast<std::uint32_t>(height);
    return decoded;
}

} // namespace Vaelo
