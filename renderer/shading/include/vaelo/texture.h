#pragma once

// A texture the renderer samples, and the decoders that turn replacement image files (DDS and
// PNG) into one: an upload buffer holding every mip level and the copies into the texture,
// recorded on a command list the caller executes. Every byte of a file is outside input: a
// decoder that refuses a file creates nothing the GPU would read and says why.

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "vaelo/render_device.h"

namespace Vaelo {

// Rounds up to a multiple of `alignment` (a power of two or not); multiples stay as they are.
constexpr std::uint64_t alignUp(std::uint64_t value, std::uint64_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// The side a texture may have when the device reports no limit.
inline constexpr std::uint64_t DefaultMaxTextureSize = 16384;

// The largest side the device takes.
std::uint64_t maxTextureSide(const RenderDevice& device);

// floor(log2(max(width, height))) + 1: the length of a full mip chain; 1 for a zero size.
std::uint32_t fullMipCount(std::uint32_t width, std::uint32_t height);

// The texture a replacement image is made into: two-dimensional, one sample, no flags.
RenderTextureDesc replacementTextureDesc(std::uint32_t width, std::uint32_t height, std::uint32_t mipLevels,
                                         RenderFormat format);

// Host memory that one texture takes besides its texels: our objects, the graphics API's and the
// driver's (an image and its view took 2.4 KiB each on lavapipe), rounded up.
inline constexpr std::uint64_t TextureObjectBytes = 4096;

// What a replacement texture of `desc` holds while it is resident, as the replacement memory
// budget counts it: its device memory as the device reports it (`dataBytes`, its texels as
// uploaded, when the device cannot tell) and its objects.
std::uint64_t residentTextureBytes(RenderDevice& device, const RenderTextureDesc& desc, std::uint64_t dataBytes);

// What making a texture of an image file takes, known from its header alone.
struct TextureCost {
    // What the texture holds while resident (residentTextureBytes).
    std::uint64_t residentBytes = 0;
    // The work of decoding the file, writing the upload and making the texture (PackWork units).
    std::uint64_t work = 0;
};

// Asked by a decoder once a file's header has been checked and before anything is decoded or
// created: whether the texture may be made at `cost`. False, with the reason, refuses the file.
using TextureAdmission = std::function<bool(const TextureCost& cost, std::string& reason)>;

// The most making a texture of an image file of `fileBytes` bytes takes, from its first bytes
// alone (ImageFileHeaderBytes of them suffice): what the loader would charge for the whole file,
// with all of it taken for a PNG's compressed data. False, with the reason, when those bytes
// show already that the loader refuses the file (decoded past `maxDecodedBytes` included).
bool estimateTextureCost(RenderDevice& device, std::span<const std::uint8_t> head, std::uint64_t fileBytes,
                         std::uint64_t maxDecodedBytes, TextureCost& cost, std::string* error);

// Creates an upload-heap buffer of `size` bytes into `slot` and maps it; null when it cannot be
// mapped (the buffer stays in the slot all the same).
std::uint8_t* createMappedUploadBuffer(RenderDevice& device, std::uint64_t size, std::unique_ptr<RenderBuffer>& slot);

// One copy of a texture's upload: the rows `source` (a placed footprint of the staging buffer)
// lays out, into one subresource of `texture` from texel row `y` on.
struct TextureCopy {
    RenderTexture* texture = nullptr;
    std::uint32_t subresource = 0;
    RenderTextureCopyLocation source;
    std::uint32_t y = 0;
};

// Records the copies on one list: their textures move to the copy-destination layout first, in
// the order they first appear.
void recordTextureCopies(RenderCommandList& commandList, std::span<const TextureCopy> copies);

struct Texture {
    std::uint64_t creationFrame = 0;
    // The sampled image: a decoded TMEM texture or a replacement file's image.
    std::unique_ptr<RenderTexture> texture;
    // The raw TMEM bytes of a TMEM texture.
    std::unique_ptr<RenderTexture> tmem;
    RenderFormat format = RenderFormat::UNKNOWN;
    // Texels; a DDS texture's are rounded up to its block size.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t tlut = 0;
    // The RDP tile the texture's TMEM was read through.
    std::array<std::uint8_t, 22> loadTile = {};
    std::uint32_t mipmaps = 0;
    // Bytes of upload data of a texture decoded from a file, rows padded as uploaded.
    std::uint64_t byteSize = 0;
    // What a texture decoded from a file (loadTextureFromBytes) holds while resident
    // (`residentTextureBytes`): what the replacement memory budget counts.
    std::uint64_t residentBytes = 0;
    std::vector<std::uint8_t> bytes;
    bool rehashable = false;

    // Makes `texture` an R8G8B8A8 image of the given pixels (rows `rowPitch` bytes apart) and
    // records its upload; the texture is left as a copy destination. False, with nothing
    // created or recorded, for an empty image, a side above the device's limit or a pitch
    // shorter than a row.
    bool setRGBA32(RenderDevice& device, RenderCommandList& commandList, const std::uint8_t* pixels,
                   std::uint32_t width, std::uint32_t height, std::uint32_t rowPitch,
                   std::unique_ptr<RenderBuffer>& uploadBuffer, std::string* error = nullptr);

    // Makes `texture` the image of a DDS file (slice 0, every mip level) and records its
    // upload; the texture is left as a copy destination. False with a reason for a file that
    // is cut short, too large (also when its upload would take more than `maxBytes`), a cube
    // map or volume, of a format the renderer cannot sample, or that `admit` refuses; nothing is
    // created or recorded then.
    bool setDDS(RenderDevice& device, RenderCommandList& commandList, std::span<const std::uint8_t> bytes,
                std::unique_ptr<RenderBuffer>& uploadBuffer, std::string* error = nullptr,
                std::uint64_t maxBytes = std::numeric_limits<std::uint64_t>::max(),
                const TextureAdmission* admit = nullptr);

    // As the two above, with the upload's copies appended to `copies` instead of recorded, for a
    // caller that submits them in pieces (submitTextureCopies).
    bool stageRGBA32(RenderDevice& device, const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                     std::uint32_t rowPitch, std::unique_ptr<RenderBuffer>& uploadBuffer,
                     std::vector<TextureCopy>& copies, std::string* error = nullptr);
    bool stageDDS(RenderDevice& device, std::span<const std::uint8_t> bytes,
                  std::unique_ptr<RenderBuffer>& uploadBuffer, std::vector<TextureCopy>& copies,
                  std::string* error = nullptr, std::uint64_t maxBytes = std::numeric_limits<std::uint64_t>::max(),
                  const TextureAdmission* admit = nullptr);
};

// The header of a DDS file as the loader uses it.
struct DDSDescriptor {
    // DXGI_FORMAT code; 0 when not recognised.
    std::uint32_t format = 0;
    // 0 one-dimensional, 1 two-dimensional, 2 volume, 3 cube map.
    std::uint8_t type = 0;
    // Header values, 0 read as 1.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t mipCount = 0;
    // Per texel, or per block for block-compressed formats.
    std::uint32_t bitsPerElement = 0;
    std::uint32_t blockWidth = 0;
    std::uint32_t blockHeight = 0;
    // Where the data begin: 148 with the extension header, else 128.
    std::uint32_t headerSize = 0;
};

inline constexpr std::uint32_t DDSMagic = 0x20534444;
inline constexpr std::uint32_t PNGMagic = 0x474E5089;

// False for a bad magic, a header cut short or a cube map without all six faces.
bool decodeDDSHeader(std::span<const std::uint8_t> bytes, DDSDescriptor& descriptor, std::string* error = nullptr);

// How many of an image file's first bytes imageUploadBytes reads at most: a DDS header with its
// extension (a PNG's signature and header chunk take fewer).
inline constexpr std::size_t ImageFileHeaderBytes = 148;

// What the image of a DDS or PNG file takes laid out for its upload (rows on 256-byte
// boundaries, a DDS's mip levels on 512), from the file's first ImageFileHeaderBytes bytes (or
// the whole of a shorter file) alone: the measure the loader holds against its limit before it
// reads the image data. False, with the reason, for a file the loader refuses by its header:
// no DDS or PNG, a side above `maxSide`, a DDS the renderer cannot sample.
bool imageUploadBytes(std::span<const std::uint8_t> header, std::uint64_t maxSide, std::uint64_t& bytes,
                      std::string* error = nullptr);

// Bits per texel (per block for block-compressed formats) of a DXGI_FORMAT code.
std::uint32_t dxgiBitsPerElement(std::uint32_t dxgiFormat);

struct DXGIBlockSize {
    std::uint32_t width;
    std::uint32_t height;
};
// Texels per block side of a DXGI_FORMAT code; 1 by 1 for formats that are not blocked.
DXGIBlockSize dxgiBlockSize(std::uint32_t dxgiFormat);

// The RenderFormat whose DXGI equivalent is `dxgiFormat`; UNKNOWN for codes without one.
RenderFormat dxgiToRenderFormat(std::uint32_t dxgiFormat);

// True for the formats that name only a memory layout (their name ends in _TYPELESS): they
// cannot be sampled, and for BC5, BC6H and BC7 their size entry is not a block's size.
bool isTypelessRenderFormat(RenderFormat format);

// True for BC1 to BC7 (4 x 4 blocks).
bool isBlockCompressedRenderFormat(RenderFormat format);

} // namespace Vaelo
