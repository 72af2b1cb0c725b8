/*
 * Turns the bytes of a DDS or PNG file into a GPU texture and works out beforehand what that
 * costs. The first four bytes choose the path: DDS rows are copied as stored into padded mip
 * levels, while a PNG is decoded to 8-bit RGBA and uploaded as a single level. For a file, limits
 * are checked from the header and an optional admission callback is asked before any texture is
 * created. The stage functions fill an upload buffer and append copies, which recordTextureCopies
 * later puts into a command list. The cost estimate shares the planning code with the loader.
 */
#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <string_view>

#include "vaelo/pack_work_meter.h"
#include "vaelo/png_decoding.h"
#include "vaelo/texture.h"
#include "vaelo/texture_cache.h"

namespace Vaelo {

namespace {

// The GPU copies need rows on 256-byte and mip levels on 512-byte boundaries.
constexpr std::uint64_t RowPitchAlignment = 256;
constexpr std::uint64_t TextureFileMipAlignment = 512;

// Both sizes count the four-byte magic: 4 + 124 bytes here, and 20 more for the extension that
// follows when the FourCC is "DX10".
constexpr std::size_t DDSHeaderSize = 128;
constexpr std::size_t DDSExtendedHeaderSize = 148;

// Byte offsets of the header fields, from the start of the file (after the magic).
constexpr std::size_t DDSFlagsOffset = 8;
constexpr std::size_t DDSHeightOffset = 12;
constexpr std::size_t DDSWidthOffset = 16;
constexpr std::size_t DDSMipCountOffset = 28;
constexpr std::size_t DDSPixelFormatFlagsOffset = 80;
constexpr std::size_t DDSFourCCOffset = 84;
constexpr std::size_t DDSBitCountOffset = 88;
// The first of four masks, four bytes apart, in the order red, green, blue, alpha.
constexpr std::size_t DDSMasksOffset = 92;
constexpr std::size_t DDSCaps2Offset = 112;
// This offset and the next two lie past the first 128 bytes, so they may be read only after the
// size has been checked against the extended header.
constexpr std::size_t DDSDXGIFormatOffset = 128;
constexpr std::size_t DDSResourceDimensionOffset = 132;
constexpr std::size_t DDSMiscFlagOffset = 136;

constexpr std::uint32_t DDSFlagDepth = 0x800000;
constexpr std::uint32_t DDSPixelFourCC = 0x4;
constexpr std::uint32_t DDSPixelRGB = 0x40;
constexpr std::uint32_t DDSPixelLuminance = 0x20000;
constexpr std::uint32_t DDSPixelAlpha = 0x2;
constexpr std::uint32_t DDSPixelBumpDuDv = 0x80000;
constexpr std::uint32_t DDSCaps2Cubemap = 0x200;
constexpr std::uint32_t DDSCaps2AllFaces = 0xFC00;
constexpr std::uint32_t DDSCaps2Volume = 0x200000;
constexpr std::uint32_t DDSMiscTextureCube = 0x4;

// Packs the first character into the lowest byte, as a little-endian read of the file gives it:
// "DXT1" becomes 0x31545844. The casts to unsigned bytes keep a negative `char` from spreading its
// sign into the upper bits. The array length admits only four-character literals.
constexpr std::uint32_t fourCC(const char (&text)[5]) {
    return std::uint32_t(std::uint8_t(text[0])) | std::uint32_t(std::uint8_t(text[1])) << 8 |
           std::uint32_t(std::uint8_t(text[2])) << 16 | std::uint32_t(std::uint8_t(text[3])) << 24;
}

// Copies instead of casting the pointer, since the bytes need not be aligned. It checks no bounds:
// the caller has to make sure that four bytes exist at `offset`. The value is taken in the host's
// byte order.
std::uint32_t readFileU32(std::span<const std::uint8_t> bytes, std::size_t offset) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, sizeof(value));
    return value;
}

// The key is a small plain number or four packed characters, as files keep both in the same field.
// Several keys may lead to one format: DXT2 and DXT3 both give 74, and the result does not tell
// which one the file named.
struct FourCCFormat {
    std::uint32_t fourCC;
    std::uint32_t dxgiFormat;
};

constexpr FourCCFormat FourCCFormats[] = {
    {23, 85},
    {25, 86},
    {26, 115},
    {28, 61},
    {31, 24},
    {36, 11},
    {110, 13},
    {111, 54},
    {112, 34},
    {113, 10},
    {114, 41},
    {115, 16},
    {116, 2},
    {fourCC("DXT1"), 71},
    {fourCC("DXT2"), 74},
    {fourCC("DXT3"), 74},
    {fourCC("DXT4"), 77},
    {fourCC("DXT5"), 77},
    {fourCC("ATI1"), 80},
    {fourCC("BC4U"), 80},
    {fourCC("BC4S"), 81},
    {fourCC("ATI2"), 83},
    {fourCC("BC5U"), 83},
    {fourCC("BC5S"), 84},
    {fourCC("RGBG"), 68},
    {fourCC("GRGB"), 69},
    {fourCC("YUY2"), 107},
};

// A pixel-format row of the files without a FourCC. `anyAlpha` rows ignore the alpha mask,
// `anyMask` rows every mask.
struct MaskFormat {
    std::uint32_t kind;
    std::uint32_t bitCount;
    std::array<std::uint32_t, 4> masks;
    bool anyAlpha;
    bool anyMask;
    std::uint32_t dxgiFormat;
};

