#include "vaelo/preset_draw_call.h"
#include "vaelo/preset_lights.h"
#include "vaelo/preset_scene.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace {

using namespace Vaelo;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::uint64_t A = 0xAAAA, B = 0xBBBB, C = 0xCCCC;

DrawCallKey keyWithHashes(std::initializer_list<std::uint64_t> hashes) {
    DrawCallKey key;
    std::copy(hashes.begin(), hashes.end(), key.tmemHashes);
    return key;
}

PresetDrawCall presetFor(const DrawCallKey& key, std::uint64_t attribute, std::string material = "") {
    PresetDrawCall preset;
    preset.key = key;
    preset.mask = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, attribute};
    preset.materialPresetName = std::move(material);
    return preset;
}

TEST(DrawCallPreset, MatchesUnderItsMask) {
    DrawCallKey modes;
    modes.combineL = 1;
    modes.combineH = 2;
    modes.otherModeL = 0x30;
    modes.geometryMode = 0x4;
    auto withCombine = [](std::uint32_t l, std::uint32_t h) {
        DrawCallKey key;
        key.combineL = l;
        key.combineH = h;
        return key;
    };
    struct Case {
        const char* name;
        PresetDrawCall preset;
        DrawCallKey call;
        bool matches;
    };
    PresetDrawCall anyOtherMode = presetFor(modes, DrawCallMask::otherModeAttribute);
    anyOtherMode.mask.otherModeL = 0;
    const Case cases[] = {
        {"no attribute matches anything", presetFor(keyWithHashes({A}), 0), keyWithHashes({C}), true},
        {"hash sets in another order", presetFor(keyWithHashes({A, B}), 0x100), keyWithHashes({B, A}), true},
        {"call lacks a hash", presetFor(keyWithHashes({A, B}), 0x100), keyWithHashes({A}), false},
        {"call has an extra hash", presetFor(keyWithHashes({A, B}), 0x100), keyWithHashes({A, B, C}), false},
        {"a 0 ends the call's list", presetFor(keyWithHashes({A, B}), 0x100), keyWithHashes({A, 0, B}), false},
        {"one combiner word suffices", presetFor(withCombine(1, 2), 0x80), withCombine(1, 9), true},
        {"neither combiner word", presetFor(withCombine(1, 2), 0x80), withCombine(8, 9), false},
        {"other mode bit differs", presetFor(modes, 0x200), DrawCallKey{}, false},
        {"zero other-mode mask", anyOtherMode, DrawCallKey{}, true},
        {"geometry mode differs", presetFor(modes, 0x800), DrawCallKey{}, false},
        {"geometry mode equal", presetFor(modes, 0x800), modes, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.preset.matches(c.call), c.matches) << c.name;
    }
}

TEST(DrawCallPresetLibrary, AppliesMatchingMaterialsInNameOrderAndCachesThem) {
    PresetLibrary<PresetMaterial> materials;
    materials.presetMap["glossy"].description.roughnessFactor = 0.25f;
    materials.presetMap["matte"].description.roughnessFactor = 1.0f;

    DrawCallPresetLibrary library;
    library.presets.presetMap["b-matte"] = presetFor(keyWithHashes({A}), 0, "matte");
    library.presets.presetMap["a-glossy"] = presetFor(keyWithHashes({A}), 0, "glossy");
    library.presets.presetMap["c-missing"] = presetFor(keyWithHashes({A}), 0, "no such material");
    library.presets.presetMap["d-disabled"] = presetFor(keyWithHashes({A}), 0, "glossy");
    library.presets.presetMap["d-disabled"].enabled = false;
    library.presets.presetMap["e-other-call"] = presetFor(keyWithHashes({B}), 0x100, "matte");

    const DrawCallKey call = keyWithHashes({A});
    std::vector<std::uint32_t> found;
    for (std::uint32_t index : library.findMaterials(call, materials)) {
        found.push_back(index);
    }
    ASSERT_THAT(found, ElementsAre(0u, 1u));
    EXPECT_EQ(library.materials[found[0]].description.roughnessFactor, 0.25f);
    EXPECT_EQ(library.materials[found[1]].description.roughnessFactor, 1.0f);

    // The cache answers until cleared, even after the presets changed.
    library.presets.presetMap.clear();
    EXPECT_EQ(library.findMaterials(call, materials).size(), 2u);
    library.updateMaterial("matte", materials.presetMap["glossy"]);
    EXPECT_EQ(library.materials[1].description.roughnessFactor, 0.25f);
    library.clearMatchCache();
    EXPECT_THAT(library.findMaterials(call, materials), IsEmpty());
}

TEST(Presets, NewPresetsCarryTheirDefaults) {
    const PresetScene scene;
    EXPECT_TRUE(scene.enabled);
    EXPECT_TRUE(scene.estimateAmbientLight);
    EXPECT_FLOAT_EQ(scene.ambientBaseColor[0], 0.03f);
    EXPECT_FLOAT_EQ(scene.ambientBaseColor[3], 0.0f);
    EXPECT_FLOAT_EQ(scene.lumaUpdateTime, 1.1f);
    const PresetMaterial material;
    EXPECT_EQ(material.description.enabledAttributes, 0u);
    EXPECT_EQ(material.lightScale, 1.0f);
    EXPECT_TRUE(material.interpolationEnabled);
    EXPECT_TRUE(PresetLights{}.enabled);
}

} // namespace
