/*
 * Decides which materials apply to a draw call, and reads and writes the key, mask and preset
 * records behind that choice. A preset matches when each part its mask switches on agrees with the
 * call's key. The library hashes a key, scans the presets the first time that hash is seen, and
 * keeps the result as indices into one shared list of copied materials. Later lookups answer from
 * that cache, so a change to the presets shows only after clearMatchCache, while updateMaterial
 * refreshes a copied material in place.
 */
#include "vaelo/preset_draw_call.h"

#include <algorithm>

#include <xxhash.h>

namespace Vaelo {

namespace {

constexpr std::uint64_t allBits64 = ~std::uint64_t{0};

// The three mode words that a key and a mask both hold, under the same names.
struct ModeWords {
    // References, so that readModeWords fills the caller's key or mask directly; the struct must
    // not outlive that record.
    std::uint32_t& otherModeL;
    std::uint32_t& otherModeH;
    std::uint32_t& geometryMode;
};

void writeModeWords(nlohmann::json& json, std::uint32_t otherModeL, std::uint32_t otherModeH,
                    std::uint32_t geometryMode) {
    json["otherModeL"] = otherModeL;
    json["otherModeH"] = otherModeH;
    json["geometryMode"] = geometryMode;
}

void readModeWords(const nlohmann::json& json, const ModeWords& words) {
    words.otherModeL = readPresetIntegerMember<std::uint32_t>(json, "otherModeL", 0);
    words.otherModeH = readPresetIntegerMember<std::uint32_t>(json, "otherModeH", 0);
    words.geometryMode = readPresetIntegerMember<std::uint32_t>(json, "geometryMode", 0);
}

} // namespace

// Hashes the raw leading bytes of the key, so the order of the texture hashes counts: two keys
// with the same hashes in another order match the same presets but get separate cache entries.
std::uint64_t hashDrawCallKey(const DrawCallKey& key) {
    return XXH3_64bits(&key, drawCallKeyHashedBytes);
}

// One-way test: true when each non-zero hash of `a` occurs in `b`, hence also when `a` is all
// zero. Callers that need equality test both directions.
bool tmemHashesIncluded(const std::uint64_t (&a)[8], const std::uint64_t (&b)[8]) {
    for (const std::uint64_t hash : a) {
        if (hash == 0) {
            continue;
        }
        bool found = false;
        for (const std::uint64_t candidate : b) {
            // The used entries come first: a 0 ends the list.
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

nlohmann::json drawCallKeyToJson(const DrawCallKey& key) {
    nlohmann::json json = nlohmann::json::object();
    json["tmemHashes"] = nlohmann::json::array();
    for (const std::uint64_t hash : key.tmemHashes) {
        json["tmemHashes"].push_back(hash);
    }
    json["combineL"] = key.combineL;
    json["combineH"] = key.combineH;
    writeModeWords(json, key.otherModeL, key.otherModeH, key.geometryMode);
    return json;
}

DrawCallKey readDrawCallKeyJson(const nlohmann::json& json) {
    DrawCallKey key;
    // Only the presence of "textureHashes" matters: its value is not read, and it wins over
    // "tmemHashes".
    if (findPresetMember(json, "textureHashes") != nullptr) {
        // Older files kept no hash list: every hash is all ones.
        std::fill(std::begin(key.tmemHashes), std::end(key.tmemHashes), allBits64);
    } else if (const nlohmann::json* hashes = findPresetMember(json, "tmemHashes")) {
        if (!hashes->is_array()) {
            throw PresetFormatError("\"tmemHashes\" is not an array");
        }
        // Cut or padded with 0 to the key's 8 entries.
        const std::size_t count = std::min(hashes->size(), std::size(key.tmemHashes));
        for (std::size_t i = 0; i < count; i++) {
            key.tmemHashes[i] = readPresetInteger((*hashes)[i], "tmemHashes");
        }
    }
    // The single 64-bit form takes precedence over the two separate words: 0x0000000200000001
    // gives combineL 1 and combineH 2.
    if (const nlohmann::json* combine = findPresetMember(json, "combine")) {
        const std::uint64_t words = readPresetInteger(*combine, "combine");
        key.combineL = static_cast<std::uint32_t>(words);
        key.combineH = static_cast<std::uint32_t>(words >> 32);
    } else {
        key.combineL = readPresetIntegerMember<std::uint32_t>(json, "combineL", 0);
        key.combineH = readPresetIntegerMember<std::uint32_t>(json, "combineH", 0);
    }
    readModeWords(json, {key.otherModeL, key.otherModeH, key.geometryMode});
    return key;
}

nlohmann::json drawCallMaskToJson(const DrawCallMask& mask) {
    nlohmann::json json = nlohmann::json::object();
    writeModeWords(json, mask.otherModeL, mask.otherModeH, mask.geometryMode);
    json["attribute"] = mask.attribute;
    return json;
}

DrawCallMask readDrawCallMaskJson(const nlohmann::json& json) {
    DrawCallMask mask;
    readModeWords(json, {mask.otherModeL, mask.otherModeH, mask.geometryMode});
    mask.attribute = readPresetIntegerMember<std::uint64_t>(json, "attribute", 0);
    return mask;
}

// Parts whose attribute bit is clear are not compared, so a mask with no attribute bits matches
// every key.
bool PresetDrawCall::matches(const DrawCallKey& k) const {
    // Inclusion both ways makes this a set comparison, blind to order and repeats: {5, 7} matches
    // {7, 5, 5}, but {5} does not match {5, 7}.
    if ((mask.attribute & DrawCallMask::textureHashesAttribute) &&
        !(tmemHashesIncluded(key.tmemHashes, k.tmemHashes) && tmemHashesIncluded(k.tmemHashes, key.tmemHashes))) {
        return false;
    }
    // Either combiner word alone is enough.
    if ((mask.attribute & DrawCallMask::combineAttribute) && k.combineL != key.combineL && k.combineH != key.combineH) {
        return false;
    }
    // XOR leaves the differing bits and the mask keeps those that count: 0x0F against 0x0D differs
    // in 0x02, which a mask of 0xF0 ignores and a mask of 0x02 rejects.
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

bool PresetDrawCall::readJson(const nlohmann::json& json) {
    if (!PresetBase::readJson(json)) {
        return false;
    }
    // A "filter" member wins: "key" and "mask" are then not looked at. In both branches key and
    // mask are replaced whole.
    if (const nlohmann::json* filter = findPresetMember(json, "filter")) {
        // The older form: one object for the key, whose "enabledAttributes" was a signed 32-bit
        // word (-1 for every part) widened with its sign; the mode words compared bit for bit.
        key = readDrawCallKeyJson(*filter);
        mask = DrawCallMask::all();
        // Going through the signed 32-bit type keeps the sign for the widening below: -1 becomes
        // 64 set bits, where an unsigned word would leave the upper 32 clear. When absent, 0
        // compares nothing.
        const auto attributes = readPresetIntegerMember<std::int32_t>(*filter, "enabledAttributes", 0);
        mask.attribute = static_cast<std::uint64_t>(static_cast<std::int64_t>(attributes));
    } else {
        const nlohmann::json* keyJson = findPresetMember(json, "key");
        key = keyJson != nullptr ? readDrawCallKeyJson(*keyJson) : DrawCallKey{};
        const nlohmann::json* maskJson = findPresetMember(json, "mask");
        mask = maskJson != nullptr ? readDrawCallMaskJson(*maskJson) : DrawCallMask{};
    }
    materialPresetName = readPresetMember(json, "materialPresetName", std::string());
    return true;
}

bool PresetDrawCall::writeJson(nlohmann::json& json) const {
    if (!PresetBase::writeJson(json)) {
        return false;
    }
    json["key"] = drawCallKeyToJson(key);
    json["mask"] = drawCallMaskToJson(mask);
    json["materialPresetName"] = materialPresetName;
    return true;
}

// Returns indices into `materials`, in preset name order. The span views the cached list, so it
// must not be used after clearMatchCache.
std::span<const std::uint32_t>
DrawCallPresetLibrary::findMaterials(const DrawCallKey& key, const PresetLibrary<PresetMaterial>& materialLibrary) {
    if (!hasEnabledPresets()) {
        return {};
    }
    const std::uint64_t hash = hashDrawCallKey(key);
    // The entry is added before the scan, so a key that matches nothing is cached too, as an empty
    // list, and is not scanned again.
    const auto [entry, added] = matches.try_emplace(hash);
    std::vector<std::uint32_t>& found = entry->second;
    if (!added) {
        return found;
    }
    presetScans++;
    for (const auto& [name, preset] : presets.presetMap) {
        if (!preset.enabled || !preset.matches(key)) {
            continue;
        }
        // A preset naming a material that the library lacks contributes nothing; the result is
        // cached without it until the cache is cleared.
        const auto material = materialLibrary.presetMap.find(preset.materialPresetName);
        if (material == materialLibrary.presetMap.end()) {
            continue;
        }
        // The current size is the position the copy takes if the name is new; a known name keeps
        // its first index. With two materials copied, a third gets index 2, and every preset
        // naming it shares that one copy.
        const auto [index, copied] =
            materialIndices.try_emplace(material->first, static_cast<std::uint32_t>(materials.size()));
        if (copied) {
            materials.push_back(material->second);
        }
        found.push_back(index->second);
    }
    return found;
}

// Scans the presets once and remembers the answer, so with none enabled a lookup costs neither a
// hash nor a cache entry. Enabling or disabling a preset is noticed only after clearMatchCache
// resets the state to Unknown.
bool DrawCallPresetLibrary::hasEnabledPresets() {
    if (enabledPresets == EnabledPresets::Unknown) {
        const bool any = std::any_of(presets.presetMap.begin(), presets.presetMap.end(),
                                     [](const auto& entry) { return entry.second.enabled; });
        enabledPresets = any ? EnabledPresets::Some : EnabledPresets::None;
    }
    return enabledPresets == EnabledPresets::Some;
}

// The three containers go together: the cached lists hold indices into `materials`, and
// `materialIndices` says where each name lies there.
void DrawCallPresetLibrary::clearMatchCache() {
    materials.clear();
    materialIndices.clear();
    matches.clear();
    enabledPresets = EnabledPresets::Unknown;
}

// Overwrites the copy at its existing index, so cached match lists stay valid. A name not copied
// yet needs nothing here, because findMaterials copies it from the library on first use.
void DrawCallPresetLibrary::updateMaterial(const std::string& name, const PresetMaterial& material) {
    const auto index = materialIndices.find(name);
    if (index != materialIndices.end()) {
        materials[index->second] = material;
    }
}

} // namespace Vaelo