// Searched from the top, so the first row that fits wins. Rows may differ in the alpha mask alone:
// 32 bits with red at 0xFF0000 give 87 for an alpha mask of 0xFF000000 and 88 for a mask of 0.
constexpr MaskFormat MaskFormats[] = {
    {DDSPixelRGB, 16, {0x7C00, 0x3E0, 0x1F, 0x8000}, false, false, 86},
    {DDSPixelRGB, 16, {0xF800, 0x7E0, 0x1F, 0}, false, false, 85},
    {DDSPixelRGB, 16, {0xF00, 0xF0, 0xF, 0xF000}, false, false, 115},
    {DDSPixelRGB, 24, {0xFF0000, 0xFF00, 0xFF, 0}, true, false, 88},
    {DDSPixelRGB, 32, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}, false, false, 28},
    {DDSPixelRGB, 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, false, false, 87},
    {DDSPixelRGB, 32, {0xFF0000, 0xFF00, 0xFF, 0}, false, false, 88},
    {DDSPixelRGB, 32, {0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000}, false, false, 24},
    {DDSPixelRGB, 32, {0xFFFF, 0xFFFF0000, 0, 0}, false, false, 35},
    {DDSPixelRGB, 32, {0xFFFFFFFF, 0, 0, 0}, false, false, 41},
    {DDSPixelLuminance, 8, {0xFF, 0, 0, 0}, false, false, 61},
    {DDSPixelLuminance, 8, {0xFF, 0, 0, 0xFF00}, false, false, 49},
    {DDSPixelLuminance, 16, {0xFFFF, 0, 0, 0}, false, false, 56},
    {DDSPixelLuminance, 16, {0xFF, 0, 0, 0xFF00}, false, false, 49},
    {DDSPixelAlpha, 8, {0, 0, 0, 0}, false, true, 65},
    {DDSPixelBumpDuDv, 16, {0xFF, 0xFF00, 0, 0}, false, false, 51},
    {DDSPixelBumpDuDv, 32, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}, false, false, 31},
    {DDSPixelBumpDuDv, 32, {0xFFFF, 0xFFFF0000, 0, 0}, false, false, 37},
};

// Finds the DXGI code for a header without the extension. A set FourCC flag decides alone: the
// masks are not tried even if the code is unknown. The result 0 means no match, which layoutDDS
// later refuses as a format that cannot be sampled.
std::uint32_t legacyFormat(std::span<const std::uint8_t> bytes) {
    const std::uint32_t flags = readFileU32(bytes, DDSPixelFormatFlagsOffset);
    if ((flags & DDSPixelFourCC) != 0) {
        const std::uint32_t code = readFileU32(bytes, DDSFourCCOffset);
        for (const FourCCFormat& entry : FourCCFormats) {
            if (entry.fourCC == code) {
                return entry.dxgiFormat;
            }
        }
        return 0;
    }
    std::uint32_t kind = 0;
    // The order settles headers with several flags: 0x42 holds both the RGB and the alpha flag and
    // counts as RGB. With none of them set, `kind` stays 0 and no row matches.
    for (std::uint32_t candidate : {DDSPixelRGB, DDSPixelLuminance, DDSPixelAlpha, DDSPixelBumpDuDv}) {
        if ((flags & candidate) != 0) {
            kind = candidate;
            break;
        }
    }
    const std::uint32_t bitCount = readFileU32(bytes, DDSBitCountOffset);
    const std::array<std::uint32_t, 4> masks = {
        readFileU32(bytes, DDSMasksOffset), readFileU32(bytes, DDSMasksOffset + 4),
        readFileU32(bytes, DDSMasksOffset + 8), readFileU32(bytes, DDSMasksOffset + 12)};
    for (const MaskFormat& entry : MaskFormats) {
        if (entry.kind != kind || entry.bitCount != bitCount) {
            continue;
        }
        const bool rgbMatch =
            entry.anyMask || (masks[0] == entry.masks[0] && masks[1] == entry.masks[1] && masks[2] == entry.masks[2]);
        const bool alphaMatch = entry.anyMask || entry.anyAlpha || masks[3] == entry.masks[3];
        if (rgbMatch && alphaMatch) {
            return entry.dxgiFormat;
        }
    }
    return 0;
}

// Lets callers that do not want the reason pass null.
void setError(std::string* error, std::string text) {
    if (error != nullptr) {
        *error = std::move(text);
    }
}

// Adds in 64 bits, so a value near the 32-bit limit cannot wrap: 5 pixels in blocks of 4 give (5 +
// 3) / 4 = 2. The divisor must not be 0.
std::uint32_t ceilDiv(std::uint32_t value, std::uint32_t divisor) {
    return static_cast<std::uint32_t>((std::uint64_t{value} + divisor - 1) / divisor);
}

// Where one mip level lies in the upload buffer and in the file.
struct DDSMipLayout {
    // Start of the level in the upload buffer, a multiple of 512.
    std::uint64_t offset;
    // Bytes one row of blocks has in the file, where rows follow each other without padding.
    std::uint64_t rowBytes;
    // Distance between rows in the upload buffer, a multiple of 256 and at least `rowBytes`.
    std::uint64_t rowPitch;
    // Rows of blocks, not of pixels: a level 12 pixels high in 4x4 blocks has 3.
    std::uint64_t rowCount;
    // Counted from the start of the file, so it includes the header.
    std::uint64_t sourceOffset;
};

// A DDS image laid out for its upload, from its header alone.
struct DDSLayout {
    RenderFormat format = RenderFormat::UNKNOWN;
    // The header's size rounded up to whole blocks, which is the size the texture gets: 5x5 in 4x4
    // blocks becomes 8x8.
    std::uint64_t alignedWidth = 0;
    std::uint64_t alignedHeight = 0;
    std::vector<DDSMipLayout> mips;
    // Bytes of the upload buffer: every mip level with its padded rows.
    std::uint64_t uploadBytes = 0;
};

} // namespace

// A device that reports 0 has not stated its limit; the default stands in for it.
std::uint64_t maxTextureSide(const RenderDevice& device) {
    const std::uint64_t reported = device.getCapabilities().maxTextureSize;
    return reported != 0 ? reported : DefaultMaxTextureSize;
}

