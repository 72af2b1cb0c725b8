#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <xxhash.h>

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
};

// The key's fields in order, without the padding after them: what the match cache hashes.
inline constexpr std::size_t drawCallKeyHashedBytes = offsetof(DrawCallKey, geometryMode) + sizeof(std::uint32_t);
static_assert(drawCallKeyHashedBytes == 84);

struct DrawCallMask {
    std::uint32_t otherModeL = 0;
    std::uint32_t otherModeH = 0;
    std::uint32_t geometryMode = 0;
    // Which parts of the key take part, by the bits of the State's draw-attribute dirty mask.
    std::uint64_t attribute = 0;

    static constexpr std::uint64_t combineAttribute = 0x80;
    static constexpr std::uint64_t textureHashesAttribute = 0x100;
    static constexpr std::uint64_t otherModeAttribute = 0x200;
    static constexpr std::uint64_t geometryModeAttribute = 0x800;
};

// Whether every non-zero hash of `a` occurs in `b` before `b`'s first 0.
inline bool tmemHashesIncluded(const std::uint64_t (&a)[8], const std::uint64_t (&b)[8]) {
    for (const std::uint64_t hash : a) {
        if (hash == 0) {
            continue;
        }
        bool found = false;
        for (const std::uint64_t candidate : b) {
            if (candidate == 0 || candidate == hash) {
                found = candidate == hash;
                break;
            }
        }
        if (!found) {
            return false;
        }
    }
    return true;
}

// Picks out a family of draw calls and names the material preset they receive.
struct PresetDrawCall : PresetBase {
    DrawCallKey key;
    DrawCallMask mask;
    // Empty: none.
    std::string materialPresetName;

    // With no attribute bit set every key matches.
    bool matches(const DrawCallKey& k) const {
        if ((mask.attribute & DrawCallMask::textureHashesAttribute) &&
            !(tmemHashesIncluded(key.tmemHashes, k.tmemHashes) && tmemHashesIncluded(k.tmemHashes, key.tmemHashes))) {
            return false;
        }
        // Either combiner word alone is enough.
        if ((mask.attribute & DrawCallMask::combineAttribute) && k.combineL != key.combineL &&
            k.combineH != key.combineH) {
            return false;
        }
        if ((mask.attribute & DrawCallMask::otherModeAttribute) &&
            (((k.otherModeL ^ key.otherModeL) & mask.otherModeL) != 0 ||
             ((k.otherModeH ^ key.otherModeH) & mask.otherModeH) != 0)) {
            return false;
        }
        if ((mask.attribute & DrawCallMask::geometryModeAttribute) &&
            ((k.geometryMode ^ key.geometryMode) & mask.geometryMode) != 0) {
            return false;
        }
        return true;
    }
};

// The draw-call presets with a cache of what each key matched. Materials are copied once, when
// the first key that needs them is matched; later edits of the material library reach the
// copies only through updateMaterial or a cleared cache.
struct DrawCallPresetLibrary {
    PresetLibrary<PresetDrawCall> presets;
    std::vector<PresetMaterial> materials;
    std::unordered_map<std::string, std::uint32_t> materialIndices;
    // Key hash -> indices into `materials`, in the order the presets matched.
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> matches;
    std::unordered_map<std::uint64_t, bool> matchedKeys;

    // The materials that apply to a draw call of this key, in the order they are applied
    // (by preset name, so a later name overrides an earlier one). Valid until the next call.
    std::span<const std::uint32_t> findMaterials(const DrawCallKey& key,
                                                 const PresetLibrary<PresetMaterial>& materialLibrary) {
        const std::uint64_t hash = XXH3_64bits(&key, drawCallKeyHashedBytes);
        std::vector<std::uint32_t>& found = matches[hash];
        if (matchedKeys[hash]) {
            return found;
        }
        matchedKeys[hash] = true;
        for (const auto& [name, preset] : presets.presetMap) {
            if (!preset.enabled || !preset.matches(key)) {
                continue;
            }
            const auto material = materialLibrary.presetMap.find(preset.materialPresetName);
            if (material == materialLibrary.presetMap.end()) {
                continue;
            }
            auto [index, added] =
                materialIndices.try_emplace(material->first, static_cast<std::uint32_t>(materials.size()));
            if (added) {
                materials.push_back(material->second);
            }
            found.push_back(index->second);
        }
        return found;
    }

    void clearMatchCache() {
        materials.clear();
        materialIndices.clear();
        matches.clear();
        matchedKeys.clear();
    }

    // Overwrites the cached copy of a material, when one was made.
    void updateMaterial(const std::string& name, const PresetMaterial& material) {
        const auto index = materialIndices.find(name);
        if (index != materialIndices.end()) {
            materials[index->second] = material;
        }
    }
};

} // namespace Vaelo
