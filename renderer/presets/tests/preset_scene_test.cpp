// Scene presets: missing keys against new-preset values, colours, and the written numbers.

#include "vaelo/preset_scene.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>

#include "preset_test_files.h"
#include "vaelo/preset_library.h"

namespace Vaelo {
namespace {

using testing::PresetTestFolder;
using testing::readFileText;
using testing::writeFileText;

// Two sets of defaults exist and must not be mixed up: what a missing key reads as, and what a
// newly constructed preset holds. The exposure, for example, reads 0 when missing but starts at
// 0.35.
TEST(ScenePreset, AnEntryWithOnlyANameReadsTheMissingKeyValuesNotTheNewPresetOnes) {
    PresetTestFolder folder;
    writeFileText(folder / "scene.json",
                  R"({"presets": [{"name": "bare"}, {"name": "wide", "ambientBaseColor": [0.1, 0.2, 0.3, 0.4]}]})");
    PresetLibrary<PresetScene> library;
    ASSERT_TRUE(library.load(folder / "scene.json"));
    const PresetScene& bare = library.presetMap.at("bare");
    EXPECT_FALSE(bare.enabled);
    EXPECT_TRUE(bare.estimateAmbientLight);
    EXPECT_EQ(bare.ambientLightIntensity, 0.03f);
    const float zero[4] = {};
    // Compares all four lanes by their bits, including the last one, which the file never
    // supplies.
    EXPECT_EQ(std::memcmp(bare.eyeLightDiffuseColor, zero, sizeof(zero)), 0);
    EXPECT_EQ(bare.giDiffuseStrength, 0.0f);
    EXPECT_EQ(bare.tonemapExposure, 0.0f);
    EXPECT_EQ(bare.lumaUpdateTime, 0.0f);

    // Default-constructed without any JSON, for contrast with "bare" above.
    const PresetScene created;
    EXPECT_TRUE(created.enabled);
    EXPECT_EQ(created.giDiffuseStrength, 1.5f);
    EXPECT_EQ(created.tonemapExposure, 0.35f);
    EXPECT_EQ(created.lumaUpdateTime, 1.1f);

    const PresetScene& wide = library.presetMap.at("wide");
    EXPECT_EQ(wide.ambientBaseColor[2], 0.3f);
    // The file gives 0.4 as a fourth element, but only three are read and the last lane stays
    // zero.
    EXPECT_EQ(wide.ambientBaseColor[3], 0.0f);
}

TEST(ScenePreset, WritesEveryKeyInByteOrderWithTheDoublesOfItsFloats) {
    PresetLibrary<PresetScene> library;
    library.presetMap["new"] = PresetScene();
    const std::string text = library.toJson().dump();
    // Floats are printed as the doubles they widen to, so 0.03f becomes 0.029999999329447746 while
    // 0.5 and 1.5 are exact. Colours are written with three elements, and "name" is sorted in
    // among the other keys.
    EXPECT_EQ(text,
              R"({"presets":[{"ambientBaseColor":[0.029999999329447746,0.029999999329447746,0.029999999329447746],)"
              R"("ambientLightIntensity":0.029999999329447746,)"
              R"("ambientNoGIColor":[0.029999999329447746,0.029999999329447746,0.029999999329447746],)"
              R"("enabled":true,"estimateAmbientLight":true,)"
              R"("eyeLightDiffuseColor":[0.00800000037997961,0.00800000037997961,0.00800000037997961],)"
              R"("eyeLightSpecularColor":[0.004000000189989805,0.004000000189989805,0.004000000189989805],)"
              R"("giBackgroundStrength":0.5,"giDiffuseStrength":1.5,"lumaUpdateTime":1.100000023841858,)"
              R"("luminanceRange":0.0,"minLuminance":0.30000001192092896,"name":"new","tonemapBlack":0.0,)"
              R"("tonemapExposure":0.3499999940395355,"tonemapWhite":1.0499999523162842}]})");
}

// Gives the round-trip test a list of the scalar fields to fill and compare. A float field added
// to PresetScene is not covered until it is listed here. The pointers refer into s and must not
// outlive it.
std::array<float*, 9> scalars(PresetScene& s) {
    return {&s.ambientLightIntensity, &s.giDiffuseStrength, &s.giBackgroundStrength,
            &s.tonemapExposure,       &s.tonemapWhite,      &s.tonemapBlack,
            &s.minLuminance,          &s.luminanceRange,    &s.lumaUpdateTime};
}

// Each pointer is the start of a four-lane array, as the comparison of four floats below requires.
std::array<float*, 4> colors(PresetScene& s) {
    return {s.ambientBaseColor, s.ambientNoGIColor, s.eyeLightDiffuseColor, s.eyeLightSpecularColor};
}

TEST(ScenePreset, RandomLibrariesSurviveSavingAndLoading) {
    std::mt19937 random(112);
    std::uniform_real_distribution<float> value(-50.0f, 50.0f);
    PresetTestFolder folder;
    PresetLibrary<PresetScene> library;
    for (int p = 0; p < 8; p++) {
        PresetScene& scene = library.presetMap["scene " + std::to_string(random())];
        scene.enabled = random() % 2 == 0;
        scene.estimateAmbientLight = random() % 2 == 0;
        for (float* field : scalars(scene)) {
            *field = value(random);
        }
        for (float* color : colors(scene)) {
            // The fourth lane is not saved and loads as zero, so a random value there could not
            // survive. It keeps its initial value, which must also be zero for the four-lane
            // comparison at the end to hold.
            for (int lane = 0; lane < 3; lane++) {
                color[lane] = value(random);
            }
        }
    }
    ASSERT_TRUE(library.save(folder / "scene.json"));
    PresetLibrary<PresetScene> loaded;
    ASSERT_TRUE(loaded.load(folder / "scene.json"));
    ASSERT_EQ(loaded.presetMap.size(), library.presetMap.size());
    for (const auto& [name, scene] : library.presetMap) {
        const PresetScene& other = loaded.presetMap.at(name);
        EXPECT_EQ(other.enabled, scene.enabled);
        EXPECT_EQ(other.estimateAmbientLight, scene.estimateAmbientLight);
        // Looked up again because the helpers take a non-const reference, which the loop's const
        // one cannot bind to.
        PresetScene& a = library.presetMap.at(name);
        PresetScene& b = loaded.presetMap.at(name);
        for (std::size_t i = 0; i < scalars(a).size(); i++) {
            // Exact equality is intended, with no tolerance: saving must not lose a single bit of
            // a float.
            EXPECT_EQ(*scalars(a)[i], *scalars(b)[i]) << name << " scalar " << i;
        }
        for (std::size_t i = 0; i < colors(a).size(); i++) {
            EXPECT_EQ(std::memcmp(colors(a)[i], colors(b)[i], 4 * sizeof(float)), 0) << name << " colour " << i;
        }
    }
    EXPECT_EQ(readFileText(folder / "scene.json").back(), '\n');
}

} // namespace
} // namespace Vaelo
