#pragma once

// The renderer's cache of the game's textures, with the replacement packs that swap them for
// higher-resolution images.

#include <filesystem>
#include <string>
#include <vector>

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
};

} // namespace Vaelo
