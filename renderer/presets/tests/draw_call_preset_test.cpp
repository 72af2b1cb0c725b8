/*
 * Checks how draw call presets are matched, looked up, hashed and stored. The matching cases
 * compare one preset with one call under a mask. The library tests then go through findMaterials,
 * which returns indices into the library's own material copies and remembers the answer per key
 * until clearMatchCache is called. The hash test guards the bytes those keys are told apart by,
 * and the JSON tests cover older file forms, values that must be refused and a write followed by a
 * read.
 */
#include "vaelo/preset_draw_call.h"
#include "vaelo/preset_lights.h"
#include "vaelo/preset_scene.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <xxhash.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <new>
#include <vector>

namespace {

using namespace Vaelo;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Three distinct hashes, none of them 0, because a 0 ends a call's hash list.
constexpr std::uint64_t A = 0xAAAA, B = 0xBBBB, C = 0xCCCC;

// Slots after the given hashes keep the key's default of 0, which ends the list. The array has
// eight slots, so pass no more than eight hashes.
DrawCallKey keyWithHashes(std::initializer_list<std::uint64_t> hashes) {
    DrawCallKey key;
    std::copy(hashes.begin(), hashes.end(), key.tmemHashes);
    return key;
}

// The first three mask words let all bits through, so the attribute bits alone decide which parts
// of the key are compared. An attribute of 0 compares nothing and matches any call.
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
    // Varies just the two combiner words. Against a preset with 1 and 2, a call with 1 and 9
    // matches through its first word, while 8 and 9 match neither.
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
    // The preset asks for 0x30 here and the call has 0. With these mask bits cleared the
    // difference no longer counts, and as the other mode's high word is 0 on both sides, the call
    // matches.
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
    // Inserted before "a-glossy" on purpose: the expected order comes from the names and not from
    // the insertion.
    library.presets.presetMap["b-matte"] = presetFor(keyWithHashes({A}), 0, "matte");
    library.presets.presetMap["a-glossy"] = presetFor(keyWithHashes({A}), 0, "glossy");
    // Three presets that must add nothing: one names a material that does not exist, one is
    // switched off, and one compares hashes and wants B where the call has A.
    library.presets.presetMap["c-missing"] = presetFor(keyWithHashes({A}), 0, "no such material");
    library.presets.presetMap["d-disabled"] = presetFor(keyWithHashes({A}), 0, "glossy");
    library.presets.presetMap["d-disabled"].enabled = false;
    library.presets.presetMap["e-other-call"] = presetFor(keyWithHashes({B}), 0x100, "matte");

    const DrawCallKey call = keyWithHashes({A});
    std::vector<std::uint32_t> found;
    for (std::uint32_t index : library.findMaterials(call, materials)) {
        found.push_back(index);
    }
    // An assertion that stops the test, since the lines below index with both results. "a-glossy"
    // comes first and takes index 0, "b-matte" takes 1.
    ASSERT_THAT(found, ElementsAre(0u, 1u));
    EXPECT_EQ(library.materials[found[0]].description.roughnessFactor, 0.25f);
    EXPECT_EQ(library.materials[found[1]].description.roughnessFactor, 1.0f);

    // The cache answers until cleared, even after the presets changed.
    library.presets.presetMap.clear();
    EXPECT_EQ(library.findMaterials(call, materials).size(), 2u);
    // Stores the glossy record under the name "matte". The copy at index 1 changes in place from
    // 1.0 to 0.25, so indices handed out earlier stay valid.
    library.updateMaterial("matte", materials.presetMap["glossy"]);
    EXPECT_EQ(library.materials[1].description.roughnessFactor, 0.25f);
    // The next lookup has to scan again and now finds the emptied preset map.
    library.clearMatchCache();
    EXPECT_THAT(library.findMaterials(call, materials), IsEmpty());
}