RenderTextureDesc replacementTextureDesc(std::uint32_t width, std::uint32_t height, std::uint32_t mipLevels,
                                         RenderFormat format) {
    RenderTextureDesc desc;
    desc.dimension = RenderTextureDimension::TEXTURE_2D;
    desc.width = width;
    desc.height = height;
    desc.depth = 1;
    // The narrowing loses nothing for the callers here: they pass 1 or a count already held to
    // fullMipCount, which is at most 32.
    desc.mipLevels = static_cast<std::uint16_t>(mipLevels);
    desc.format = format;
    return desc;
}

// Prefers the size the device gives for the allocation. If that is 0, the size of the data serves
// as an estimate: 4096 bytes of data then count as 4096 plus `TextureObjectBytes`.
std::uint64_t residentTextureBytes(RenderDevice& device, const RenderTextureDesc& desc, std::uint64_t dataBytes) {
    const std::uint64_t allocated = device.getTextureAllocationSize(desc);
    return (allocated != 0 ? allocated : dataBytes) + TextureObjectBytes;
}

// `slot` takes ownership of the new buffer and drops the one it held. The result is null when
// mapping fails. Otherwise the caller writes through the pointer, unmaps the buffer and keeps it
// alive until the GPU has made its copies.
std::uint8_t* createMappedUploadBuffer(RenderDevice& device, std::uint64_t size, std::unique_ptr<RenderBuffer>& slot) {
    RenderBufferDesc desc;
    desc.size = size;
    desc.heapType = RenderHeapType::UPLOAD;
    slot = device.createBuffer(desc);
    return static_cast<std::uint8_t*>(slot->map());
}

// Counts the levels down to 1x1 by the bits of the longer side: 256x64 gives 9, for 256, 128 and
// so on to 1. An empty size still counts as one level.
std::uint32_t fullMipCount(std::uint32_t width, std::uint32_t height) {
    const std::uint32_t side = std::max(width, height);
    return side == 0 ? 1 : static_cast<std::uint32_t>(std::bit_width(side));
}

// An element is a pixel or, for the block formats, a whole block: code 71 has 64 bits for 4x4
// pixels. The ranges include both ends and do not overlap, so their order does not matter.
std::uint32_t dxgiBitsPerElement(std::uint32_t code) {
    struct Range {
        std::uint32_t first;
        std::uint32_t last;
        std::uint32_t bits;
    };
    static constexpr Range Ranges[] = {
        {1, 4, 128},    {5, 8, 96},     {9, 22, 64},    {23, 47, 32},   {48, 59, 16},    {60, 65, 8},
        {66, 66, 1},    {67, 69, 32},   {70, 72, 64},   {73, 78, 128},  {79, 81, 64},    {82, 82, 32},
        {83, 84, 128},  {85, 86, 16},   {87, 94, 32},   {95, 96, 128},  {97, 97, 32},    {98, 99, 128},
        {100, 101, 32}, {102, 102, 64}, {103, 103, 12}, {104, 105, 24}, {106, 106, 12},  {107, 107, 32},
        {108, 109, 64}, {110, 110, 12}, {111, 113, 8},  {114, 115, 16}, {133, 187, 128},
    };
    for (const Range& range : Ranges) {
        if (code >= range.first && code <= range.last) {
            return range.bits;
        }
    }
    // Reached by codes in none of the ranges, among them the 0 of an unrecognised legacy format.
    // layoutDDS refuses that one before the figure is used.
    return 32;
}

// The pixels one element of dxgiBitsPerElement covers, so the two tables have to agree on each
// code. Codes not named here count as single pixels.
DXGIBlockSize dxgiBlockSize(std::uint32_t code) {
    if ((code >= 70 && code <= 81) || code == 83 || code == 84 || code == 95 || code == 96 || code == 98 ||
        code == 99 || (code >= 133 && code <= 135)) {
        return {4, 4};
    }
    if (code >= 137 && code <= 139) {
        return {5, 4};
    }
    if (code >= 141 && code <= 143) {
        return {5, 5};
    }
    return {1, 1};
}

RenderFormat dxgiToRenderFormat(std::uint32_t dxgiFormat) {
    // The inverse of the render interface's table, built once; DXGI codes run below 256.
    static const std::array<RenderFormat, 256> Inverse = [] {
        std::array<RenderFormat, 256> inverse{};
        // Starts at 1, since 0 is UNKNOWN, the value the array is filled with.
        for (std::uint32_t code = 1; code < RenderFormatCount; ++code) {
            const std::uint32_t dxgi = renderFormatToDXGI(static_cast<RenderFormat>(code));
            // Where several render formats share a DXGI code, the lowest is kept. The bound guards
            // the write should the interface return a code of 256 or more.
            if (dxgi != 0 && dxgi < inverse.size() && inverse[dxgi] == RenderFormat::UNKNOWN) {
                inverse[dxgi] = static_cast<RenderFormat>(code);
            }
        }
        return inverse;
    }();
    // The code may come straight from a file, so anything past the table gives UNKNOWN instead of
    // a read beyond its end.
    return dxgiFormat < Inverse.size() ? Inverse[dxgiFormat] : RenderFormat::UNKNOWN;
}

// Judged by the end of the format's name, so it depends on the spelling renderFormatName returns.
// The length is compared first: for a shorter name the subtraction would wrap and `substr` would
// throw.
bool isTypelessRenderFormat(RenderFormat format) {
    constexpr std::string_view Suffix = "_TYPELESS";
    const std::string_view name = renderFormatName(format);
    return name.size() >= Suffix.size() && name.substr(name.size() - Suffix.size()) == Suffix;
}

// Relies on the enum keeping the block formats together from BC1_TYPELESS to BC7_UNORM_SRGB; a
// format put between them would count as compressed too.
bool isBlockCompressedRenderFormat(RenderFormat format) {
    const auto code = static_cast<std::uint32_t>(format);
    return code >= static_cast<std::uint32_t>(RenderFormat::BC1_TYPELESS) &&
           code <= static_cast<std::uint32_t>(RenderFormat::BC7_UNORM_SRGB);
}

