/*
 * Checks how console light records become one estimated light. The fixture packs a record into the
 * RSP's light memory, the accumulator reads it back by index and merges it into a list of
 * directions or an ambient sum, and estimate() turns the heaviest direction into a light
 * description. Records must be written before they are added, and added before the estimate. A
 * test that runs several cases shares one accumulator among them, so it resets it first in each.
 */
#include "vaelo/light_accumulator.h"

#include <cstring>

#include <gtest/gtest.h>

namespace {

using Vaelo::LightAccumulator;
using Vaelo::LightDesc;

struct TestRSP final : Vaelo::RSP {
    TestRSP() : RSP(nullptr) {}
};

// Tests fill this by position, so the order of the fields matters: colour, point flag, then a
// signed direction in which 127 stands for 1.0.
struct ConsoleLight {
    std::uint8_t r = 0, g = 0, b = 0;
    std::uint8_t pointFlag = 0;
    std::int8_t x = 0, y = 0, z = 0;
};

class LightAccumulatorTest : public testing::Test {
protected:
    // Writes the light as the RSP copies it from RDRAM: console bytes packed big-endian into
    // words that are stored in host order. Byte 7 and byte 11 are set so that a reader that
    // takes the wrong byte of a word sees a wrong value.
    void setLight(std::uint8_t index, const ConsoleLight& light) {
        // Each byte is widened before its shift: a std::uint8_t promotes to int, where 0xFF << 24
        // would not fit. Bytes 10, 20, 30, 0 give 0x0A141E00.
        const auto word = [](std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3) {
            return std::uint32_t{b0} << 24 | std::uint32_t{b1} << 16 | std::uint32_t{b2} << 8 | b3;
        };
        const std::uint32_t words[4] = {
            word(light.r, light.g, light.b, light.pointFlag),
            word(light.r, light.g, light.b, 0x5A),
            word(static_cast<std::uint8_t>(light.x), static_cast<std::uint8_t>(light.y),
                 static_cast<std::uint8_t>(light.z), 0x77),
            0xA5A5A5A5,
        };
        // The index is not checked here, so it must name one of the RSP's eight records.
        std::memcpy(rsp.lights[index], words, sizeof(words));
    }