// Counts scans through presetScans. With only a disabled preset, a lookup must neither scan nor
// store an answer.
TEST(DrawCallPresetLibrary, ScansThePresetsOncePerDistinctKeyAndNotAtAllWithoutAnEnabledOne) {
    PresetLibrary<PresetMaterial> materials;
    materials.presetMap["shiny"].description.roughnessFactor = 0.5f;
    DrawCallPresetLibrary library;
    library.presets.presetMap["off"] = presetFor(keyWithHashes({A}), 0, "shiny");
    library.presets.presetMap["off"].enabled = false;

    for (std::uint64_t hash : {A, B, A, C}) {
        EXPECT_THAT(library.findMaterials(keyWithHashes({hash}), materials), IsEmpty());
    }
    EXPECT_EQ(library.presetScans, 0u);
    EXPECT_THAT(library.matches, IsEmpty()) << "nothing is cached while no preset is enabled";

    library.presets.presetMap["on"] = presetFor(keyWithHashes({A}), DrawCallMask::textureHashesAttribute, "shiny");
    // The map was edited directly, so the cached state is dropped by hand before the next lookups.
    library.clearMatchCache();
    // Five lookups over three distinct keys give three scans. B and C match nothing, yet their
    // empty answers are cached as well, which is why matches also holds three entries.
    for (std::uint64_t hash : {A, B, A, C, B}) {
        library.findMaterials(keyWithHashes({hash}), materials);
    }
    EXPECT_EQ(library.presetScans, 3u);
    EXPECT_EQ(library.matches.size(), 3u);
    EXPECT_THAT(library.findMaterials(keyWithHashes({A}), materials), ElementsAre(0u));
    EXPECT_EQ(library.materials.size(), 1u) << "one copy per material, however many keys use it";

    // updateMaterial reaches the copy; an edit of the library alone does not.
    materials.presetMap["shiny"].description.roughnessFactor = 0.75f;
    EXPECT_EQ(library.materials[0].description.roughnessFactor, 0.5f);
    library.updateMaterial("shiny", materials.presetMap["shiny"]);
    EXPECT_EQ(library.materials[0].description.roughnessFactor, 0.75f);
    // A name that has no copy yet is ignored and does not add one.
    library.updateMaterial("unknown", materials.presetMap["shiny"]);
    EXPECT_EQ(library.materials.size(), 1u);
}

TEST(DrawCallPresetLibrary, KeyHashCoversTheFieldsOnly) {
    DrawCallKey first = keyWithHashes({A, B});
    first.geometryMode = 0x4;
    // The same fields over other bytes in the padding after them.
    alignas(DrawCallKey) unsigned char storage[sizeof(DrawCallKey)];
    // Fills the whole storage first, so that after the copy of the hashed bytes the tail keeps
    // 0x5A. A hash over sizeof(DrawCallKey) would take in those bytes and could differ between
    // equal keys.
    std::memset(storage, 0x5A, sizeof(storage));
    std::memcpy(storage, &first, drawCallKeyHashedBytes);
    DrawCallKey& second = *std::launder(reinterpret_cast<DrawCallKey*>(storage));
    EXPECT_EQ(hashDrawCallKey(first), hashDrawCallKey(second));
    // Eight 64-bit hashes take 64 bytes and the five 32-bit words 20, which makes the 84 bytes
    // hashed.
    EXPECT_EQ(hashDrawCallKey(first), XXH3_64bits(&first, 84));
    second.geometryMode = 0x5;
    EXPECT_NE(hashDrawCallKey(first), hashDrawCallKey(second));
}