// Reads the header and nothing of the pixel data, so a truncated image still passes here. The two
// checks at the top leave `descriptor` as it was, while a later failure leaves it partly filled:
// it may be used only after a true result.
bool decodeDDSHeader(std::span<const std::uint8_t> bytes, DDSDescriptor& descriptor, std::string* error) {
    if (bytes.size() < 4 || readFileU32(bytes, 0) != DDSMagic) {
        setError(error, "not a DDS file");
        return false;
    }
    if (bytes.size() < DDSHeaderSize) {
        setError(error, "DDS header ends at byte " + std::to_string(bytes.size()));
        return false;
    }
    descriptor = {};
    // A field of 0 counts as 1 in all three cases, so later shifts and divisions work on at least
    // one pixel and one level.
    descriptor.width = std::max(readFileU32(bytes, DDSWidthOffset), 1u);
    descriptor.height = std::max(readFileU32(bytes, DDSHeightOffset), 1u);
    descriptor.mipCount = std::max(readFileU32(bytes, DDSMipCountOffset), 1u);
    // Types as used below: 0 is one-dimensional, 1 two-dimensional, 2 a volume and 3 a cube map.
    // Two-dimensional stands unless the header says otherwise.
    descriptor.type = 1;
    const bool extended = (readFileU32(bytes, DDSPixelFormatFlagsOffset) & DDSPixelFourCC) != 0 &&
                          readFileU32(bytes, DDSFourCCOffset) == fourCC("DX10");
    if (extended) {
        if (bytes.size() < DDSExtendedHeaderSize) {
            setError(error, "DDS extension header ends at byte " + std::to_string(bytes.size()));
            return false;
        }
        // Taken as the file states it; whether the renderer knows the code is decided in
        // layoutDDS.
        descriptor.format = readFileU32(bytes, DDSDXGIFormatOffset);
        switch (readFileU32(bytes, DDSResourceDimensionOffset)) {
        case 4:
            descriptor.type = 2;
            break;
        case 3:
            // A cube map is marked as two-dimensional with an extra flag, so the dimension alone
            // does not tell them apart.
            descriptor.type = (readFileU32(bytes, DDSMiscFlagOffset) & DDSMiscTextureCube) != 0 ? 3 : 1;
            break;
        case 2:
            descriptor.type = 0;
            break;
        // An unknown dimension keeps the two-dimensional type set above.
        default:
            break;
        }
        descriptor.headerSize = DDSExtendedHeaderSize;
    } else {
        descriptor.format = legacyFormat(bytes);
        const std::uint32_t caps2 = readFileU32(bytes, DDSCaps2Offset);
        // Either sign is enough for a volume, and it is tested before the cube map bits, so a
        // header with both counts as a volume.
        if ((caps2 & DDSCaps2Volume) != 0 || (readFileU32(bytes, DDSFlagsOffset) & DDSFlagDepth) != 0) {
            descriptor.type = 2;
        } else if ((caps2 & DDSCaps2Cubemap) != 0) {
            // The mask 0xFC00 holds six bits, one for each face, and all of them must be set.
            if ((caps2 & DDSCaps2AllFaces) != DDSCaps2AllFaces) {
                setError(error, "DDS cube map lacks faces");
                return false;
            }
            descriptor.type = 3;
        }
        // Also the offset at which the pixel data start: 128 here, 148 with the extension.
        descriptor.headerSize = DDSHeaderSize;
    }
    descriptor.bitsPerElement = dxgiBitsPerElement(descriptor.format);
    const DXGIBlockSize block = dxgiBlockSize(descriptor.format);
    descriptor.blockWidth = block.width;
    descriptor.blockHeight = block.height;
    return true;
}