    TestRSP rsp;
    LightAccumulator accumulator;
};

// Positions need a looser tolerance than the default: near 25000 neighbouring floats are about
// 0.002 apart, more than 1e-4.
void expectNear3(const float (&actual)[3], float x, float y, float z, float tolerance = 1e-4f) {
    EXPECT_NEAR(actual[0], x, tolerance);
    EXPECT_NEAR(actual[1], y, tolerance);
    EXPECT_NEAR(actual[2], z, tolerance);
}

// A light weighs the sum of its squared colour channels, each scaled to 0..1. Red and green weigh
// 1 each and share a direction, so that entry weighs 2; blue at 51/255 = 0.2 weighs 0.04. The
// estimate divides the weighted colour sum (1, 1, 0) by 2 and scales it by 1.5, giving 0.75;
// specular is half of that.
TEST_F(LightAccumulatorTest, LightsOfOneDirectionMergeWeightedByIntensity) {
    setLight(0, {255, 0, 0, 0, 0, 127, 0});
    setLight(1, {0, 255, 0, 0, 0, 127, 0});
    setLight(2, {0, 0, 51, 0, 127, 0, 0});
    for (std::uint8_t i = 0; i < 3; i++) {
        accumulator.addLight(rsp, i, false);
    }
    ASSERT_EQ(accumulator.directional.size(), 2u);
    EXPECT_FLOAT_EQ(accumulator.directional[0].weight, 2.0f);
    EXPECT_FLOAT_EQ(accumulator.directional[1].weight, 0.04f);
    EXPECT_EQ(accumulator.directional[0].direction, (Vaelo::float4{0.0f, 1.0f, 0.0f, 0.0f}));

    const LightDesc light = accumulator.estimate(1.5f, 25000.0f);
    expectNear3(light.diffuseColor, 0.75f, 0.75f, 0.0f);
    expectNear3(light.specularColor, 0.375f, 0.375f, 0.0f);
    expectNear3(light.direction, 0.0f, 1.0f, 0.0f);
    expectNear3(light.position, 0.0f, 25000.0f, 0.0f, 0.01f);
}

TEST_F(LightAccumulatorTest, HeaviestDirectionWinsAndTiesGoToTheFirst) {
    struct Case {
        ConsoleLight first;
        ConsoleLight second;
        float expectedX;
    };
    // White weighs 3 and the grey of 128 about 0.76. In the tie, only the sign of x tells which
    // entry was kept.
    const Case cases[] = {
        // Brighter first.
        {{255, 255, 255, 0, 127, 0, 0}, {128, 128, 128, 0, 0, 0, 127}, 1.0f},
        // Brighter second.
        {{128, 128, 128, 0, 127, 0, 0}, {255, 255, 255, 0, -127, 0, 0}, -1.0f},
        // Equal weights: the first added.
        {{40, 80, 120, 0, 127, 0, 0}, {40, 80, 120, 0, -127, 0, 0}, 1.0f},
    };
    for (const Case& c : cases) {
        accumulator.reset();
        setLight(0, c.first);
        setLight(1, c.second);
        accumulator.addLight(rsp, 0, false);
        accumulator.addLight(rsp, 1, false);
        EXPECT_FLOAT_EQ(accumulator.estimate(1.5f, 25000.0f).direction[0], c.expectedX);
    }
}

TEST_F(LightAccumulatorTest, WithoutWeightedLightsTheDefaultLightIsEstimated) {
    const auto expectDefault = [](const LightDesc& light) {
        // The position is the normalised direction times the distance: (0.5, 1, 0) has length
        // 1.118, so x is 0.5 / 1.118 * 25000. The direction itself is reported without
        // normalising.
        expectNear3(light.position, 11180.34f, 22360.68f, 0.0f, 0.01f);
        expectNear3(light.direction, 0.5f, 1.0f, 0.0f);
        expectNear3(light.diffuseColor, 1.2f, 1.05f, 0.9f);
        expectNear3(light.specularColor, 0.6f, 0.525f, 0.45f);
        // The float nearest to 1e11, which allows an exact comparison.
        EXPECT_EQ(light.attenuationRadius, 99999997952.0f);
        EXPECT_FLOAT_EQ(light.pointRadius, 250.0f);
        EXPECT_EQ(light.spotFalloffCosine, 1.0f);
        EXPECT_EQ(light.spotMaxCosine, 1.0f);
        EXPECT_EQ(light.shadowOffset, 0.0f);
        EXPECT_EQ(light.attenuationExponent, 1.0f);
        EXPECT_EQ(light.flickerIntensity, 0.0f);
        EXPECT_EQ(light.groupBits, 1u);
    };
    expectDefault(accumulator.estimate(1.5f, 25000.0f));

    // Black lights are entries of weight 0, which are never chosen.
    setLight(0, {0, 0, 0, 0, 127, 0, 0});
    setLight(1, {0, 0, 0, 0, 0, -127, 0});
    accumulator.addLight(rsp, 0, false);
    accumulator.addLight(rsp, 1, false);
    EXPECT_EQ(accumulator.directional.size(), 2u);
    expectDefault(accumulator.estimate(1.5f, 25000.0f));
}

// The colour gives this entry a weight above 0, so it is chosen although its direction has no
// length to normalise. Green shows the colour is kept: 102 / 255 * 2.0 = 0.8.
TEST_F(LightAccumulatorTest, ZeroDirectionFallsBackToTheDefaultDirectionKeepingItsColour) {
    setLight(0, {255, 102, 0, 0, 0, 0, 0});
    accumulator.addLight(rsp, 0, false);
    const LightDesc light = accumulator.estimate(2.0f, 1000.0f);
    expectNear3(light.position, 447.2136f, 894.4272f, 0.0f, 0.001f);
    expectNear3(light.direction, 0.5f, 1.0f, 0.0f);
    expectNear3(light.diffuseColor, 2.0f, 0.8f, 0.0f);
    EXPECT_FLOAT_EQ(light.pointRadius, 10.0f);
}

TEST_F(LightAccumulatorTest, PointLightsAreSkippedOnlyUnderPointLighting) {
    struct Case {
        std::uint8_t pointFlag;
        bool pointLighting;
        bool added;
    };
    // The flags 1 and 0x80 both mark a point light, so the byte has to be tested for nonzero, not
    // for one particular value.
    const Case cases[] = {{1, true, false}, {0x80, true, false}, {1, false, true}, {0, true, true}, {0, false, true}};
    for (const Case& c : cases) {
        accumulator.reset();
        setLight(3, {10, 20, 30, c.pointFlag, 1, 2, 3});
        accumulator.addLight(rsp, 3, c.pointLighting);
        EXPECT_EQ(accumulator.directional.size(), c.added ? 1u : 0u)
            << int(c.pointFlag) << " under point lighting " << c.pointLighting;
    }
    // The directional form never looks at the point-light byte.
    accumulator.reset();
    accumulator.addDirectionalLight(rsp, 3);
    EXPECT_EQ(accumulator.directional.size(), 1u);
}

TEST_F(LightAccumulatorTest, ConsoleBytesAreReadThroughTheWordOrder) {
    struct Case {
        std::int8_t byte;
        float expected;
    };
    // -128 maps to slightly below -1: the division by 127 is not clamped.
    const Case cases[] = {{-127, -1.0f}, {-128, -128.0f / 127.0f}, {127, 1.0f}, {1, 1.0f / 127.0f}, {0, 0.0f}};
    for (const Case& c : cases) {
        accumulator.reset();
        setLight(5, {10, 20, 30, 0, c.byte, 64, -64});
        accumulator.addLight(rsp, 5, true);
        // An ASSERT, because the next line would index an empty list if the light had not been
        // added.
        ASSERT_EQ(accumulator.directional.size(), 1u);
        const LightAccumulator::DirectionalLight& light = accumulator.directional[0];
        EXPECT_EQ(light.direction.x, c.expected) << int(c.byte);
        EXPECT_FLOAT_EQ(light.direction.y, 64.0f / 127.0f);
        EXPECT_FLOAT_EQ(light.direction.z, -64.0f / 127.0f);
        EXPECT_EQ(light.direction.w, 0.0f);
        // The stored sum is still multiplied by the weight; the division by it comes only in the
        // estimate.
        const float intensity = (100.0f + 400.0f + 900.0f) / (255.0f * 255.0f);
        EXPECT_FLOAT_EQ(light.weight, intensity);
        EXPECT_FLOAT_EQ(light.colourSum.x, 10.0f / 255.0f * intensity);
        EXPECT_FLOAT_EQ(light.colourSum.z, 30.0f / 255.0f * intensity);
    }
    EXPECT_NEAR(-128.0f / 127.0f, -1.008f, 0.001f);
}

// Ambient colours are added without weights: green is 51/255 twice, 0.4. Record 1 has its point
// flag set and still counts.
TEST_F(LightAccumulatorTest, AmbientLightsAreSummed) {
    setLight(1, {255, 51, 0, 1, 0, 0, 0});
    setLight(2, {0, 51, 102, 0, 0, 0, 0});
    accumulator.addAmbientLight(rsp, 1);
    accumulator.addAmbientLight(rsp, 2);
    EXPECT_EQ(accumulator.ambientCount, 2u);
    EXPECT_FLOAT_EQ(accumulator.ambientSum.x, 1.0f);
    EXPECT_FLOAT_EQ(accumulator.ambientSum.y, 0.4f);
    EXPECT_FLOAT_EQ(accumulator.ambientSum.z, 0.4f);
    EXPECT_EQ(accumulator.ambientSum.w, 0.0f);
    EXPECT_TRUE(accumulator.directional.empty());

    accumulator.reset();
    EXPECT_EQ(accumulator.ambientCount, 0u);
    EXPECT_EQ(accumulator.ambientSum, Vaelo::float4{});
}

TEST_F(LightAccumulatorTest, IndicesBeyondTheLightRecordsAddNothing) {
    // The count comes from the display list; the RSP keeps only eight records.
    for (std::uint8_t index : {8, 9, 255}) {
        accumulator.addLight(rsp, index, false);
        accumulator.addDirectionalLight(rsp, index);
        accumulator.addAmbientLight(rsp, index);
    }
    EXPECT_TRUE(accumulator.directional.empty());
    EXPECT_EQ(accumulator.ambientCount, 0u);
}

} // namespace
