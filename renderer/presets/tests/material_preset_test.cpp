/*
 * Pins down how material presets read, write and apply their attributes. The read tests separate
 * three outcomes: defaults for missing keys, false for a missing description and an exception for
 * a value that does not fit. The write tests check the round trip and the exact text of a saved
 * library, built in memory without touching a file. The last test copies attributes from one
 * record to another by their bits. Records are often compared byte for byte, so a change to a
 * field that is not named still fails.
 */
#include "vaelo/preset_library.h"
#include "vaelo/preset_material.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace Vaelo {
namespace {

using nlohmann::json;

// Two kinds of default are checked: an empty description object reads six floats as 1, while a new
// preset's record equals the plain default one.
TEST(MaterialPreset, DescriptionKeysLeftOutReadAsFileDefaultsNotAsANewPreset) {
    const MaterialDescription read = readMaterialDescriptionJson(json::object());
    MaterialDescription expected;
    expected.specularColor[0] = expected.specularColor[1] = expected.specularColor[2] = 1.0f;
    expected.specularExponent = 1.0f;
    expected.solidAlphaMultiplier = 1.0f;
    expected.shadowAlphaMultiplier = 1.0f;
    EXPECT_EQ(std::memcmp(&read, &expected, sizeof(read)), 0);

    const PresetMaterial fresh;
    const MaterialDescription zero;
    EXPECT_EQ(std::memcmp(&fresh.description, &zero, sizeof(zero)), 0);
    EXPECT_EQ(fresh.lightScale, 1.0f);
    EXPECT_TRUE(fresh.interpolationEnabled);
    EXPECT_TRUE(fresh.enabled);
}

TEST(MaterialPreset, EntryWithoutDescriptionIsRejectedAfterItsEnabledFlagWasRead) {
    PresetMaterial preset;
    preset.enabled = false;
    // The flag is given as true and the preset starts as false, so the change shows how far the
    // read came before it returned false.
    EXPECT_FALSE(preset.readJson({{"enabled", true}, {"lightScale", 4.0}}));
    EXPECT_TRUE(preset.enabled);
    EXPECT_EQ(preset.lightScale, 1.0f) << "nothing after the description is read";

    EXPECT_TRUE(preset.readJson({{"description", json::object()}}));
    // The second entry has no "enabled" key, so the true left by the first read turns into false.
    EXPECT_FALSE(preset.enabled);
    EXPECT_EQ(preset.lightScale, 1.0f);
    EXPECT_TRUE(preset.interpolationEnabled);
}

TEST(MaterialPreset, ReadsEveryMemberAndTheWordsInEitherSign) {
    const json entry = json::parse(R"({
        "enabled": true,
        "description": {
            "rspLightDiffuseMix": 0.5, "ignoreNormalFactor": 1, "uvDetailScale": 2.5,
            "specularColor": [0.1, 0.2, 0.3, 9.0], "selfLight": [1, 2, 3],
            "diffuseColorMix": [0.25, 0.5, 0.75, 1.0], "depthDecalBias": true,
            "lightGroupMaskBits": -1, "enabledAttributes": 4294967295
        },
        "lightPresetName": "lamps", "lightPrimColorTint": 0.5, "lightPrimAlphaAttenuation": 0.25,
        "lightEnvColorTint": 0.125, "lightEnvAlphaAttenuation": 1, "lightScale": 3,
        "interpolationEnabled": false
    })");
    PresetMaterial preset;
    ASSERT_TRUE(preset.readJson(entry));
    const MaterialDescription& d = preset.description;
    EXPECT_EQ(d.rspLightDiffuseMix, 0.5f);
    EXPECT_EQ(d.ignoreNormalFactor, 1.0f);
    EXPECT_EQ(d.uvDetailScale, 2.5f);
    // The record holds three floats for this colour, so the 9.0 at the end of the array is
    // dropped.
    EXPECT_EQ(d.specularColor[2], 0.3f) << "a fourth element is ignored";
    EXPECT_EQ(d.selfLight[1], 2.0f);
    EXPECT_EQ(d.diffuseColorMix[3], 1.0f);
    EXPECT_EQ(d.depthDecalBias, 1.0f) << "a boolean reads as 0 or 1";
    // The entry does not name this key, so it shows the file default among values that were read.
    EXPECT_EQ(d.specularExponent, 1.0f);
    // Read from -1, whereas the next word comes from 4294967295; both end up with the same 32
    // bits.
    EXPECT_EQ(d.lightGroupMaskBits, 0xFFFFFFFFu);
    EXPECT_EQ(d.enabledAttributes, 0xFFFFFFFFu);
    EXPECT_EQ(preset.lightPresetName, "lamps");
    EXPECT_EQ(preset.lightPrimColorTint, 0.5f);
    EXPECT_EQ(preset.lightPrimAlphaAttenuation, 0.25f);
    EXPECT_EQ(preset.lightEnvColorTint, 0.125f);
    EXPECT_EQ(preset.lightEnvAlphaAttenuation, 1.0f);
    EXPECT_EQ(preset.lightScale, 3.0f);
    EXPECT_FALSE(preset.interpolationEnabled);

