/*
 * Turns a file of back-to-back texture entries into textures, together with the copies that fill
 * them. The reader walks the entries by byte position and checks each header, table and mip range,
 * and the staging function collects those whose path is not yet taken. Only then are room and work
 * reserved, the file copied as it is into one upload buffer, the textures created and the map
 * filled. Since buffer and file match byte for byte, an offset found while parsing is also the
 * copy's source offset. On failure the map and the running total stay as they were.
 */
#include "vaelo/low_mip_cache.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <tuple>
#include <unordered_set>
#include <vector>

namespace Vaelo {

namespace {

// Seven 32-bit fields: magic, version, width, height, format, mip count and path length, 7 * 4 =
// 28 bytes.
constexpr std::uint64_t EntryHeaderSize = 28;
// Copies start on 512-byte boundaries of the upload buffer, which holds the file as it is.
constexpr std::uint64_t MipAlignment = 512;

// One mip's place in the file. The row width is the pitch in texels, not bytes, and the offset
// counts from the start of the file, not of the entry.
struct MipCopy {
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t rowWidth;
    std::uint64_t offset;
};

struct Entry {
    std::string path;
    RenderFormat format;
    std::uint32_t width;
    std::uint32_t height;
    // Sum of the mips' stored sizes, without the gaps that alignment leaves between them.
    std::uint64_t byteSize;
    std::vector<MipCopy> mips;
};

// Goes through memcpy because an entry can start at any byte, so a field may be unaligned. The
// range is not checked here: callers do that first.
std::uint32_t readU32(const std::uint8_t* bytes, std::uint64_t offset) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes + offset, sizeof(value));
    return value;
}

class Reader {
public:
    Reader(const std::uint8_t* bytes, std::uint64_t size, std::uint64_t maxSide, std::string* error)
        : bytes_(bytes), size_(size), maxSide_(maxSide), error_(error) {}

