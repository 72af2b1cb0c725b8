#pragma once

// The debugger's texture-replacement row: a TMEM hash with the means to copy it, to pick an
// image of the loaded pack folder to replace that texture, and to change the load operation and
// half-texel shift of an existing replacement. The texture cache and its replacement database
// do the work; three popups explain why a replacement cannot be made, and a fourth why the cache
// refused the file chosen.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "vaelo/imgui_compat.h"
#include "vaelo/replacement_database.h"

namespace Vaelo {

class TextureCache;

// The path of `file` relative to the pack folder `directory`, both first made weakly canonical.
// None when either cannot be made canonical (an operating-system error), when the two have
// nothing in common (another root), or when the file lies outside the folder: a replacement
// must be a file of the pack, as the database stores it for every later load.
std::optional<std::filesystem::path> packRelativePath(const std::filesystem::path& directory,
                                                      const std::filesystem::path& file);

// The hash as the row shows and copies it: 16 lowercase hexadecimal digits.
std::string replacementHashDigits(std::uint64_t hash);

struct ReplacementInspector {
    // The popups' names; their ids are taken in the ID scope the row is drawn in.
    static constexpr const char* directoryOnlyPopup = "Replace directory only";
    static constexpr const char* outdatedPopup = "Replace outdated";
    static constexpr const char* errorPopup = "Replace error";
    static constexpr const char* refusedPopup = "Replace refused";

    // The row for `textureCache` with the popup ids of the current ID scope.
    static ReplacementInspector make(TextureCache* textureCache);

    // Draws the row of TMEM hash `hash`; a replacement made here gets the shift `shift`.
    void inspect(std::uint64_t hash, ReplacementShift shift) const;

    // Not owned.
    TextureCache* textureCache = nullptr;
    ImGuiID directoryOnlyPopupId = 0;
    ImGuiID outdatedPopupId = 0;
    ImGuiID errorPopupId = 0;
    ImGuiID refusedPopupId = 0;
};

} // namespace Vaelo
