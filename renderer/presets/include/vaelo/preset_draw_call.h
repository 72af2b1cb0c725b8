#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "vaelo/preset_base.h"
#include "vaelo/preset_library.h"
#include "vaelo/preset_material.h"

namespace Vaelo {

// The part of a draw call that draw-call presets compare.
struct DrawCallKey {
    // One per texture of the call in the call's order, used entries first; 0: no hash.
    std::uint64_t tmemHashes[8] = {};
    std::uint32_t combineL = 0;
    std::uint32_t combineH = 0;
    std::uint32_t otherModeL = 0;
    std::uint32_t otherModeH = 0;
    std::uint32_t geometryMode = 0;

    // Every field; the padding after them takes no part.
    bool operator==(const DrawCallKey&) const = default;
};

// The key's fields in order, without the padding after them: what the match cache hashes.
inline constexpr std::size_t drawCallKeyHashedBytes = offsetof(DrawCallKey, geometryMode) + sizeof(std::uint32_t);
static_assert(drawCallKeyHashedBytes == 84);

// The match cache's hash of a key: XXH3-64 over its 84 bytes of fields.
std::uint64_t hashDrawCallKey(const DrawCallKey& key);

struct DrawCallMask {
    std::uint32_t otherModeL = 0;
    std::uint32_t otherModeH = 0;
    std::uint32_t geometryMode = 0;
    // Which parts of the key take part, by the bits of the State's draw-attribute dirty mask.
    // Other bits are kept and saved but do not affect matching.
    std::uint64_t attribute = 0;

    static constexpr std::uint64_t combineAttribute = 0x80;
    static constexpr std::uint64_t textureHashesAttribute = 0x100;
    static constexpr std::uint64_t otherModeAttribute = 0x200;
    static constexpr std::uint64_t geometryModeAttribute = 0x800;

    // Every bit of every field: all parts of the key take part, the mode words bit for bit.
    static constexpr DrawCallMask all() { return {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, ~std::uint64_t{0}}; }

    bool operator==(const DrawCallMask&) const = default;
};

// Whether every non-zero hash of `a` occurs in `b` before `b`'s first 0.
bool tmemHashesIncluded(const std::uint64_t (&a)[8], const std::uint64_t (&b)[8]);

// The JSON objects of a key and a mask as presets store them. Reading also takes the older
// forms of a key ("textureHashes" for all-set hashes, "combine" for both combiner words).
nlohmann::json drawCallKeyToJson(const DrawCallKey& key);
DrawCallKey readDrawCallKeyJson(const nlohmann::json& json);
nlohmann::json drawCallMaskToJson(const DrawCallMask& mask);
DrawCallMask readDrawCallMaskJson(const nlohmann::json& json);

// Picks out a family of draw calls and names the material preset they receive.
struct PresetDrawCall : PresetBase {
    DrawCallKey key;
    DrawCallMask mask;
    // Empty: none.
    std::string materialPresetName;

    // With no attribute bit set every key matches.
    bool matches(const DrawCallKey& k) const;

    // "key", "mask" and "materialPresetName", or the older "filter" (a key whose
    // "enabledAttributes" gives the attribute mask, with every mode bit compared). Always true.
    bool readJson(const nlohmann::json& json) override;
    bool writeJson(nlohmann::json& json) const override;
};

// The draw-call presets with a cache of what each key matched. Materials are copied once, when
// the first key that needs them is matched; later edits of the material library reach the
// copies only through updateMaterial or a cleared cache.
struct DrawCallPresetLibrary {
    PresetLibrary<PresetDrawCall> presets;
    std::vector<PresetMaterial> materials;
    std::unordered_map<std::string, std::uint32_t> materialIndices;
    // Key hash -> indices into `materials`, in the order the presets matched. A key that was
    // matched has an entry, empty when nothing matched it.
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> matches;
    // Scans of the presets for a key: one per distinct key between two cache clears.
    std::uint64_t presetScans = 0;

    // The materials that apply to a draw call of this key, in the order they are applied
    // (by preset name, so a later name overrides an earlier one). Valid until the next call.
    // Without an enabled preset the answer is empty and the cache is left alone, so that a
    // session without presets does not keep one entry per key it ever saw.
    std::span<const std::uint32_t> findMaterials(const DrawCallKey& key,
                                                 const PresetLibrary<PresetMaterial>& materialLibrary);

    // Whether an enabled preset may match anything; false lets a caller skip building keys.
    // Like the matches, it follows the presets only through the cache clears their editor makes.
    bool hasEnabledPresets();

    // Forgets every match and material copy; the next full sync matches again.
    void clearMatchCache();

    // Overwrites the cached copy of a material, when one was made.
    void updateMaterial(const std::string& name, const PresetMaterial& material);

private:
    enum class EnabledPresets : std::uint8_t { Unknown, None, Some };
    // Whether `presets` holds an enabled preset, found at the first question after a cache
    // clear.
    EnabledPresets enabledPresets = EnabledPresets::Unknown;
};

} // namespace Vaelo