    // Reads the entry at `position`; false on any fault. `entry` stays empty for a path
    // already taken. `position` moves past the entry.
    // `path`, when given, gets the entry's path whether or not it was taken already.
    bool read(std::uint64_t& position, std::optional<Entry>& entry, const std::unordered_set<std::string>& taken,
              std::string* path = nullptr) {
        // Needs `position` to be at most the size, or the subtraction below wraps. `start` stays
        // put for the error messages, which name the entry and not the failing field.
        const std::uint64_t start = position;
        if (size_ - start < EntryHeaderSize) {
            return fail("entry header ends past the end of the file", start);
        }
        if (readU32(bytes_, start) != LowMipCacheMagic) {
            return fail("bad magic", start);
        }
        const std::uint32_t version = readU32(bytes_, start + 4);
        // Lower versions pass too and are read with this same layout.
        if (version > LowMipCacheMaxVersion) {
            return fail("unknown version " + std::to_string(version), start);
        }
        const std::uint32_t width = readU32(bytes_, start + 8);
        const std::uint32_t height = readU32(bytes_, start + 12);
        const std::uint32_t dxgiFormat = readU32(bytes_, start + 16);
        const std::uint32_t mipCount = readU32(bytes_, start + 20);
        const std::uint32_t pathLength = readU32(bytes_, start + 24);
        if (width == 0 || height == 0 || width > maxSide_ || height > maxSide_) {
            return fail("size " + std::to_string(width) + "x" + std::to_string(height) + " out of range", start);
        }
        if (mipCount == 0 || mipCount > LowMipCacheMaxMips || mipCount > fullMipCount(width, height)) {
            return fail("mip count " + std::to_string(mipCount) + " out of range", start);
        }
        if (pathLength > LowMipCacheMaxPathLength) {
            return fail("path of " + std::to_string(pathLength) + " bytes is too long", start);
        }
        const RenderFormat format = dxgiToRenderFormat(dxgiFormat);
        if (format == RenderFormat::UNKNOWN || isTypelessRenderFormat(format)) {
            return fail("format " + std::to_string(dxgiFormat) + " cannot be sampled", start);
        }
        const std::uint64_t tables = start + EntryHeaderSize;
        // Two tables follow the header, all the sizes and then all the pitches, 4 bytes each. For
        // an entry at 0 with 3 mips, the sizes start at 28, the pitches at 40 and the path at 52.
        const std::uint64_t pathStart = tables + 8ull * mipCount;
        std::uint64_t offset = pathStart + pathLength;
        if (offset > size_) {
            return fail("tables and path end past the end of the file", start);
        }
        std::string entryPath(reinterpret_cast<const char*>(bytes_ + pathStart), pathLength);
        // One spelling of the separators, so that "a\b" and "a/b" count as the same path in
        // `taken` and in the map. Case is kept.
        std::replace(entryPath.begin(), entryPath.end(), '\\', '/');

        const bool blocks = isBlockCompressedRenderFormat(format);
        const std::uint32_t block = blocks ? 4 : 1;
        const std::uint64_t elementSize = RenderFormatSize(format);
        // Built apart from `entry`, so that a fault in a later mip leaves the caller's optional
        // empty.
        Entry made{std::move(entryPath), format, width, height, 0, {}};
        for (std::uint32_t i = 0; i < mipCount; ++i) {
            const std::uint64_t mipSize = readU32(bytes_, tables + 4ull * i);
            const std::uint64_t pitch = readU32(bytes_, tables + 4ull * (mipCount + i));
            // A side stops at 1 while the other still shrinks: 8x2 gives 2x1 at mip 2.
            const std::uint32_t w = std::max(1u, width >> i);
            const std::uint32_t h = std::max(1u, height >> i);
            // Partial blocks count as whole ones: 10 texels at 4 per block take 3 blocks, 48 bytes
            // when a block has 16.
            const std::uint64_t rowBytes = (w + block - 1) / block * elementSize;
            const std::uint64_t rows = (h + block - 1) / block;
            // Aligned from the start of the file: data after a path ending at byte 70 begins at
            // 512.
            offset = alignUp(offset, MipAlignment);
            // The GPU copy reads whole rows of the pitch: the pitch must hold whole texels or
            // blocks and a full row, and the mip's data every row, so that no copy reads past
            // the mip and none past the file.
            if (pitch % elementSize != 0 || pitch < rowBytes || mipSize < pitch * rows) {
                return fail("mip " + std::to_string(i) + " pitch " + std::to_string(pitch) + " or size " +
                                std::to_string(mipSize) + " does not hold its rows",
                            start);
            }
            // Aligning may already have passed the end, so that is tested first; otherwise the
            // subtraction would wrap.
            if (offset > size_ || size_ - offset < mipSize) {
                return fail("mip " + std::to_string(i) + " ends past the end of the file", start);
            }
            // Pitch to texels: 256 bytes of 8-byte blocks are 32 blocks, so 128 texels.
            made.mips.push_back({w, h, static_cast<std::uint32_t>(pitch / elementSize * block), offset});
            made.byteSize += mipSize;
            offset += mipSize;
        }
        // No alignment after the last mip: the next header follows its final byte directly.
        position = offset;
        if (path != nullptr) {
            *path = made.path;
        }
        // Only looked up here; the caller adds the path once it accepts the entry.
        if (!taken.contains(made.path)) {
            entry = std::move(made);
        }
        return true;
    }

private:
    bool fail(const std::string& what, std::uint64_t offset) {
        if (error_ != nullptr) {
            *error_ = "entry at offset " + std::to_string(offset) + ": " + what;
        }
        return false;
    }

    const std::uint8_t* bytes_;
    std::uint64_t size_;
    std::uint64_t maxSide_;
    std::string* error_;
};

} // namespace

// Stages the file, then records its copies. The copies read from `uploadBuffer`, so it must live
// until the GPU has run the command list.
bool loadLowMipCache(RenderDevice& device, RenderCommandList& commandList, const std::uint8_t* bytes,
                     std::uint64_t size, std::unique_ptr<RenderBuffer>& uploadBuffer, LowMipTextureMap& lowMipTextures,
                     PermanentTextureBudget& budget, std::uint64_t& total, std::string* error, PackWorkAccount* account,
                     LowMipCacheFault* fault, LowMipCacheContents* contents) {
    std::vector<TextureCopy> copies;
    if (!stageLowMipCache(device, copies, bytes, size, uploadBuffer, lowMipTextures, budget, total, error, account,
                          fault, contents)) {
        return false;
    }
    recordTextureCopies(commandList, copies);
    return true;
}