namespace {

// Everything setDDS decides from the header: whether the renderer takes the image, and where
// each mip level lies in the upload buffer and in the file.
bool layoutDDS(const DDSDescriptor& dds, std::uint64_t maxSide, DDSLayout& layout, std::string* error) {
    // Only two-dimensional images (and one-row one-dimensional ones) are ever sampled; a cube
    // map or volume would need a layout of faces or slices the renderer never reads.
    if (dds.type == 2 || dds.type == 3) {
        setError(error, dds.type == 2 ? "DDS volume textures are not supported" : "DDS cube maps are not supported");
        return false;
    }
    const RenderFormat renderFormat = dxgiToRenderFormat(dds.format);
    // A typeless format fixes the bits of a pixel but not how to read them, so it is refused along
    // with unknown ones.
    if (renderFormat == RenderFormat::UNKNOWN || isTypelessRenderFormat(renderFormat)) {
        setError(error, "DDS format " + std::to_string(dds.format) + " cannot be sampled");
        return false;
    }
    // Every format with a RenderFormat has square blocks, so the block width serves for rows.
    const std::uint32_t block = dds.blockWidth;
    const std::uint64_t alignedWidth = alignUp(dds.width, block);
    const std::uint64_t alignedHeight = alignUp(dds.height, block);
    // The rounded size is compared, because the texture is made at that size. With a limit of
    // 16384 and 4x4 blocks, a width of 16381 rounds to 16384 and passes, while 16385 rounds to
    // 16388 and fails.
    if (alignedWidth > maxSide || alignedHeight > maxSide) {
        setError(error, "DDS size " + std::to_string(dds.width) + "x" + std::to_string(dds.height) +
                            " exceeds the limit of " + std::to_string(maxSide));
        return false;
    }
    // Testing the rounded height also refuses one-dimensional images in 4x4 blocks, whose height
    // of 1 becomes 4.
    if (dds.type == 0 && alignedHeight != 1) {
        setError(error, "DDS one-dimensional texture has more than one row");
        return false;
    }
    // Besides refusing levels that cannot exist (256x256 has at most 9), this keeps the vector
    // below short and each shift by `i` under 32.
    if (dds.mipCount > fullMipCount(dds.width, dds.height)) {
        setError(error, "DDS mip count " + std::to_string(dds.mipCount) + " is too large");
        return false;
    }

    // The rows counted here are those of the block-aligned height, which can exceed the
    // header's; and the row pitch covers the blocks of the aligned width, which the GPU copy
    // spans even where the header's width has a block fewer.
    const std::uint32_t elementSize = RenderFormatSize(renderFormat);
    layout.format = renderFormat;
    layout.alignedWidth = alignedWidth;
    layout.alignedHeight = alignedHeight;
    layout.mips.assign(dds.mipCount, DDSMipLayout{});
    std::uint64_t runningSize = 0;
    std::uint64_t sourceOffset = dds.headerSize;
    for (std::uint32_t i = 0; i < dds.mipCount; ++i) {
        DDSMipLayout& mip = layout.mips[i];
        const std::uint32_t blocksAcross = ceilDiv(std::max(1u, dds.width >> i), block);
        const std::uint32_t blocksDown = ceilDiv(std::max(1u, dds.height >> i), block);
        // Can exceed `blocksAcross`. A width of 9 in blocks of 4 is rounded to 12: level 1 is 9 >>
        // 1 = 4 pixels, one block, in the file, but 12 >> 1 = 6 pixels, two blocks, in the copy.
        const std::uint32_t copyBlocksAcross =
            ceilDiv(std::max<std::uint32_t>(1u, static_cast<std::uint32_t>(alignedWidth >> i)), block);
        // Levels do not follow each other directly: if level 0 has 3 rows of 256 bytes it ends at
        // 768, and level 1 starts at 1024.
        mip.offset = alignUp(runningSize, TextureFileMipAlignment);
        // The 7 rounds up to whole bytes for formats whose rows may end inside a byte: 10 elements
        // of 1 bit take 2 bytes.
        mip.rowBytes = (std::uint64_t{dds.bitsPerElement} * blocksAcross + 7) / 8;
        mip.rowPitch =
            alignUp(std::max(mip.rowBytes, std::uint64_t{copyBlocksAcross} * elementSize), RowPitchAlignment);
        mip.rowCount = ceilDiv(std::max<std::uint32_t>(1u, static_cast<std::uint32_t>(alignedHeight >> i)), block);
        mip.sourceOffset = sourceOffset;
        runningSize = mip.offset + mip.rowCount * mip.rowPitch;
        // Moves on by the blocks of the header's own size, since that is what the file stores.
        // `rowCount` follows the aligned height and can be larger.
        sourceOffset += std::uint64_t{dds.bitsPerElement} * blocksAcross * blocksDown / 8;
    }
    // The end of the last level's rows, with no padding to the mip boundary after it.
    layout.uploadBytes = runningSize;
    return true;
}

// A PNG's size from its header and what its image takes to upload (8-bit RGBA rows padded to
// 256 bytes); false for a header that cannot be read or a side the device cannot hold.
bool layoutPNG(std::span<const std::uint8_t> bytes, std::uint64_t maxSide, std::uint32_t& width, std::uint32_t& height,
               std::uint64_t& uploadBytes, std::string* error) {
    std::string headerError;
    if (!readPNGSize(bytes, width, height, headerError)) {
        setError(error, headerError);
        return false;
    }
    if (width == 0 || height == 0 || width > maxSide || height > maxSide) {
        setError(error, "PNG size " + std::to_string(width) + "x" + std::to_string(height) + " exceeds the limit of " +
                            std::to_string(maxSide));
        return false;
    }
    // For 100x50 a row has 400 bytes, is padded to 512, and the image takes 25600. Multiplying in
    // 64 bits keeps large sizes from wrapping.
    uploadBytes = alignUp(std::uint64_t(width) * 4, RowPitchAlignment) * height;
    return true;
}

// A DDS file's texture as its header lays it out, and what making it takes.
struct DDSPlan {
    DDSDescriptor dds;
    DDSLayout layout;
    RenderTextureDesc desc;
    TextureCost cost;
};

// From the header alone (the file's first ImageFileHeaderBytes bytes suffice); false with the
// reason for a header the loader refuses or an upload past `maxBytes`.
bool planDDS(RenderDevice& device, std::span<const std::uint8_t> bytes, std::uint64_t maxBytes, DDSPlan& plan,
             std::string* error) {
    DDSDescriptor& dds = plan.dds;
    DDSLayout& layout = plan.layout;
    // The layout reads what the header decoder has just filled in; the short circuit keeps it from
    // running on a refused header.
    if (!decodeDDSHeader(bytes, dds, error) || !layoutDDS(dds, maxTextureSide(device), layout, error)) {
        return false;
    }
    // Rows are padded to 256 bytes: a narrow image takes far more room to upload than in its file.
    if (layout.uploadBytes > maxBytes) {
        // For example, one pixel of 4 bytes by 1000 rows is 4000 bytes in the file but 256000 in
        // the upload buffer.
        setError(error, "DDS of " + std::to_string(dds.width) + "x" + std::to_string(dds.height) + " takes " +
                            std::to_string(layout.uploadBytes) + " bytes to upload, more than the " +
                            std::to_string(maxBytes) + " allowed");
        return false;
    }
    plan.desc = replacementTextureDesc(static_cast<std::uint32_t>(layout.alignedWidth),
                                       static_cast<std::uint32_t>(layout.alignedHeight), dds.mipCount, layout.format);
    // The description comes out two-dimensional, so the dimension is changed here, before the
    // device is asked for the size of the allocation.
    if (dds.type == 0) {
        plan.desc.dimension = RenderTextureDimension::TEXTURE_1D;
    }
    plan.cost.residentBytes = residentTextureBytes(device, plan.desc, layout.uploadBytes);
    plan.cost.work = PackWork::textureMade(plan.cost.residentBytes, layout.uploadBytes);
    return true;
}

// A PNG file's image as its header states it, and what decoding and uploading it takes. With
// `fileBytes`, `bytes` may be the file's first bytes alone: its compressed data are taken to be
// the whole file, at the most they can be.
struct PNGPlan {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    TextureCost cost;
};

// Checks in order of growing detail: the sides, the upload against `maxDecodedBytes`, then the
// decoder's peak against a limit derived from it. Without `fileBytes`, `bytes` has to be the whole
// file. On failure `plan` may already hold the size, but its cost is not filled in.
bool planPNG(RenderDevice& device, std::span<const std::uint8_t> bytes, std::optional<std::uint64_t> fileBytes,
             std::uint64_t maxDecodedBytes, PNGPlan& plan, std::string* error) {
    // The size is checked before anything is decoded, so that a small hostile file cannot
    // make the decoder allocate a huge image. A few kilobytes of PNG can hold a huge image of
    // one colour: what the upload would take is bounded before anything starts, and what the
    // decoder takes while it runs.
    std::uint64_t decodedBytes = 0;
    if (!layoutPNG(bytes, maxTextureSide(device), plan.width, plan.height, decodedBytes, error)) {
        return false;
    }
    if (decodedBytes > maxDecodedBytes) {
        setError(error, "PNG of " + std::to_string(plan.width) + "x" + std::to_string(plan.height) + " decodes to " +
                            std::to_string(decodedBytes) + " bytes, more than the " + std::to_string(maxDecodedBytes) +
                            " allowed");
        return false;
    }
    // What decoding takes follows from the header too; the compressed data the decoder gathers
    // first are bounded by the file's own limit.
    PNGHeader header;
    std::string headerError;
    if (!readPNGHeader(bytes, header, headerError)) {
        setError(error, headerError);
        return false;
    }
    if (fileBytes) {
        // The first chunk of data may lie past the bytes at hand: its size is not known.
        header.imageDataBytes = *fileBytes;
        header.firstImageDataBytes = 0;
    }
    const PNGDecodeBounds bounds = pngDecodeBounds(header);
    // Half as much again as the gathered data is allowed on top: 1000 gathered bytes add 1500 to
    // the limit.
    const std::uint64_t gathering = bounds.gatheredBytes + bounds.gatheredBytes / 2;
    // The division tests beforehand whether the product plus `gathering` fits in 64 bits. A
    // `maxDecodedBytes` too large for that gives the highest possible limit instead of a wrapped,
    // far too small one.
    const std::uint64_t decoderLimit = maxDecodedBytes > (UINT64_MAX - gathering) / PNGDecodeWorkFactor
                                           ? UINT64_MAX
                                           : maxDecodedBytes * PNGDecodeWorkFactor + gathering;
    if (bounds.peakBytes > decoderLimit) {
        setError(error, "PNG of " + std::to_string(header.width) + "x" + std::to_string(header.height) + " at " +
                            std::to_string(header.bitDepth) + " bits, colour type " + std::to_string(header.colorType) +
                            (header.interlaced ? ", interlaced," : "") + " takes " + std::to_string(bounds.peakBytes) +
                            " bytes to decode, more than the " + std::to_string(decoderLimit) + " allowed");
        return false;
    }
    // The image setRGBA32 makes of the decoded rows, whose upload takes `decodedBytes`.
    plan.cost.residentBytes = residentTextureBytes(
        device, replacementTextureDesc(plan.width, plan.height, 1, RenderFormat::R8G8B8A8_UNORM), decodedBytes);
    // Decoding touches what the decoder holds at its largest; the pixels are then uploaded.
    plan.cost.work = bounds.peakBytes + PackWork::textureMade(plan.cost.residentBytes, decodedBytes);
    return true;
}

} // namespace