// Each entry is read into a preset that already carries a material name, then compared with the
// key and mask it must produce.
TEST(DrawCallPresetJson, ReadsTheCurrentAndTheOlderForms) {
    struct Case {
        const char* name;
        const char* entry;
        DrawCallKey key;
        DrawCallMask mask;
    };
    constexpr std::uint64_t all = ~std::uint64_t{0};
    DrawCallKey older;
    // The older filter's texture hashes are not carried over: [1], [] and 0 all give a key with
    // every hash slot set to all ones.
    std::fill(std::begin(older.tmemHashes), std::end(older.tmemHashes), all);
    // The older form keeps the combiner in one number: 81985529216486895 is 0x0123456789ABCDEF,
    // whose low half goes to combineL and high half to combineH.
    older.combineL = 0x89ABCDEF;
    older.combineH = 0x01234567;
    older.geometryMode = 4;
    DrawCallMask olderMask = DrawCallMask::all();
    DrawCallKey ten;
    for (std::uint64_t i = 0; i < 8; i++) {
        ten.tmemHashes[i] = i + 1;
    }
    // The entry's 3221225472 in hexadecimal; its hashes 9 and 10 are dropped because the key has
    // eight slots.
    ten.otherModeH = 0xC0000000;
    DrawCallKey three = keyWithHashes({0xFFFFFFFFFFFFFFFF, 2, 3});
    three.combineL = 5;
    const Case cases[] = {
        {"older filter, every attribute",
         R"({"filter": {"textureHashes": [1], "combine": 81985529216486895, "geometryMode": 4,
                        "enabledAttributes": -1}})",
         older, olderMask},
        {"older filter, 4294967295 is -1 as well",
         R"({"filter": {"textureHashes": [], "combine": 81985529216486895, "geometryMode": 4,
                        "enabledAttributes": 4294967295}})",
         older, olderMask},
        {"older filter without attributes",
         R"({"filter": {"textureHashes": 0, "combine": 81985529216486895,
                                                          "geometryMode": 4}})",
         older,
         {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0}},
        {"ten hashes keep the first eight",
         R"({"key": {"tmemHashes": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10], "otherModeH": 3221225472},
             "mask": {"otherModeH": -1, "attribute": 18446744073709551615}})",
         ten,
         {0, 0xFFFFFFFF, 0, all}},
        {"three hashes, the rest 0", R"({"key": {"tmemHashes": [-1, 2, 3], "combineL": 5}, "mask": {}})", three, {}},
        {"neither key nor mask", R"({})", {}, {}},
    };
    for (const Case& c : cases) {
        PresetDrawCall preset;
        // Proves that a missing key resets the name to empty instead of leaving the old value.
        preset.materialPresetName = "stale";
        ASSERT_TRUE(preset.readJson(nlohmann::json::parse(c.entry))) << c.name;
        EXPECT_TRUE(preset.key == c.key) << c.name;
        EXPECT_TRUE(preset.mask == c.mask) << c.name;
        EXPECT_EQ(preset.materialPresetName, "") << c.name;
        // No entry has an "enabled" key, and a missing one reads as false although a new preset
        // starts enabled.
        EXPECT_FALSE(preset.enabled) << c.name;
    }

    // Each value has the wrong kind or range: a number for an object, for an array and for a
    // string, a string for a number, and 1e30, which exceeds 64 bits. They must throw, not merely
    // return false.
    for (const char* bad : {R"({"key": 5})", R"({"key": {"tmemHashes": 5}})", R"({"key": {"combineL": "x"}})",
                            R"({"mask": {"attribute": 1e30}})", R"({"materialPresetName": 3})"}) {
        PresetDrawCall preset;
        EXPECT_THROW(preset.readJson(nlohmann::json::parse(bad)), PresetFormatError) << bad;
    }
}

TEST(DrawCallPresetJson, WritesUnsignedWordsThatReadBackUnchanged) {
    PresetDrawCall preset = presetFor(keyWithHashes({~std::uint64_t{0}, B}), ~std::uint64_t{0}, "glass");
    preset.key.combineH = 0xFFFFFFFF;
    preset.key.geometryMode = 0x00220405;
    nlohmann::json json;
    ASSERT_TRUE(preset.writeJson(json));
    // Only two hashes were set, but the full array is written, with zeros in the remaining slots.
    EXPECT_EQ(json["key"]["tmemHashes"].size(), 8u);
    EXPECT_TRUE(json["key"]["tmemHashes"][0].is_number_unsigned());
    EXPECT_EQ(json["key"]["combineH"].get<std::uint64_t>(), 0xFFFFFFFFu);
    EXPECT_EQ(json["mask"]["attribute"].get<std::uint64_t>(), ~std::uint64_t{0});
    EXPECT_EQ(json["materialPresetName"], "glass");
    EXPECT_EQ(json["enabled"], true);

    PresetDrawCall read;
    ASSERT_TRUE(read.readJson(json));
    EXPECT_TRUE(read.key == preset.key);
    EXPECT_TRUE(read.mask == preset.mask);
    EXPECT_EQ(read.materialPresetName, "glass");
}

// These defaults differ from what a missing key reads: a new scene has a lumaUpdateTime of 1.1 and
// a base colour of 0.03, while a file without those keys gives 0 and black.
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
