// Light presets: the light description's JSON form, the preset's lights, and the scene-light
// collection of a full sync.

#include "vaelo/preset_lights.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "preset_test_files.h"

namespace Vaelo {
namespace {

using testing::PresetTestFolder;

// Fills a default-constructed description from JSON text. Malformed text throws out of parse and
// fails the calling test instead of returning defaults.
LightDescription readDescription(const char* text) {
    LightDescription description;
    lightDescriptionFromJson(nlohmann::json::parse(text), description);
    return description;
}

// Compares bits, not values, so 0.0 and -0.0 count as different. This works only while the struct
// has no padding, whose bytes would be unspecified; its members are 19 floats followed by one
// 32-bit integer.
bool sameBytes(const LightDescription& a, const LightDescription& b) {
    return std::memcmp(&a, &b, sizeof(LightDescription)) == 0;
}

TEST(LightDescriptionJson, ReadsDefaultsNumbersOfEveryKindAndTheFirstThreeLanes) {
    // The values expected when a key is missing, in member order. The direction is not of unit
    // length, and "groupBits" is 1, not all bits.
    const LightDescription defaults = {{0, 0, 0}, {0, -10, 0}, {1, 1, 1}, 500, 5, 1, 1, {0.5f, 0.5f, 0.5f}, 5, 1, 0, 1};
    EXPECT_TRUE(sameBytes(readDescription("{}"), defaults));

    // The fourth element, 9, is beyond the three lanes and is ignored, while an array shorter than
    // three is an error in the library test.
    EXPECT_EQ(readDescription(R"({"diffuseColor": [0.2, 0.4, 0.6, 9]})").diffuseColor[2], 0.6f);
    EXPECT_EQ(readDescription(R"({"diffuseColor": [0.2, 0.4, 0.6, 9]})").diffuseColor[0], 0.2f);
    struct GroupBits {
        const char* text;
        std::uint32_t bits;
    };
    // Fractions are cut towards zero and the integer then wraps to 32 bits: 3.9 gives 3, -2.5
    // gives -2 and so 0xFFFFFFFE, and 4294967298, which is 2^32 + 2, gives 2.
    for (const GroupBits& c :
         {GroupBits{R"({"groupBits": 3.9})", 3}, GroupBits{R"({"groupBits": true})", 1},
          GroupBits{R"({"groupBits": -1})", 0xFFFFFFFFu}, GroupBits{R"({"groupBits": 4294967298})", 2},
          GroupBits{R"({"groupBits": -2.5})", 0xFFFFFFFEu}}) {
        EXPECT_EQ(readDescription(c.text).groupBits, c.bits) << c.text;
    }
    EXPECT_EQ(readDescription(R"({"pointRadius": false})").pointRadius, 0.0f);
    EXPECT_EQ(readDescription(R"({"position": [true, 2, -3]})").position[0], 1.0f);
    // This is 2^64 - 1, the largest unsigned 64-bit integer. Converting it through a signed type
    // would give -1 instead of a large positive float.
    EXPECT_EQ(readDescription(R"({"shadowOffset": 18446744073709551615})").shadowOffset, 18446744073709551615.0f);
}

TEST(LightPreset, ReadsItsLightsByNameAndSkipsPresetsWithoutLights) {
    PresetLights preset;
    // The unnamed light has a string as its description, which would be an error, so the read can
    // succeed only if the name is checked before the description is touched.
    ASSERT_TRUE(preset.readJson(nlohmann::json::parse(R"({
        "enabled": true,
        "lights": [
            {"name": "a", "description": {"pointRadius": 1}, "enabled": true},
            {"name": "", "description": "not read"},
            {"name": "bare"},
            {"name": "a", "description": {"pointRadius": 2}}
        ]})")));
    EXPECT_TRUE(preset.enabled);
    ASSERT_EQ(preset.lights.size(), 2u);
    // The later "a" wins, "enabled" absent reading false.
    EXPECT_EQ(preset.lights.at("a").description.pointRadius, 2.0f);
    EXPECT_FALSE(preset.lights.at("a").enabled);
    EXPECT_TRUE(sameBytes(preset.lights.at("bare").description, readDescription("{}")));

    PresetLights withoutLights;
    // The return value tells whether the "lights" key was there, not whether the data was valid.
    // The flag is read even so, and a null "lights" counts as present but empty.
    EXPECT_FALSE(withoutLights.readJson(nlohmann::json::parse(R"({"enabled": true})")));
    EXPECT_TRUE(withoutLights.enabled);
    EXPECT_TRUE(withoutLights.readJson(nlohmann::json::parse(R"({"lights": null})")));
    // The flag was not given in the second text, so it falls back to false instead of keeping the
    // true from the read before.
    EXPECT_FALSE(withoutLights.enabled);
}

TEST(LightPreset, WritesLightsInByteOrderAndAnEmptyPresetKeepsItsLightsArray) {
    PresetLights preset;
    for (const char* name : {"lamp2", "lamp", "Lamp", "lamp10"}) {
        preset.lights[name].enabled = true;
    }
    nlohmann::json json;
    ASSERT_TRUE(preset.writeJson(json));
    std::vector<std::string> written;
    for (const nlohmann::json& light : json["lights"]) {
        written.push_back(light["name"]);
    }
    // Upper case sorts before lower case, a prefix before its extensions, and digits by character,
    // not by number: "lamp10" comes before "lamp2" because '1' is less than '2'.
    EXPECT_EQ(written, (std::vector<std::string>{"Lamp", "lamp", "lamp10", "lamp2"}));

    PresetLibrary<PresetLights> library;
    // readJson returns false when the key is missing, so an empty preset has to be written with
    // its array in order to come back from the file.
    library.presetMap["empty"] = PresetLights();
    PresetTestFolder folder;
    ASSERT_TRUE(library.save(folder / "lights.json"));
    PresetLibrary<PresetLights> loaded;
    ASSERT_TRUE(loaded.load(folder / "lights.json"));
    ASSERT_EQ(loaded.presetMap.count("empty"), 1u);
    EXPECT_TRUE(loaded.presetMap.at("empty").lights.empty());
}

TEST(LightPreset, RandomLibrariesSurviveSavingAndLoading) {
    // A fixed seed repeats the same sequence in each run, so a failure can be reproduced.
    std::mt19937 random(96);
    std::uniform_real_distribution<float> value(-1000.0f, 1000.0f);
    auto fill = [&](float* lanes, std::size_t count) {
        for (std::size_t i = 0; i < count; i++) {
            lanes[i] = value(random);
        }
    };
    PresetTestFolder folder;
    for (int round = 0; round < 4; round++) {
        PresetLibrary<PresetLights> library;
        for (int p = 0; p < 5; p++) {
            // Only 100 names are possible, so two rounds of this loop may pick the same preset and
            // add their lights to it. The checks therefore compare map sizes and do not assume
            // five presets.
            PresetLights& preset = library.presetMap["preset " + std::to_string(random() % 100)];
            preset.enabled = random() % 2 == 0;
            for (int l = 0; l < 4; l++) {
                PresetLights::Light& light = preset.lights[std::to_string(random())];
                light.enabled = random() % 2 == 0;
                // Treats the 19 floats in front of "groupBits" as one flat array. The count has to
                // follow the struct if float members are added or removed.
                fill(reinterpret_cast<float*>(&light.description), 19);
                light.description.groupBits = static_cast<std::uint32_t>(random());
            }
        }
        ASSERT_TRUE(library.save(folder / "lights.json"));
        PresetLibrary<PresetLights> loaded;
        ASSERT_TRUE(loaded.load(folder / "lights.json"));
        ASSERT_EQ(loaded.presetMap.size(), library.presetMap.size());
        for (const auto& [name, preset] : library.presetMap) {
            const PresetLights& other = loaded.presetMap.at(name);
            EXPECT_EQ(other.enabled, preset.enabled);
            ASSERT_EQ(other.lights.size(), preset.lights.size());
            for (const auto& [lightName, light] : preset.lights) {
                EXPECT_EQ(other.lights.at(lightName).enabled, light.enabled);
                // Bitwise equality is possible because a float widens to double without loss and
                // the written digits restore that same double.
                EXPECT_TRUE(sameBytes(other.lights.at(lightName).description, light.description)) << lightName;
            }
        }
    }
}

TEST(SceneLights, OnlyTheEnabledLightsOfEnabledPresetsInNameOrder) {
    PresetLibrary<PresetLights> library;
    auto addLight = [](PresetLights& preset, const std::string& name, bool enabled, float x) {
        PresetLights::Light& light = preset.lights[name];
        light.enabled = enabled;
        light.description.position[0] = x;
    };
    PresetLights& on = library.presetMap["on"];
    // Added "b" before "a" on purpose: the output order must come from the names, not from
    // insertion.
    addLight(on, "b", true, 2);
    addLight(on, "a", true, 1);
    addLight(on, "c", false, 3);
    PresetLights& off = library.presetMap["off"];
    off.enabled = false;
    addLight(off, "a", true, 9);
    PresetLights& second = library.presetMap["second"];
    addLight(second, "z", true, 4);

    // Starts with one element to show that collecting appends and does not clear. The results
    // therefore begin at index 1: "a" and "b" of "on", then "z" of "second". Light "a" of "off" is
    // enabled itself but is dropped with its preset.
    std::vector<LightDescription> lights(1);
    collectSceneLights(library, lights);
    ASSERT_EQ(lights.size(), 4u);
    EXPECT_EQ(lights[1].position[0], 1.0f);
    EXPECT_EQ(lights[2].position[0], 2.0f);
    EXPECT_EQ(lights[3].position[0], 4.0f);
}

} // namespace
} // namespace Vaelo
