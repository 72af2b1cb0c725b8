// Draw-call presets at the full sync, on the recording device: each call's key, the materials
// its matching presets lay over the call's defaults in name order, and the lights of their light
// presets placed around the call in the workload's light list.

#include <gtest/gtest.h>

#include <cstring>

#include "vaelo/draw_call_key.h"
#include "vaelo/state.h"
#include "vaelo/testing/mock_render_device.h"
#include "vaelo/testing/state_harness.h"

namespace Vaelo {
namespace {
// Names that other sources of this program also define.
namespace preset_application {

constexpr std::uint32_t ColorAddress = 0x100000;
// Geometry-mode words that tell the test's calls apart for the presets.
constexpr std::uint32_t Moved = 0x1;
constexpr std::uint32_t Tinted = 0x2;
constexpr std::uint32_t Layered = 0x4;
constexpr std::uint32_t Unassigned = 0x8;

TileRequest tileOf(std::uint64_t texture, bool framebufferCopy = false) {
    TileRequest tile;
    tile.texture = texture;
    tile.usesFramebufferCopy = framebufferCopy ? 1 : 0;
    return tile;
}

TEST(DrawCallKeyTest, TakesTheCallsWordsAndTheHashesOfItsTMEMTiles) {
    DrawData data;
    data.tileRequests = {tileOf(0x99), tileOf(0xA1), tileOf(0xB2, true), tileOf(0), tileOf(0xC3)};
    for (std::uint64_t i = 0; i < 6; i++) {
        data.tileRequests.push_back(tileOf(0xD0 + i));
    }
    DrawCall call;
    call.combineL = 1;
    call.combineH = 2;
    call.otherModeL = 3;
    call.otherModeH = 4;
    call.geometryMode = 5;
    call.rdpTileIndex = 1;
    call.rdpTileCount = 10;

    const DrawCallKey key = makeDrawCallKey(call, data);
    const std::uint64_t expected[8] = {0xA1, 0, 0, 0xC3, 0xD0, 0xD1, 0xD2, 0xD3};
    EXPECT_EQ(std::memcmp(key.tmemHashes, expected, sizeof(expected)), 0)
        << "a framebuffer copy and a tile without a hash leave 0; the ninth tile on is left out";
    EXPECT_EQ(key.combineL, 1u);
    EXPECT_EQ(key.combineH, 2u);
    EXPECT_EQ(key.otherModeL, 3u);
    EXPECT_EQ(key.otherModeH, 4u);
    EXPECT_EQ(key.geometryMode, 5u);

    call.rdpTileIndex = 9;
    call.rdpTileCount = 4;
    const DrawCallKey cut = makeDrawCallKey(call, data);
    EXPECT_EQ(cut.tmemHashes[1], 0xD5u);
    EXPECT_EQ(cut.tmemHashes[2], 0u) << "tiles past the workload's list are not read";
}

class PresetApplicationTest : public ::testing::Test {
protected:
    void SetUp() override { harness.emulatorConfig.framebufferRenderToRAM = false; }

    State& state() { return *harness.state; }

    // A closed call of a perspective projection in the frame's one pair.
    void addCall(DrawCall call) {
        Workload& workload = harness.workload();
        if (workload.pairCount == 0) {
            workload.addFramebufferPair(ColorAddress, 0, 2, 320, 0);
            workload.pairs[0].addProjection(0, Projection::Perspective);
        }
        call.triangleCount = 1;
        // Depth tested and written: the defaults leave the self light off.
        call.otherModeL = 0x30;
        workload.pairs[0].addDrawCall(call);
    }

    // A draw-call preset for the calls whose geometry mode is `mode`.
    void presetFor(const char* name, std::uint32_t mode, const char* material) {
        PresetDrawCall& preset = state().drawCallPresets.presets.presetMap[name];
        preset.key.geometryMode = mode;
        preset.mask.geometryMode = 0xFFFFFFFF;
        preset.mask.attribute = DrawCallMask::geometryModeAttribute;
        preset.materialPresetName = material;
    }

    // A light of a disabled light preset: the scene-light step leaves it out, while a material
    // naming the preset takes its enabled lights all the same.
    PresetLights::Light& lightOf(const char* preset, const char* name) {
        PresetLights& lights = state().lightPresets.presetMap[preset];
        lights.enabled = false;
        PresetLights::Light& light = lights.lights[name];
        light.enabled = true;
        return light;
    }