// Needs no device, as the caller supplies the side limit. It applies no limit on bytes, leaving
// that to the caller, and does not touch `bytes` on failure.
bool imageUploadBytes(std::span<const std::uint8_t> header, std::uint64_t maxSide, std::uint64_t& bytes,
                      std::string* error) {
    if (header.size() < 4) {
        setError(error, "file of " + std::to_string(header.size()) + " bytes is not an image");
        return false;
    }
    const std::uint32_t magic = readFileU32(header, 0);
    if (magic == DDSMagic) {
        DDSDescriptor dds;
        DDSLayout layout;
        if (!decodeDDSHeader(header, dds, error) || !layoutDDS(dds, maxSide, layout, error)) {
            return false;
        }
        bytes = layout.uploadBytes;
        return true;
    }
    if (magic == PNGMagic) {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        return layoutPNG(header, maxSide, width, height, bytes, error);
    }
    setError(error, "not a DDS or PNG file");
    return false;
}

// Stages and records in one call, for a caller with an open command list. If staging fails,
// nothing is recorded.
bool Texture::setDDS(RenderDevice& device, RenderCommandList& commandList, std::span<const std::uint8_t> bytes,
                     std::unique_ptr<RenderBuffer>& uploadBuffer, std::string* error, std::uint64_t maxBytes,
                     const TextureAdmission* admit) {
    std::vector<TextureCopy> copies;
    if (!stageDDS(device, bytes, uploadBuffer, copies, error, maxBytes, admit)) {
        return false;
    }
    recordTextureCopies(commandList, copies);
    return true;
}