// Appends to `copies`, `total` and `lowMipTextures`. A path already in the map is skipped even
// when its texture is null, so callers can block paths with empty placeholders. An empty file, or
// one with nothing new, succeeds and leaves `uploadBuffer` alone.
bool stageLowMipCache(RenderDevice& device, std::vector<TextureCopy>& copies, const std::uint8_t* bytes,
                      std::uint64_t size, std::unique_ptr<RenderBuffer>& uploadBuffer, LowMipTextureMap& lowMipTextures,
                      PermanentTextureBudget& budget, std::uint64_t& total, std::string* error,
                      PackWorkAccount* account, LowMipCacheFault* fault, LowMipCacheContents* contents) {
    // The whole file is checked before anything is created: a fault anywhere voids it all. What
    // the reader refuses is a damaged file.
    LowMipCacheFault ignored = LowMipCacheFault::None;
    LowMipCacheFault& found = fault != nullptr ? *fault : ignored;
    // Set up front because a failed read returns at once without naming a fault; each later exit
    // overwrites it.
    found = LowMipCacheFault::Damaged;
    Reader reader(bytes, size, maxTextureSide(device), error);
    std::vector<Entry> entries;
    std::unordered_set<std::string> taken;
    for (const auto& [path, texture] : lowMipTextures) {
        taken.insert(path);
    }
    const auto refuse = [error, &found](LowMipCacheFault why, const std::string& what) {
        found = why;
        if (error != nullptr) {
            *error = what;
        }
        return false;
    };
    // Tiny entries make a texture object each: their number is bounded as the file is read, so
    // that a small file of very many entries is refused before it costs much at all.
    // So is the work of making them, at the least their objects each.
    const std::uint64_t texturesLeft = budget.texturesLeft();
    // Rounded down: with 10 left and a cost of 4 each, 2 textures are affordable. Nothing is
    // charged yet.
    const std::uint64_t affordable =
        account != nullptr ? account->left() / PackWork::textureObjects : std::numeric_limits<std::uint64_t>::max();
    // Every path of the file, once each, in the order the file holds them.
    std::vector<std::string> paths;
    // Kept apart from `taken`, since the contents also list paths skipped because the map had them
    // already.
    std::unordered_set<std::string> listed;
    std::string path;
    // Ends for any input: a successful read moves on by at least a header.
    for (std::uint64_t position = 0; position < size;) {
        std::optional<Entry> entry;
        if (!reader.read(position, entry, taken, &path)) {
            return false;
        }
        if (contents != nullptr && listed.insert(path).second) {
            paths.push_back(path);
        }
        if (entry) {
            // Tested before adding, so with no textures left the first new entry is refused, while
            // skipped ones cost nothing.
            if (entries.size() >= texturesLeft) {
                std::string reason;
                budget.room(0, entries.size() + 1, reason);
                return refuse(LowMipCacheFault::NoRoom, "its textures cannot stay resident: " + reason);
            }
            if (entries.size() >= affordable) {
                return refuse(LowMipCacheFault::TooCostly,
                              "its textures cannot be made: " +
                                  account->refusal((entries.size() + 1) * PackWork::textureObjects));
            }
            // The first entry of a path in the file is kept, a later one skipped.
            taken.insert(entry->path);
            // The move takes the path along, so it has to be in `taken` before this.
            entries.push_back(std::move(*entry));
        }
    }

    // Filled once the whole file has been read, so a later refusal still leaves the paths listed.
    if (contents != nullptr) {
        contents->paths = std::move(paths);
        contents->made.clear();
    }
    if (entries.empty()) {
        found = LowMipCacheFault::None;
        return true;
    }
    // What each texture holds, asked of the device once per shape: packs repeat a few.
    std::vector<RenderTextureDesc> descs;
    std::vector<std::uint64_t> residentBytes;
    // The byte size is part of the key because the resident size is computed from it as well.
    std::map<std::tuple<RenderFormat, std::uint32_t, std::uint32_t, std::size_t, std::uint64_t>, std::uint64_t> shapes;
    std::uint64_t fileBytes = 0;
    for (const Entry& entry : entries) {
        const RenderTextureDesc desc = replacementTextureDesc(
            entry.width, entry.height, static_cast<std::uint32_t>(entry.mips.size()), entry.format);
        const auto key = std::make_tuple(entry.format, entry.width, entry.height, entry.mips.size(), entry.byteSize);
        auto [shape, inserted] = shapes.try_emplace(key, 0);
        if (inserted) {
            shape->second = residentTextureBytes(device, desc, entry.byteSize);
        }
        descs.push_back(desc);
        residentBytes.push_back(shape->second);
        // Resident bytes of all the textures, not the length of the file, which is `size`.
        fileBytes += shape->second;
    }
    std::string reason;
    // From here the room is held: each failure below must release the same bytes and count.
    switch (budget.reserve(fileBytes, entries.size(), reason)) {
    case PermanentTextureBudget::Room::Fits:
        break;
    case PermanentTextureBudget::Room::OnceShownGo:
        return refuse(LowMipCacheFault::WaitsForShown,
                      "its " + std::to_string(entries.size()) + " textures wait for room: " + reason);
    case PermanentTextureBudget::Room::Never:
        return refuse(LowMipCacheFault::NoRoom,
                      "its " + std::to_string(entries.size()) + " textures cannot stay resident: " + reason);
    }
    // Every texture's objects and memory, and the whole file written into the upload buffer and
    // copied from it.
    const std::uint64_t work = entries.size() * PackWork::textureObjects + PackWork::textureMade(fileBytes, size);
    if (account != nullptr && !account->charge(work, reason)) {
        budget.release(fileBytes, entries.size());
        return refuse(LowMipCacheFault::TooCostly,
                      "its " + std::to_string(entries.size()) + " textures cannot be made: " + reason);
    }

    std::unique_ptr<RenderBuffer> buffer;
    std::uint8_t* mapped = createMappedUploadBuffer(device, size, buffer);
    if (mapped == nullptr) {
        budget.release(fileBytes, entries.size());
        return refuse(LowMipCacheFault::DeviceFailed, "upload buffer cannot be written");
    }
    std::memcpy(mapped, bytes, size);
    buffer->unmap();

    // Parallel to `entries`, as are `descs` and `residentBytes`; all are matched by index.
    std::vector<std::pair<std::string, std::unique_ptr<Texture>>> made;
    for (std::size_t e = 0; e < entries.size(); ++e) {
        const Entry& entry = entries[e];
        auto texture = std::make_unique<Texture>();
        texture->texture = device.createTexture(descs[e]);
        texture->format = entry.format;
        texture->width = entry.width;
        texture->height = entry.height;
        texture->mipmaps = static_cast<std::uint32_t>(entry.mips.size());
        texture->byteSize = entry.byteSize;
        texture->residentBytes = residentBytes[e];
        for (std::uint32_t i = 0; i < entry.mips.size(); ++i) {
            const MipCopy& mip = entry.mips[i];
            // Holds raw pointers to texture and buffer. They stay valid when the owners are moved
            // below, as only the unique_ptrs change hands.
            copies.push_back({texture->texture.get(), i,
                              RenderTextureCopyLocation::PlacedFootprint(buffer.get(), entry.format, mip.width,
                                                                         mip.height, 1, mip.rowWidth, mip.offset),
                              0});
        }
        made.emplace_back(entry.path, std::move(texture));
    }
    for (auto& [madePath, texture] : made) {
        // The size is read before the texture is moved into the map.
        total += texture->residentBytes;
        if (contents != nullptr) {
            contents->made.emplace_back(madePath, texture->residentBytes);
        }
        // Cannot meet an existing key: `taken` held the map's paths and those of earlier entries.
        lowMipTextures.emplace(madePath, LowMipTexture{std::move(texture), false});
    }
    // Now the caller's, to keep until the copies have run.
    uploadBuffer = std::move(buffer);
    found = LowMipCacheFault::None;
    return true;
}

} // namespace Vaelo
