// What the shader build step embeds beside each blob, held against the host: every record's
// member offsets and stride against the compiled shaders' layout, and every shader's bindings
// against the descriptor-set classes of the layout it is created with. Shaders added later join
// the tables, so a shader or record that drifts from the other side fails here.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "shaders/TestRasterInterfacePS.h"
#include "shaders/TestRecordLayoutsCS.h"
#include "vaelo/descriptor_sets.h"
#include "vaelo/shader_library.h"
#include "vaelo/shader_records.h"

namespace {

using namespace Vaelo;

// Keeps a hand-written table of host struct offsets and sizes and compares it with the reflection
// data generated for two compiled shaders. hostRecords() builds the table. The first test walks it
// by position, so an index is also a binding number, while the second looks records up by name
// through recordNamed(). Descriptor bindings take a separate path: expectBindingsInLayout() looks
// each one up in the descriptor set's own range list, with kindOf() translating the types. The
// last test feeds that helper wrong bindings on purpose, to prove that it reports them.
struct HostRecord {
    // Holds only the pointer, so it must outlive the record; the table passes string literals,
    // which do. It serves both as the trace label on failures and as the key for recordNamed().
    const char* name;
    // One entry for each entry the shader reflection reports, in the same order, because the two
    // lists are compared whole. An array listed by element counts once per element:
    // FramebufferParams has resolution[0], resolution[1], resolutionScale[0], resolutionScale[1]
    // and horizontalMisalignment, so five offsets come from three host members.
    std::vector<std::uint32_t> offsets;
    // The full sizeof, trailing padding included, which is the distance between neighbouring
    // elements in a host array. Offsets alone can't show a difference in padding after the last
    // member; comparing this with the shader's stride can.
    std::uint32_t size;
};

// Accepts an array element as well as a plain member, as in resolution[1], which gives the offset
// of that element rather than of the array. offsetof is only guaranteed for standard-layout types,
// so a record with virtual functions or mixed access levels would not fit this table.
#define VAELO_OFFSET(Record, member) static_cast<std::uint32_t>(offsetof(Record, member))

// Record appears in no parameter, so it can't be deduced and has to be written at the call. It
// must be the same struct that the offsets were taken from: the size comes from Record, the
// offsets from the macro's arguments, and nothing here ties the two together.
template <typename Record> HostRecord hostRecord(const char* name, std::vector<std::uint32_t> offsets) {
    // Aggregate initialisation fills the fields by position, so this order has to follow the
    // declaration of HostRecord.
    return {name, std::move(offsets), static_cast<std::uint32_t>(sizeof(Record))};
}

// The host records in the order record_layouts.hlsl binds them, from binding 0.
std::vector<HostRecord> hostRecords() {
    // Position matters here: the entry at index i is checked against block i and binding i, so
    // RenderIndices at index 3 must be binding 3. Inserting or moving an entry shifts all that
    // follow, and the shader's bindings have to move with them. A member added to a host struct
    // must also be added to its list, in the shader's member order, since the offsets compared are
    // only those named here.
    return {
        hostRecord<FrameParams>("FrameParams",
                                {VAELO_OFFSET(FrameParams, frameCount), VAELO_OFFSET(FrameParams, viewUbershaders),
                                 VAELO_OFFSET(FrameParams, ditherNoiseStrength)}),
        hostRecord<FramebufferParams>("FramebufferParams", {VAELO_OFFSET(FramebufferParams, resolution[0]),
                                                            VAELO_OFFSET(FramebufferParams, resolution[1]),
                                                            VAELO_OFFSET(FramebufferParams, resolutionScale[0]),
                                                            VAELO_OFFSET(FramebufferParams, resolutionScale[1]),
                                                            VAELO_OFFSET(FramebufferParams, horizontalMisalignment)}),
        hostRecord<RaytracingParams>("RaytracingParams", {VAELO_OFFSET(RaytracingParams, view),
                                                          VAELO_OFFSET(RaytracingParams, viewI),
                                                          VAELO_OFFSET(RaytracingParams, projection),
                                                          VAELO_OFFSET(RaytracingParams, projectionI),
                                                          VAELO_OFFSET(RaytracingParams, viewProj),
                                                          VAELO_OFFSET(RaytracingParams, prevViewProj),
                                                          VAELO_OFFSET(RaytracingParams, cameraU),
                                                          VAELO_OFFSET(RaytracingParams, cameraV),
                                                          VAELO_OFFSET(RaytracingParams, cameraW),
                                                          VAELO_OFFSET(RaytracingParams, viewport),
                                                          VAELO_OFFSET(RaytracingParams, resolution),
                                                          VAELO_OFFSET(RaytracingParams, ambientBaseColor),
                                                          VAELO_OFFSET(RaytracingParams, ambientNoGIColor),
                                                          VAELO_OFFSET(RaytracingParams, eyeLightDiffuseColor),
                                                          VAELO_OFFSET(RaytracingParams, eyeLightSpecularColor),
                                                          VAELO_OFFSET(RaytracingParams, pixelJitter[0]),
                                                          VAELO_OFFSET(RaytracingParams, pixelJitter[1]),
                                                          VAELO_OFFSET(RaytracingParams, fovRadians),
                                                          VAELO_OFFSET(RaytracingParams, nearDist),
                                                          VAELO_OFFSET(RaytracingParams, farDist),
                                                          VAELO_OFFSET(RaytracingParams, giDiffuseStrength),
                                                          VAELO_OFFSET(RaytracingParams, giBackgroundStrength),
                                                          VAELO_OFFSET(RaytracingParams, motionBlurStrength),
                                                          VAELO_OFFSET(RaytracingParams, tonemapExposure),
                                                          VAELO_OFFSET(RaytracingParams, tonemapWhite),
                                                          VAELO_OFFSET(RaytracingParams, tonemapBlack),
                                                          VAELO_OFFSET(RaytracingParams, diSamples),
                                                          VAELO_OFFSET(RaytracingParams, giSamples),
                                                          VAELO_OFFSET(RaytracingParams, diReproject),
                                                          VAELO_OFFSET(RaytracingParams, giReproject),
                                                          VAELO_OFFSET(RaytracingParams, binaryLockMask),
                                                          VAELO_OFFSET(RaytracingParams, maxLights),
                                                          VAELO_OFFSET(RaytracingParams, motionBlurSamples),
                                                          VAELO_OFFSET(RaytracingParams, lightsCount),
                                                          VAELO_OFFSET(RaytracingParams, interleavedRastersCount),
                                                          VAELO_OFFSET(RaytracingParams, visualizationMode)}),
        hostRecord<RenderIndices>(
            "RenderIndices", {VAELO_OFFSET(RenderIndices, instanceIndex), VAELO_OFFSET(RenderIndices, faceIndicesStart),
                              VAELO_OFFSET(RenderIndices, rdpTileIndex), VAELO_OFFSET(RenderIndices, rdpTileCount),
                              VAELO_OFFSET(RenderIndices, highlightColor)}),
        hostRecord<RDPParams>("RDPParams", {VAELO_OFFSET(RDPParams, primColor), VAELO_OFFSET(RDPParams, primLOD),
                                            VAELO_OFFSET(RDPParams, primDepth), VAELO_OFFSET(RDPParams, envColor),
                                            VAELO_OFFSET(RDPParams, fogColor), VAELO_OFFSET(RDPParams, blendColor),
                                            VAELO_OFFSET(RDPParams, keyCenter), VAELO_OFFSET(RDPParams, keyScale),
                                            VAELO_OFFSET(RDPParams, convertK)}),
        hostRecord<RDPTile>("RDPTile",
                            {VAELO_OFFSET(RDPTile, fmt), VAELO_OFFSET(RDPTile, siz), VAELO_OFFSET(RDPTile, stride),
                             VAELO_OFFSET(RDPTile, address), VAELO_OFFSET(RDPTile, palette),
                             VAELO_OFFSET(RDPTile, masks), VAELO_OFFSET(RDPTile, maskt), VAELO_OFFSET(RDPTile, shifts),
                             VAELO_OFFSET(RDPTile, shiftt), VAELO_OFFSET(RDPTile, uls), VAELO_OFFSET(RDPTile, ult),
                             VAELO_OFFSET(RDPTile, lrs), VAELO_OFFSET(RDPTile, lrt), VAELO_OFFSET(RDPTile, cms),
                             VAELO_OFFSET(RDPTile, cmt), VAELO_OFFSET(RDPTile, nativeSampler)}),
        hostRecord<GPUTile>("GPUTile", {VAELO_OFFSET(GPUTile, ulScale), VAELO_OFFSET(GPUTile, tcScale),
                                        VAELO_OFFSET(GPUTile, texelShift), VAELO_OFFSET(GPUTile, texelMask),
                                        VAELO_OFFSET(GPUTile, textureIndex), VAELO_OFFSET(GPUTile, textureDimensions),
                                        VAELO_OFFSET(GPUTile, flags)}),
        hostRecord<RenderParams>("RenderParams", {VAELO_OFFSET(RenderParams, ccL), VAELO_OFFSET(RenderParams, ccH),
                                                  VAELO_OFFSET(RenderParams, omL), VAELO_OFFSET(RenderParams, omH),
                                                  VAELO_OFFSET(RenderParams, flags)}),
        hostRecord<RSPViewport>("RSPViewport",
                                {VAELO_OFFSET(RSPViewport, scale), VAELO_OFFSET(RSPViewport, translate)}),
        hostRecord<RSPFog>("RSPFog", {VAELO_OFFSET(RSPFog, mul), VAELO_OFFSET(RSPFog, offset)}),
        hostRecord<RSPLight>("RSPLight",
                             {VAELO_OFFSET(RSPLight, posDir), VAELO_OFFSET(RSPLight, col), VAELO_OFFSET(RSPLight, colc),
                              VAELO_OFFSET(RSPLight, kc), VAELO_OFFSET(RSPLight, kl), VAELO_OFFSET(RSPLight, kq)}),
        hostRecord<RSPLookAt>("RSPLookAt", {VAELO_OFFSET(RSPLookAt, x), VAELO_OFFSET(RSPLookAt, y)}),
        hostRecord<RSPProcessCB>(
            "RSPProcessCB", {VAELO_OFFSET(RSPProcessCB, vertexStart), VAELO_OFFSET(RSPProcessCB, vertexCount),
                             VAELO_OFFSET(RSPProcessCB, prevFrameWeight), VAELO_OFFSET(RSPProcessCB, curFrameWeight)}),
        hostRecord<RSPModifyCB>("RSPModifyCB", {VAELO_OFFSET(RSPModifyCB, modifyCount)}),
        hostRecord<RSPSmoothNormalCB>("RSPSmoothNormalCB", {VAELO_OFFSET(RSPSmoothNormalCB, indexStart),
                                                            VAELO_OFFSET(RSPSmoothNormalCB, indexCount)}),
        hostRecord<RSPVertexTestZCB>(
            "RSPVertexTestZCB",
            {VAELO_OFFSET(RSPVertexTestZCB, resolutionScale[0]), VAELO_OFFSET(RSPVertexTestZCB, resolutionScale[1]),
             VAELO_OFFSET(RSPVertexTestZCB, vertexIndex), VAELO_OFFSET(RSPVertexTestZCB, srcIndexStart),
             VAELO_OFFSET(RSPVertexTestZCB, dstIndexStart), VAELO_OFFSET(RSPVertexTestZCB, indexCount)}),
        hostRecord<FbCommonCB>("FbCommonCB",
                               {VAELO_OFFSET(FbCommonCB, offset[0]), VAELO_OFFSET(FbCommonCB, offset[1]),
                                VAELO_OFFSET(FbCommonCB, resolution[0]), VAELO_OFFSET(FbCommonCB, resolution[1]),
                                VAELO_OFFSET(FbCommonCB, fmt), VAELO_OFFSET(FbCommonCB, siz),
                                VAELO_OFFSET(FbCommonCB, ditherPattern), VAELO_OFFSET(FbCommonCB, ditherRandomSeed),
                                VAELO_OFFSET(FbCommonCB, usesHDR)}),
        hostRecord<FbReinterpretCB>(
            "FbReinterpretCB",
            {VAELO_OFFSET(FbReinterpretCB, resolution[0]), VAELO_OFFSET(FbReinterpretCB, resolution[1]),
             VAELO_OFFSET(FbReinterpretCB, sampleScale), VAELO_OFFSET(FbReinterpretCB, srcSiz),
             VAELO_OFFSET(FbReinterpretCB, srcFmt), VAELO_OFFSET(FbReinterpretCB, dstSiz),
             VAELO_OFFSET(FbReinterpretCB, dstFmt), VAELO_OFFSET(FbReinterpretCB, tlutFormat),
             VAELO_OFFSET(FbReinterpretCB, ditherPattern), VAELO_OFFSET(FbReinterpretCB, ditherRandomSeed),
             VAELO_OFFSET(FbReinterpretCB, ditherOffset[0]), VAELO_OFFSET(FbReinterpretCB, ditherOffset[1]),
             VAELO_OFFSET(FbReinterpretCB, usesHDR)}),
        hostRecord<FbChangesDrawCommonCB>(
            "FbChangesDrawCommonCB",
            {VAELO_OFFSET(FbChangesDrawCommonCB, Resolution[0]), VAELO_OFFSET(FbChangesDrawCommonCB, Resolution[1])}),
        hostRecord<RenderTargetCopyCB>("RenderTargetCopyCB", {VAELO_OFFSET(RenderTargetCopyCB, usesHDR)}),
        hostRecord<BicubicCB>(
            "BicubicCB", {VAELO_OFFSET(BicubicCB, InputResolution[0]), VAELO_OFFSET(BicubicCB, InputResolution[1]),
                          VAELO_OFFSET(BicubicCB, OutputResolution[0]), VAELO_OFFSET(BicubicCB, OutputResolution[1])}),
        hostRecord<TextureCB>("TextureCB",
                              {VAELO_OFFSET(TextureCB, TextureSize[0]), VAELO_OFFSET(TextureCB, TextureSize[1]),
                               VAELO_OFFSET(TextureCB, TexelSize[0]), VAELO_OFFSET(TextureCB, TexelSize[1])}),
        hostRecord<LuminanceHistogramCB>("LuminanceHistogramCB",
                                         {VAELO_OFFSET(LuminanceHistogramCB, inputWidth),
                                          VAELO_OFFSET(LuminanceHistogramCB, inputHeight),
                                          VAELO_OFFSET(LuminanceHistogramCB, minLuminance),
                                          VAELO_OFFSET(LuminanceHistogramCB, oneOverLuminanceRange)}),
        hostRecord<HistogramAverageCB>("HistogramAverageCB", {VAELO_OFFSET(HistogramAverageCB, pixelCount),
                                                              VAELO_OFFSET(HistogramAverageCB, minLuminance),
                                                              VAELO_OFFSET(HistogramAverageCB, luminanceRange),
                                                              VAELO_OFFSET(HistogramAverageCB, timeDelta),
                                                              VAELO_OFFSET(HistogramAverageCB, tau)}),
        hostRecord<HistogramSetCB>("HistogramSetCB", {VAELO_OFFSET(HistogramSetCB, luminanceValue)}),
        hostRecord<TextureDecodeCB>("TextureDecodeCB",
                                    {VAELO_OFFSET(TextureDecodeCB, Resolution[0]),
                                     VAELO_OFFSET(TextureDecodeCB, Resolution[1]), VAELO_OFFSET(TextureDecodeCB, fmt),
                                     VAELO_OFFSET(TextureDecodeCB, siz), VAELO_OFFSET(TextureDecodeCB, address),
                                     VAELO_OFFSET(TextureDecodeCB, stride), VAELO_OFFSET(TextureDecodeCB, tlut),
                                     VAELO_OFFSET(TextureDecodeCB, palette)}),
        hostRecord<TextureCopyCB>("TextureCopyCB",
                                  {VAELO_OFFSET(TextureCopyCB, uvScroll[0]), VAELO_OFFSET(TextureCopyCB, uvScroll[1]),
                                   VAELO_OFFSET(TextureCopyCB, uvScale[0]), VAELO_OFFSET(TextureCopyCB, uvScale[1])}),
        hostRecord<VideoInterfaceCB>("VideoInterfaceCB", {VAELO_OFFSET(VideoInterfaceCB, videoResolution[0]),
                                                          VAELO_OFFSET(VideoInterfaceCB, videoResolution[1]),
                                                          VAELO_OFFSET(VideoInterfaceCB, textureResolution[0]),
                                                          VAELO_OFFSET(VideoInterfaceCB, textureResolution[1]),
                                                          VAELO_OFFSET(VideoInterfaceCB, gamma)}),
        hostRecord<BoxFilterCB>(
            "BoxFilterCB",
            {VAELO_OFFSET(BoxFilterCB, Resolution[0]), VAELO_OFFSET(BoxFilterCB, Resolution[1]),
             VAELO_OFFSET(BoxFilterCB, ResolutionScale[0]), VAELO_OFFSET(BoxFilterCB, ResolutionScale[1]),
             VAELO_OFFSET(BoxFilterCB, Misalignment[0]), VAELO_OFFSET(BoxFilterCB, Misalignment[1])}),
        hostRecord<RasterParams>("RasterParams", {VAELO_OFFSET(RasterParams, renderIndex),
                                                  VAELO_OFFSET(RasterParams, halfPixelOffset[0]),
                                                  VAELO_OFFSET(RasterParams, halfPixelOffset[1])}),
    };
}

// The first three are constant buffers (no stride); every other one is the element of a
// structured buffer, whose stride must equal the host record's size.
TEST(ShaderReflection, HostRecordsMatchTheShadersLayout) {
    // The whole table is checked here, whatever the other tests use, so recordNamed() can hand out
    // entries whose layout this test covers.
    const std::vector<HostRecord> records = hostRecords();
    // A view of the generated reflection data, not a copy; the blocks are expected in the same
    // order as the host table.
    const std::span<const ShaderBlockReflection> blocks = TestRecordLayoutsCSReflection.blocks;
    // The shader is expected to have exactly one block more than the table; the loop below stops
    // at the last host record and does not look at that extra one. The check has to be fatal,
    // because blocks[i] is indexed by the table's length and a shorter span would be read past its
    // end.
    ASSERT_EQ(blocks.size(), records.size() + 1);
    for (std::size_t i = 0; i < records.size(); ++i) {
        // Adds the record's name to failures raised in this iteration, which would otherwise show
        // only bare numbers.
        SCOPED_TRACE(records[i].name);
        const ShaderBlockReflection& block = blocks[i];
        EXPECT_EQ(block.set, 0u);
        // Ties the table's order to the binding numbers. Two swapped entries fail here even if
        // their offsets happen to be alike.
        EXPECT_EQ(block.binding, i);
        // The span is copied into a vector because std::span has no operator==, and a vector also
        // lets the failure message print the offsets. The parentheses matter: with braces, the two
        // iterators would become the elements of the vector.
        EXPECT_EQ(std::vector(block.offsets.begin(), block.offsets.end()), records[i].offsets);
        // The 3 marks the border in the table's order: index 2, RaytracingParams, expects stride
        // 0, and index 3, RenderIndices, expects sizeof(RenderIndices). Adding a constant buffer
        // means placing it before the border and raising the number. Below the border the host
        // size is not compared, so those records are held by their offsets alone.
        EXPECT_EQ(block.stride, i < 3 ? 0u : records[i].size);
    }
}

// A descriptor-set class's ranges as the shaders declare them: range types that are one kind of
// descriptor in SPIR-V (structured and byte-address buffers) compare as that kind.
ShaderBindingKind kindOf(RenderDescriptorRangeType type) {
    // The merge loses detail on purpose: a structured buffer in the layout matches a byte-address
    // buffer in the shader. Read-only and read-write stay apart, so a shader that writes to a
    // buffer the layout offers as read-only still fails.
    switch (type) {
    case RenderDescriptorRangeType::STRUCTURED_BUFFER:
    case RenderDescriptorRangeType::BYTE_ADDRESS_BUFFER:
        return ShaderBindingKind::BUFFER;
    case RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER:
    case RenderDescriptorRangeType::READ_WRITE_BYTE_ADDRESS_BUFFER:
        return ShaderBindingKind::READ_WRITE_BUFFER;
    default:
        // Relies on both enums giving the same numeric value to each type that gets here. A range
        // type added or renumbered in one enum alone would be translated to the wrong kind without
        // a compile error, so it needs its own case above.
        return static_cast<ShaderBindingKind>(type);
    }
}

// Every binding a shader declares exists in the layout's set of the same number with the same
// kind and a count no larger. A layout may hold ranges a shader leaves unread (a set class
// serves several shaders), and optimisation drops undeclared-in-use ones from the module.
void expectBindingsInLayout(std::span<const ShaderBindingReflection> bindings,
                            const std::vector<const RenderDescriptorSetBase*>& sets) {
    // The check runs one way, from shader to layout, so an empty binding list passes. The position
    // of a pointer in sets is the set number, and the pointers are only borrowed for the call.
    for (const ShaderBindingReflection& binding : bindings) {
        SCOPED_TRACE("set " + std::to_string(binding.set) + " binding " + std::to_string(binding.binding));
        // Guards the index on the next line: with four sets, a binding in set 4 stops here. A
        // fatal assertion returns from this helper only, so the remaining bindings go unchecked
        // while the calling test carries on.
        ASSERT_LT(binding.set, sets.size());
        const RenderDescriptorSetDesc& desc = sets[binding.set]->getDesc();
        bool found = false;
        // Ranges are searched by their binding number, not by position, so a layout may list them
        // in any order or with gaps. The loop does not stop at a match; a second range with the
        // same number would be checked as well.
        for (std::uint32_t i = 0; i < desc.descriptorRangesCount; ++i) {
            const RenderDescriptorRange& range = desc.descriptorRanges[i];
            if (range.binding == binding.binding) {
                found = true;
                EXPECT_EQ(kindOf(range.type), binding.kind);
                // A shader count of 0 is accepted against any range size. Otherwise the shader may
                // use fewer descriptors than the range holds but not more: a count of 1 fits a
                // range of 4, while 5 would fail.
                EXPECT_TRUE(binding.count == 0 || binding.count <= range.count);
            }
        }
        // Reported after the whole search, so a missing binding gives one failure however many
        // ranges the set has.
        EXPECT_TRUE(found);
    }
}

// Returns a reference into the caller's vector, which must stay alive and unchanged while it is
// used. If two records shared a name, the first would be returned.
const HostRecord& recordNamed(const std::vector<HostRecord>& records, const std::string& name) {
    for (const HostRecord& record : records) {
        // Compares characters because name is a std::string. If both sides were const char*, this
        // would compare addresses, and equal names from different literals might not match.
        if (record.name == name) {
            return record;
        }
    }
    // Googletest's fatal assertions return without a value, so a function that returns a reference
    // can't use them. The failure is recorded and the first record stands in, which needs a table
    // that isn't empty. A misspelt name may therefore be followed by offset mismatches against
    // FrameParams; the message here is the one to act on.
    ADD_FAILURE() << "no host record " << name;
    return records.front();
}

// Every shader with the layout it is created with: its sets' classes, and the host record of
// its push constants and of each block it declares.
TEST(ShaderReflection, ShadersMatchTheirLayoutsAndRecords) {
    // None of the library's set-up methods is called, and the sets below get a null device: this
    // test reads only their range lists through getDesc(). The library is declared before the
    // framebuffer renderer set, whose constructor takes it.
    ShaderLibrary library(false, false);
    const std::vector<HostRecord> records = hostRecords();

    const FramebufferRendererDescriptorSet framebufferRenderer(nullptr, library, false);
    const TextureArrayDescriptorSet textures(nullptr, 0, TextureArrayLengthFixed);
    const FramebufferDescriptorSet framebuffer(nullptr);

    // The set and binding where a block is expected, with the name of the host record it must
    // match. The name has to be one used in hostRecords().
    struct BlockRecord {
        std::uint32_t set;
        std::uint32_t binding;
        const char* record;
    };
    struct Case {
        const char* name;
        ShaderReflection reflection;
        // Indexed by set number. The pointers are to the local sets above, which are declared
        // before the cases and so outlive them.
        std::vector<const RenderDescriptorSetBase*> sets;
        std::vector<BlockRecord> blocks;
    };
    // A shader joins the test by adding a case. In this one, the same texture set stands at
    // indices 1 and 2, which puts the framebuffer set at 3, where FramebufferParams is expected as
    // {3, 0}. Blocks are matched by position, so they must be listed in the order the reflection
    // gives them, here with the push constants first.
    const std::vector<Case> cases = {
        {"raster interface",
         TestRasterInterfacePSReflection,
         {&framebufferRenderer, &textures, &textures, &framebuffer},
         {{ShaderPushConstantSet, 0, "RasterParams"},
          {0, 1, "FrameParams"},
          {0, 2, "RDPParams"},
          {0, 3, "RDPTile"},
          {0, 4, "GPUTile"},
          {0, 5, "RenderIndices"},
          {0, 6, "RenderParams"},
          {3, 0, "FramebufferParams"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectBindingsInLayout(c.reflection.bindings, c.sets);
        // Fatal because both lists are indexed together below. It leaves the whole test, so cases
        // after a mismatched one are not run.
        ASSERT_EQ(c.reflection.blocks.size(), c.blocks.size());
        for (std::size_t i = 0; i < c.blocks.size(); ++i) {
            const ShaderBlockReflection& block = c.reflection.blocks[i];
            SCOPED_TRACE(c.blocks[i].record);
            EXPECT_EQ(block.set, c.blocks[i].set);
            EXPECT_EQ(block.binding, c.blocks[i].binding);
            // The lookup is by name because this shader's binding numbers differ from the table's
            // indices: RDPTile is index 5 there but binding 3 here.
            const HostRecord& record = recordNamed(records, c.blocks[i].record);
            EXPECT_EQ(std::vector(block.offsets.begin(), block.offsets.end()), record.offsets);
            // Structured buffers step by the host record's size; blocks have no stride.
            if (block.stride != 0) {
                // Whether a block has a stride is taken from the shader itself here, not from a
                // position as in the first test. A block reporting 0 is thus checked by its
                // offsets alone.
                EXPECT_EQ(block.stride, record.size);
            }
        }
    }
}

// Tests the checks themselves, since a helper that never failed would leave the test above passing
// whatever the shaders declared.
TEST(ShaderReflection, BindingsOutsideTheLayoutAreCaught) {
    // The first two lines go through the merged buffer cases; SAMPLER goes through the numeric
    // cast and so pins the two enums together for that value.
    EXPECT_EQ(kindOf(RenderDescriptorRangeType::BYTE_ADDRESS_BUFFER), ShaderBindingKind::BUFFER);
    EXPECT_EQ(kindOf(RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER), ShaderBindingKind::READ_WRITE_BUFFER);
    EXPECT_EQ(kindOf(RenderDescriptorRangeType::SAMPLER), ShaderBindingKind::SAMPLER);

    // A constant buffer where the framebuffer set has a texture, and a binding it lacks.
    const FramebufferDescriptorSet framebuffer(nullptr);
    // Both entries use set 0, the index of the only set passed below, so neither stops at the
    // set-number assertion.
    const ShaderBindingReflection drifted[] = {{0, 1, ShaderBindingKind::CONSTANT_BUFFER, 1},
                                               {0, 9, ShaderBindingKind::TEXTURE, 1}};
    // The macro wants exactly one non-fatal failure, so the two bad bindings are passed in
    // separate calls; together they would raise two. The text must occur in the failure message,
    // which quotes the checked expression, so renaming range in the helper breaks this line.
    EXPECT_NONFATAL_FAILURE(expectBindingsInLayout(std::span(drifted).first(1), {&framebuffer}), "range.type");
    // Binding 9 matches no range, so the kind and count checks are not reached and the one failure
    // is the final check on found.
    EXPECT_NONFATAL_FAILURE(expectBindingsInLayout(std::span(drifted).subspan(1), {&framebuffer}), "found");
}

} // namespace