// Does everything that needs no command list. The refusals come first: header and limits, then the
// file's length, then admission. Only after them are the members set and device objects created.
// `copies` is appended to in the last step, so a failed call leaves no entries behind.
bool Texture::stageDDS(RenderDevice& device, std::span<const std::uint8_t> bytes,
                       std::unique_ptr<RenderBuffer>& uploadBuffer, std::vector<TextureCopy>& copies,
                       std::string* error, std::uint64_t maxBytes, const TextureAdmission* admit) {
    DDSPlan plan;
    if (!planDDS(device, bytes, maxBytes, plan, error)) {
        return false;
    }
    const DDSDescriptor& dds = plan.dds;
    const DDSLayout& layout = plan.layout;
    // Every byte each mip level's copy reads must lie inside the file.
    const std::vector<DDSMipLayout>& mips = layout.mips;
    for (std::size_t i = 0; i < mips.size(); ++i) {
        // For 10x10 pixels in 4x4 blocks of 8 bytes, level 0 has 3 rows of 24 bytes from offset
        // 128, so the file must have at least 200 bytes. Without this check the row copies below
        // could read past the end.
        if (mips[i].sourceOffset + mips[i].rowCount * mips[i].rowBytes > bytes.size()) {
            setError(error, "DDS data ends inside mip " + std::to_string(i));
            return false;
        }
    }
    const RenderFormat renderFormat = layout.format;
    const std::uint64_t runningSize = layout.uploadBytes;
    const std::uint32_t block = dds.blockWidth;
    const std::uint32_t elementSize = RenderFormatSize(renderFormat);
    const RenderTextureDesc& desc = plan.desc;
    const std::uint64_t resident = plan.cost.residentBytes;
    std::string refusal;
    // Asked once the cost is known and before anything is allocated, so a refusal leaves nothing
    // to undo. Without a callback the image is admitted.
    if (admit != nullptr && !(*admit)(plan.cost, refusal)) {
        setError(error, refusal);
        return false;
    }

    format = renderFormat;
    width = desc.width;
    height = desc.height;
    mipmaps = dds.mipCount;
    texture = device.createTexture(desc);
    // `byteSize` counts the padded upload, `residentBytes` what the texture is taken to occupy
    // once made; the two can differ.
    byteSize = runningSize;
    residentBytes = resident;
    std::uint8_t* mapped = createMappedUploadBuffer(device, runningSize, uploadBuffer);
    if (mapped == nullptr) {
        setError(error, "DDS upload buffer cannot be written");
        return false;
    }
    // Clears the padding between rows and levels, which the copies below do not write.
    std::memset(mapped, 0, runningSize);
    for (const DDSMipLayout& mip : mips) {
        for (std::uint64_t row = 0; row < mip.rowCount; ++row) {
            // Source rows lie `rowBytes` apart and target rows `rowPitch` apart, so each row is
            // copied by itself.
            std::memcpy(mapped + mip.offset + row * mip.rowPitch, bytes.data() + mip.sourceOffset + row * mip.rowBytes,
                        mip.rowBytes);
        }
    }
    uploadBuffer->unmap();

    for (std::uint32_t i = 0; i < mipmaps; ++i) {
        const DDSMipLayout& mip = mips[i];
        // The footprint wants its row length in pixels, not bytes: a pitch of 256 with blocks of 8
        // bytes and 4 pixels gives 32 * 4 = 128.
        const auto rowWidth =
            static_cast<std::uint32_t>(ceilDiv(static_cast<std::uint32_t>(mip.rowPitch), elementSize) * block);
        // Holds plain pointers, so the texture and the upload buffer must outlive the GPU's copy.
        // The level's size comes from the aligned size, matching the rows layoutDDS counted; the
        // closing 0 is the target row at which the copy begins.
        copies.push_back(
            {texture.get(), i,
             RenderTextureCopyLocation::PlacedFootprint(uploadBuffer.get(), format, std::max(1u, width >> i),
                                                        std::max(1u, height >> i), 1, rowWidth, mip.offset),
             0});
    }
    return true;
}

bool Texture::setRGBA32(RenderDevice& device, RenderCommandList& commandList, const std::uint8_t* pixels,
                        std::uint32_t imageWidth, std::uint32_t imageHeight, std::uint32_t rowPitch,
                        std::unique_ptr<RenderBuffer>& uploadBuffer, std::string* error) {
    std::vector<TextureCopy> copies;
    if (!stageRGBA32(device, pixels, imageWidth, imageHeight, rowPitch, uploadBuffer, copies, error)) {
        return false;
    }
    recordTextureCopies(commandList, copies);
    return true;
}

// `pixels` must hold `rowPitch` bytes for each row, including any padding of the caller's. Size
// and pitch are checked before a member changes. `residentBytes` is left to the caller.
bool Texture::stageRGBA32(RenderDevice& device, const std::uint8_t* pixels, std::uint32_t imageWidth,
                          std::uint32_t imageHeight, std::uint32_t rowPitch,
                          std::unique_ptr<RenderBuffer>& uploadBuffer, std::vector<TextureCopy>& copies,
                          std::string* error) {
    const std::uint64_t maxSide = maxTextureSide(device);
    if (imageWidth == 0 || imageHeight == 0 || imageWidth > maxSide || imageHeight > maxSide) {
        setError(error, "image size " + std::to_string(imageWidth) + "x" + std::to_string(imageHeight) +
                            " is empty or exceeds the limit of " + std::to_string(maxSide));
        return false;
    }
    // Compared in 64 bits, since four times a large width could wrap in 32.
    if (rowPitch < std::uint64_t{imageWidth} * 4) {
        setError(error, "image row pitch is shorter than a row");
        return false;
    }
    format = RenderFormat::R8G8B8A8_UNORM;
    width = imageWidth;
    height = imageHeight;
    mipmaps = 1;
    const RenderTextureDesc desc = replacementTextureDesc(width, height, 1, RenderFormat::R8G8B8A8_UNORM);
    texture = device.createTexture(desc);

    const std::uint64_t alignedPitch = alignUp(rowPitch, RowPitchAlignment);
    byteSize = alignedPitch * height;
    std::uint8_t* mapped = createMappedUploadBuffer(device, byteSize, uploadBuffer);
    if (mapped == nullptr) {
        setError(error, "image upload buffer cannot be written");
        return false;
    }
    // A pitch that is already a multiple of 256 lets the whole image go in one copy. Otherwise, as
    // with 400 bytes padded to 512, each row is moved to its new start.
    if (alignedPitch == rowPitch) {
        std::memcpy(mapped, pixels, alignedPitch * height);
    } else {
        for (std::uint64_t row = 0; row < height; ++row) {
            std::memcpy(mapped + row * alignedPitch, pixels + row * rowPitch, rowPitch);
        }
    }
    uploadBuffer->unmap();

    // At four bytes a pixel, a pitch of 512 bytes is a row length of 128 pixels.
    copies.push_back({texture.get(), 0,
                      RenderTextureCopyLocation::PlacedFootprint(uploadBuffer.get(), format, width, height, 1,
                                                                 static_cast<std::uint32_t>(alignedPitch / 4)),
                      0});
    return true;
}