    const Workload& sync() {
        state().fullSync();
        harness.releaseQueues();
        return harness.committedWorkload();
    }

    testing::MockRenderDevice device;
    testing::StateHarness harness{&device};
};

TEST_F(PresetApplicationTest, MaterialsAndTheirLightsReachTheirCallsInNameOrder) {
    // Lights: one at (1, 0, 0) with radius 10; a red and white pair; one disabled.
    LightDescription& near = lightOf("near", "a").description;
    near.position[0] = 1.0f;
    near.attenuationRadius = 10.0f;
    near.pointRadius = 3.0f;
    LightDescription& white = lightOf("white", "a").description;
    white.diffuseColor[0] = white.diffuseColor[1] = white.diffuseColor[2] = 1.0f;
    white.specularColor[0] = 0.5f;
    white.attenuationRadius = 8.0f;
    lightOf("white", "off").enabled = false;

    PresetMaterial& placed = state().materialPresets.presetMap["placed"];
    placed.lightPresetName = "near";
    placed.lightScale = 2.0f;
    placed.interpolationEnabled = false;
    PresetMaterial& tinted = state().materialPresets.presetMap["tinted"];
    tinted.lightPresetName = "white";
    tinted.lightPrimColorTint = 0.5f;
    tinted.lightPrimAlphaAttenuation = 1.0f;
    PresetMaterial& rough = state().materialPresets.presetMap["rough"];
    rough.description.enabledAttributes = RoughnessFactorAttribute | DepthDecalBiasAttribute;
    rough.description.roughnessFactor = 0.25f;
    rough.description.depthDecalBias = 7.0f;
    rough.lightPresetName = "near";
    PresetMaterial& rougher = state().materialPresets.presetMap["rougher"];
    rougher.description.enabledAttributes = RoughnessFactorAttribute | RSPLightDiffuseMixAttribute;
    rougher.description.roughnessFactor = 0.75f;
    rougher.description.rspLightDiffuseMix = 0.5f;
    rougher.lightPresetName = "white";
    PresetMaterial& unassigned = state().materialPresets.presetMap["unassigned"];
    // Every attribute set to 0x3F3F3F3F (about 0.75 as a float).
    std::memset(reinterpret_cast<unsigned char*>(&unassigned.description), 0x3F,
                offsetof(MaterialDescription, enabledAttributes));
    unassigned.description.enabledAttributes = 0x1000;
    unassigned.lightPresetName = "no such lights";

    presetFor("moved", Moved, "placed");
    presetFor("tinted", Tinted, "tinted");
    // Name order, not insertion order: "b" applies after "a".
    presetFor("layer-b", Layered, "rougher");
    presetFor("layer-a", Layered, "rough");
    presetFor("unassigned", Unassigned, "unassigned");
    presetFor("missing material", Unassigned, "no such material");

    DrawData& data = harness.workload().drawData;
    float4x4 translated = float4x4::identity();
    translated(3, 0) = 100.0f;
    data.worldTransforms.push_back(translated);
    DrawCall moved;
    moved.geometryMode = Moved;
    moved.maxModelMatrix = 1;
    addCall(moved);
    DrawCall tint;
    tint.geometryMode = Tinted;
    tint.primColor[0] = 0.0f;
    tint.primColor[1] = tint.primColor[2] = 1.0f;
    tint.primColor[3] = 0.5f;
    addCall(tint);
    DrawCall layered;
    layered.geometryMode = Layered;
    addCall(layered);
    DrawCall plain;
    plain.geometryMode = Unassigned;
    addCall(plain);

    const Workload& committed = sync();
    const DrawData& out = committed.drawData;
    ASSERT_EQ(out.materials.size(), 4u);
    const std::vector<LightDescription>& lights = committed.sceneLights;
    ASSERT_EQ(lights.size(), 4u) << "moved: 1; tinted: 1; layered: 1 + 1; the disabled light stays out";

    // Scaled about the call and moved with its world transform; the point radius stays.
    EXPECT_EQ(lights[0].position[0], 102.0f);
    EXPECT_EQ(lights[0].attenuationRadius, 20.0f);
    EXPECT_EQ(lights[0].pointRadius, 3.0f);
    const DrawCall& movedCall = committed.pairs[0].projections[0].drawCalls[0];
    EXPECT_EQ(movedCall.interpolationEnabled, 0) << "the material's interpolation flag, whatever its bits";

    // Tint 0.5 with primitive red 0 halves red; attenuation 1 with alpha 0.5 halves the radius.
    EXPECT_EQ(lights[1].diffuseColor[0], 0.5f);
    EXPECT_EQ(lights[1].diffuseColor[1], 1.0f);
    EXPECT_EQ(lights[1].specularColor[0], 0.25f);
    EXPECT_EQ(lights[1].attenuationRadius, 4.0f);

    // The later name's roughness wins; each material adds its own lights.
    const MaterialDescription& layeredMaterial = out.materials[2];
    EXPECT_EQ(layeredMaterial.roughnessFactor, 0.75f);
    EXPECT_EQ(layeredMaterial.depthDecalBias, 7.0f);
    EXPECT_EQ(layeredMaterial.rspLightDiffuseMix, 0.5f);
    EXPECT_EQ(layeredMaterial.enabledAttributes, 0u) << "the bits are never copied";
    EXPECT_EQ(lights[2].position[0], 1.0f) << "scale 1 about a call without a translation";
    EXPECT_EQ(lights[3].diffuseColor[0], 1.0f);

    // 0x1000 belongs to no attribute; an unknown light preset adds nothing; a preset whose
    // material is missing contributes nothing: the call keeps its defaults.
    const MaterialDescription& plainMaterial = out.materials[3];
    EXPECT_EQ(plainMaterial.roughnessFactor, 0.0f);
    EXPECT_EQ(plainMaterial.specularExponent, 5.0f);
    EXPECT_EQ(plainMaterial.lightGroupMaskBits, 0xFFFFFFFFu);
    EXPECT_EQ(plainMaterial.reserved, 0u);
    const DrawCall& plainCall = committed.pairs[0].projections[0].drawCalls[3];
    EXPECT_EQ(plainCall.interpolationEnabled, 1);
    EXPECT_EQ(std::memcmp(&plainCall.material, &plainMaterial, sizeof(MaterialDescription)), 0)
        << "the workload's array holds each call's record";
}

TEST_F(PresetApplicationTest, WithoutPresetsEveryCallKeepsItsDefaultsAndNothingIsCached) {
    state().materialPresets.presetMap["unused"].description.enabledAttributes = 0xFFFFFFFF;
    for (std::uint32_t frame = 0; frame < 3; frame++) {
        for (std::uint32_t i = 0; i < 5; i++) {
            DrawCall call;
            call.combineL = frame * 10 + i;
            addCall(call);
        }
        const Workload& committed = sync();
        ASSERT_EQ(committed.drawData.materials.size(), 5u);
        EXPECT_EQ(committed.drawData.materials[4].uvDetailScale, 1.0f);
        EXPECT_TRUE(committed.sceneLights.empty());
    }
    EXPECT_TRUE(state().drawCallPresets.matches.empty());
    EXPECT_EQ(state().drawCallPresets.presetScans, 0u);

    // With a preset the cache holds one entry per distinct key, matched once; each workload
    // holds the lights of its own frame only, also when its ring slot is used again.
    state().drawCallPresets.presets.presetMap["all"].materialPresetName = "unused";
    state().materialPresets.presetMap["unused"].lightPresetName = "lamp";
    lightOf("lamp", "one");
    // As the editor does after any change of the presets.
    state().drawCallPresets.clearMatchCache();
    for (std::uint32_t frame = 0; frame < 6; frame++) {
        for (std::uint32_t i = 0; i < 5; i++) {
            DrawCall call;
            call.combineL = i;
            addCall(call);
        }
        EXPECT_EQ(sync().sceneLights.size(), 5u) << "frame " << frame;
    }
    EXPECT_EQ(state().drawCallPresets.matches.size(), 5u);
    EXPECT_EQ(state().drawCallPresets.presetScans, 5u);
}

} // namespace preset_application
} // namespace
} // namespace Vaelo
