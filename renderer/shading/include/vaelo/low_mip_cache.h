#pragma once

// The low-mip cache a texture pack may carry: the smallest mip levels of its replacement
// textures, ready-encoded in GPU formats, so that a small version of a replacement is at hand
// while the full file streams in.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vaelo/pack_work_meter.h"
#include "vaelo/permanent_texture_budget.h"
#include "vaelo/render_device.h"
#include "vaelo/texture.h"

namespace Vaelo {

// Magic of each entry: the bytes "LOMC".
inline constexpr std::uint32_t LowMipCacheMagic = 0x434D4F4C;
// Versions up to this one share one layout.
inline constexpr std::uint32_t LowMipCacheMaxVersion = 3;
// Bounds a hostile file cannot pass: the mips of one entry and the bytes of its path.
inline constexpr std::uint32_t LowMipCacheMaxMips = 16;
inline constexpr std::uint32_t LowMipCacheMaxPathLength = 4096;

struct LowMipTexture {
    std::unique_ptr<Texture> texture;
    // Set once the texture has been moved to the shader-read layout.
    bool readable = false;
};

// Relative path of a replacement file ('/' separators) to its low-mip texture.
using LowMipTextureMap = std::unordered_map<std::string, LowMipTexture>;

// Reads one low-mip cache file: every entry whose path `lowMipTextures` does not hold yet
// becomes a texture, recorded into the map, with its copies recorded on `commandList` from
// `uploadBuffer` (which must live until the list has executed); they stay resident for good, so
// each is reserved in `budget` at its resident cost (`residentTextureBytes`), and their
// resident bytes are added to `total`. A file with any fault, or whose textures do not all fit
// the budget, counts for nothing: false, with the fault and its offset or what does not fit in
// `error`, and nothing created, recorded, reserved or added. Nothing is created before the whole
// file has been checked and its textures counted; with the file's account on the packs' work
// meter, the work of making them is charged on it first, and a file it cannot pay for is refused
// the same way. `fault`, when given, says which of these it was: WaitsForShown when its textures
// fit only once the packs shown are gone. `contents`, when given, gets every path the file holds
// and the textures made, with their resident bytes, when it was taken in.
enum class LowMipCacheFault { None, Damaged, NoRoom, TooCostly, DeviceFailed, WaitsForShown };
struct LowMipCacheContents {
    std::vector<std::string> paths;
    std::vector<std::pair<std::string, std::uint64_t>> made;
};
bool loadLowMipCache(RenderDevice& device, RenderCommandList& commandList, const std::uint8_t* bytes,
                     std::uint64_t size, std::unique_ptr<RenderBuffer>& uploadBuffer, LowMipTextureMap& lowMipTextures,
                     PermanentTextureBudget& budget, std::uint64_t& total, std::string* error = nullptr,
                     PackWorkAccount* account = nullptr, LowMipCacheFault* fault = nullptr,
                     LowMipCacheContents* contents = nullptr);
// As loadLowMipCache, with the copies appended to `copies` instead of recorded, for a load that
// submits them in pieces (submitTextureCopies).
bool stageLowMipCache(RenderDevice& device, std::vector<TextureCopy>& copies, const std::uint8_t* bytes,
                      std::uint64_t size, std::unique_ptr<RenderBuffer>& uploadBuffer, LowMipTextureMap& lowMipTextures,
                      PermanentTextureBudget& budget, std::uint64_t& total, std::string* error = nullptr,
                      PackWorkAccount* account = nullptr, LowMipCacheFault* fault = nullptr,
                      LowMipCacheContents* contents = nullptr);

} // namespace Vaelo