// Moves the textures to the copy layout in one barrier call, then records the copies. They stay in
// that layout, so whoever samples them has to see to the next transition.
void recordTextureCopies(RenderCommandList& commandList, std::span<const TextureCopy> copies) {
    std::vector<RenderTextureBarrier> barriers;
    for (const TextureCopy& copy : copies) {
        // Compares with the last barrier only, so copies of one texture have to stand together.
        // The mip levels staged above do, and give one barrier for all of them.
        if (barriers.empty() || barriers.back().texture != copy.texture) {
            barriers.push_back({copy.texture, RenderTextureLayout::COPY_DEST});
        }
    }
    if (barriers.empty()) {
        return;
    }
    commandList.barriers(RenderBarrierStage::COPY, nullptr, 0, barriers.data(),
                         static_cast<std::uint32_t>(barriers.size()));
    for (const TextureCopy& copy : copies) {
        commandList.copyTextureRegion(RenderTextureCopyLocation::Subresource(copy.texture, copy.subresource),
                                      copy.source, 0, copy.y, 0, nullptr);
    }
}

// Records copies only if staging succeeded; on a null result the command list is unchanged.
std::unique_ptr<Texture> TextureCache::loadTextureFromBytes(RenderDevice& device, RenderCommandList& commandList,
                                                            std::span<const std::uint8_t> bytes,
                                                            std::unique_ptr<RenderBuffer>& uploadBuffer,
                                                            std::string* error, std::uint64_t maxDecodedBytes,
                                                            const TextureAdmission* admit) {
    std::vector<TextureCopy> copies;
    std::unique_ptr<Texture> texture =
        stageTextureFromBytes(device, bytes, uploadBuffer, copies, error, maxDecodedBytes, admit);
    if (texture != nullptr) {
        recordTextureCopies(commandList, copies);
    }
    return texture;
}

// Picks the format by its magic, whatever the file was called. A null result comes with the reason
// in `error`. The upload buffer belongs to the caller and has to stay until the GPU has made the
// copies.
std::unique_ptr<Texture> TextureCache::stageTextureFromBytes(RenderDevice& device, std::span<const std::uint8_t> bytes,
                                                             std::unique_ptr<RenderBuffer>& uploadBuffer,
                                                             std::vector<TextureCopy>& copies, std::string* error,
                                                             std::uint64_t maxDecodedBytes,
                                                             const TextureAdmission* admit) {
    auto texture = std::make_unique<Texture>();
    if (bytes.size() < 4) {
        setError(error, "file of " + std::to_string(bytes.size()) + " bytes is not an image");
        return nullptr;
    }
    const std::uint32_t magic = readFileU32(bytes, 0);
    if (magic == DDSMagic) {
        // The condition runs before the move, so the object is still owned here while it is
        // staged. On failure it is destroyed on return, and no copy points at it.
        return texture->stageDDS(device, bytes, uploadBuffer, copies, error, maxDecodedBytes, admit)
                   ? std::move(texture)
                   : nullptr;
    }
    if (magic != PNGMagic) {
        setError(error, "not a DDS or PNG file");
        return nullptr;
    }
    PNGPlan plan;
    // The whole file is at hand, so the header's own figures are used instead of an upper bound.
    if (!planPNG(device, bytes, std::nullopt, maxDecodedBytes, plan, error)) {
        return nullptr;
    }
    std::string refusal;
    // Asked before decoding, so a refused image costs neither the decoder's memory nor its time.
    if (admit != nullptr && !(*admit)(plan.cost, refusal)) {
        setError(error, refusal);
        return nullptr;
    }
    const DecodedPNG decoded = decodePNG(bytes);
    if (decoded.pixels == nullptr) {
        setError(error, decoded.error);
        return nullptr;
    }
    // The decoded rows are packed without padding, hence a pitch of exactly four bytes a pixel.
    if (!texture->stageRGBA32(device, decoded.pixels.get(), decoded.width, decoded.height, decoded.width * 4,
                              uploadBuffer, copies, error)) {
        return nullptr;
    }
    // The figure given to the admission callback is the one kept, so the two accounts agree.
    texture->residentBytes = plan.cost.residentBytes;
    return texture;
}

// `head` may be just the start of the file, with `fileBytes` its full length. A DDS whose data are
// cut short therefore passes here and is refused later by stageDDS. `cost` is written only on
// success.
bool estimateTextureCost(RenderDevice& device, std::span<const std::uint8_t> head, std::uint64_t fileBytes,
                         std::uint64_t maxDecodedBytes, TextureCost& cost, std::string* error) {
    if (head.size() < 4) {
        setError(error, "file of " + std::to_string(fileBytes) + " bytes is not an image");
        return false;
    }
    const std::uint32_t magic = readFileU32(head, 0);
    if (magic == DDSMagic) {
        DDSPlan plan;
        if (!planDDS(device, head, maxDecodedBytes, plan, error)) {
            return false;
        }
        cost = plan.cost;
        return true;
    }
    if (magic == PNGMagic) {
        PNGPlan plan;
        // Passing the file's length makes the plan treat all of it as compressed data, which keeps
        // the estimate on the high side.
        if (!planPNG(device, head, fileBytes, maxDecodedBytes, plan, error)) {
            return false;
        }
        cost = plan.cost;
        return true;
    }
    setError(error, "not a DDS or PNG file");
    return false;
}

} // namespace Vaelo