    // Written back, the words are unsigned and everything reads again unchanged.
    json written;
    ASSERT_TRUE(preset.writeJson(written));
    EXPECT_TRUE(written["description"]["lightGroupMaskBits"].is_number_unsigned());
    EXPECT_EQ(written["description"]["lightGroupMaskBits"].get<std::uint64_t>(), 4294967295u);
    EXPECT_FALSE(written["description"].contains("reserved"));
    // Fourteen floats, three vectors and two bit words. A new attribute that is saved changes this
    // count.
    EXPECT_EQ(written["description"].size(), 19u);
    PresetMaterial again;
    ASSERT_TRUE(again.readJson(written));
    // Covers the whole record, including the fields that the entry left at their defaults.
    EXPECT_EQ(std::memcmp(&again.description, &preset.description, sizeof(MaterialDescription)), 0);
    EXPECT_EQ(again.lightPresetName, preset.lightPresetName);
    EXPECT_EQ(again.lightScale, preset.lightScale);
    EXPECT_EQ(again.interpolationEnabled, preset.interpolationEnabled);
}

// The limits come from the target type: 1e39 is a valid double but above the largest float, about
// 3.4e38, and 1e30 does not fit 32 bits. The short vector fails because diffuseColorMix needs four
// elements, while surplus ones are tolerated.
TEST(MaterialPreset, ValuesThatDoNotFitFailTheRead) {
    struct Case {
        const char* name;
        const char* description;
    };
    const Case cases[] = {
        {"string for a number", R"({"roughnessFactor": "high"})"}, {"vector not an array", R"({"selfLight": 1})"},
        {"short vector", R"({"diffuseColorMix": [1, 2, 3]})"},     {"not finite as f32", R"({"uvDetailScale": 1e39})"},
        {"word out of range", R"({"enabledAttributes": 1e30})"},
    };
    for (const Case& c : cases) {
        PresetMaterial preset;
        EXPECT_THROW(preset.readJson({{"description", json::parse(c.description)}}), PresetFormatError) << c.name;
    }
    PresetMaterial preset;
    // A description that is present but not an object throws, unlike a missing one, which returns
    // false.
    EXPECT_THROW(preset.readJson({{"description", 5}}), PresetFormatError);
}

TEST(MaterialPreset, SavedFileHasSortedKeysAndEachFloatAsItsDouble) {
    PresetLibrary<PresetMaterial> library;
    PresetMaterial& material = library.presetMap["glass"];
    material.lightPrimColorTint = 0.3f;
    material.description.enabledAttributes = RoughnessFactorAttribute;
    const std::string text = preset_file::documentText(library.toJson());
    // 0.3 has no exact float, so the saved digits are those of the nearest float widened to
    // double. Reading them back and narrowing gives the same float.
    EXPECT_NE(text.find("\"lightPrimColorTint\": 0.30000001192092896"), std::string::npos) << text;
    EXPECT_NE(text.find("\"lightScale\": 1.0,"), std::string::npos) << text;
    // The roughness bit is 0x10, written in decimal.
    EXPECT_NE(text.find("\"enabledAttributes\": 16,"), std::string::npos) << text;
    const std::size_t description = text.find("\"description\"");
    const std::size_t enabled = text.find("\"enabled\": true");
    const std::size_t interpolation = text.find("\"interpolationEnabled\"");
    const std::size_t name = text.find("\"name\": \"glass\"");
    // The expected order is alphabetical by key: description, enabled, interpolationEnabled, name.
    EXPECT_LT(description, enabled);
    EXPECT_LT(enabled, interpolation);
    EXPECT_LT(interpolation, name);
}

TEST(MaterialPreset, AppliedAttributesAreThoseItsBitsName) {
    MaterialDescription source;
    // The source values are nonzero while the target's fields start at 0, so a field copied by
    // mistake shows up in the comparison.
    source.reserved = 7;
    source.rspLightDiffuseMix = 0.75f;
    source.depthDecalBias = 3.0f;
    source.shadowRayBias = 4.0f;
    source.roughnessFactor = 0.5f;
    source.selfLight[2] = 0.25f;
    source.lightGroupMaskBits = 6;
    struct Case {
        const char* name;
        std::uint32_t bits;
        float MaterialDescription::*changed;
    };
    const Case cases[] = {
        {"0x1000 belongs to no attribute", 0x1000, nullptr},
        {"0x40000 is the depth decal bias", DepthDecalBiasAttribute, &MaterialDescription::depthDecalBias},
        {"0x20000 is the RSP light mix", RSPLightDiffuseMixAttribute, &MaterialDescription::rspLightDiffuseMix},
        {"0x2000 is the shadow ray bias", ShadowRayBiasAttribute, &MaterialDescription::shadowRayBias},
        {"0x10 is the roughness", RoughnessFactorAttribute, &MaterialDescription::roughnessFactor},
    };
    for (const Case& c : cases) {
        MaterialDescription target;
        // A value that none of the cases use; it must survive, because applying a source leaves
        // the target's own bits alone.
        target.enabledAttributes = 0x99;
        source.enabledAttributes = c.bits;
        MaterialDescription expected = target;
        // A null member pointer marks the case in which nothing may change.
        if (c.changed != nullptr) {
            expected.*c.changed = source.*c.changed;
        }
        applyMaterialAttributes(target, source);
        EXPECT_EQ(std::memcmp(&target, &expected, sizeof(target)), 0) << c.name;
    }
    // Vectors go whole; the offset-4 word and the bits never.
    MaterialDescription target;
    // With all bits set, each attribute is applied, so what stays 0 in the target is excluded by
    // rule and not by a missing bit.
    source.enabledAttributes = 0xFFFFFFFF;
    applyMaterialAttributes(target, source);
    EXPECT_EQ(target.selfLight[2], 0.25f);
    EXPECT_EQ(target.lightGroupMaskBits, 6u);
    EXPECT_EQ(target.reserved, 0u);
    EXPECT_EQ(target.enabledAttributes, 0u);
}

} // namespace
} // namespace Vaelo
