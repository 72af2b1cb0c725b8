#pragma once

// The renderer's cache of the game's textures, with the replacement packs that swap them for
// higher-resolution images.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "vaelo/texture.h"

namespace Vaelo {

// One pack to load: a folder or a pack archive.
struct ReplacementSource {
    std::filesystem::path path;
    // For an archive, a non-empty base limits the pack to the entries inside the folder of
    // that name.
    std::string archiveBase;
};

class TextureCache {
public:
    virtual ~TextureCache() = default;

    // Stops replacement streaming, frees the loaded replacements and forgets every pack.
    virtual void clearReplacements() = 0;
    // Replaces the loaded packs with `sources`; a later pack wins over an earlier one for the
    // same texture. True when every source could be opened.
    virtual bool loadReplacementDirectories(const std::vector<ReplacementSource>& sources) = 0;

    // Decodes a replacement image file (DDS or PNG, told apart by its first four bytes) into a
    // new texture whose upload is recorded on `commandList` from `uploadBuffer`, which must
    // live until the list has executed. Null, with the reason in `error`, for a file that
    // cannot be used.
    static std::unique_ptr<Texture> loadTextureFromBytes(RenderDevice& device, RenderCommandList& commandList,
                                                         std::span<const std::uint8_t> bytes,
                                                         std::unique_ptr<RenderBuffer>& uploadBuffer,
                                                         std::string* error = nullptr);
};

} // namespace Vaelo
