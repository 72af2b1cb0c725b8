// The descriptor-set family: every class's ranges (binding, type, count) and the first
// descriptor index its members hold, the immutable samplers it embeds, and the builders'
// copies of descriptions.

#include "vaelo/descriptor_sets.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vaelo/shader_library.h"
#include "vaelo/testing/mock_render_device.h"

namespace {

using namespace Vaelo;
using Type = RenderDescriptorRangeType;

// Compares descriptor set classes with hand-written expectations, using a mock device so that no
// GPU is needed. The fixture owns a library of mock samplers; a table pairs a lambda that
// constructs a set with the ranges it should list, and one loop builds and compares them. Sets
// constructed with a null device carry just their description, which is enough for the range
// checks and for the pipeline layout builder. The later tests cover the two raster variants,
// texture array sizes, set creation through the device log, and whether the builder's copies
// outlive their sources.
struct ExpectedRange {
    std::uint32_t binding;
    Type type;
    std::uint32_t count;
    // The member's value: the first descriptor index of the range.
    std::uint32_t firstIndex;
    // Immutable sampler of a sampler range, else null.
    const RenderSampler* sampler = nullptr;
};

// What one table entry yields. The set stays owned here because the description read from it
// refers to storage inside the set, so it must live as long as the checks do.
struct Built {
    std::unique_ptr<RenderDescriptorSetBase> set;
    // The class's index members, in range order.
    std::vector<std::uint32_t> members;
};

// Creates the ten samplers from one default description, so they differ by address alone. That is
// what the tests compare: a class that embeds the wrong address mode or filter shows up as a
// different pointer.
void fillSamplers(SamplerSet& samplers, RenderDevice& device) {
    for (std::unique_ptr<RenderSampler>* sampler :
         {&samplers.wrapWrap, &samplers.wrapMirror, &samplers.wrapClamp, &samplers.mirrorWrap, &samplers.mirrorMirror,
          &samplers.mirrorClamp, &samplers.clampWrap, &samplers.clampMirror, &samplers.clampClamp,
          &samplers.borderBorder}) {
        *sampler = device.createSampler({});
    }
}

// Holds the mock device and a sampler-filled library for the tests below. GoogleTest makes a new
// fixture object for each test, so the device's call log and the samplers never carry over from
// one test to the next.
class DescriptorSets : public ::testing::Test {
protected:
    DescriptorSets() {
        // Both filters are filled before a test body runs, since the set classes take sampler
        // pointers from the library at construction.
        fillSamplers(library.nearestSamplers, device);
        fillSamplers(library.linearSamplers, device);
    }

    // Ranges numbered from the given binding, one descriptor each, indices counted on.
    static void appendRun(std::vector<ExpectedRange>& ranges, Type type, std::uint32_t firstBinding,
                          std::uint32_t count) {
        // The next index is the previous range's first index plus its count, not its binding plus
        // one. With bindings 1 to 5 the indices run 0 to 4; if binding 26 is then left out, 27
        // simply takes the index that 26 would have had.
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t index = ranges.empty() ? 0 : ranges.back().firstIndex + ranges.back().count;
            ranges.push_back({firstBinding + i, type, 1, index});
        }
    }

    // Written from the description of the raster set: constant buffer 1, structured buffers 2
    // to 6, eighteen samplers (linear then nearest, nine address-mode pairs each), constant
    // buffer 25, the acceleration structure 26 with ray tracing, nine byte-address buffers,
    // five structured buffers, four read-write formatted buffers, twenty-two read-write
    // textures, and texture 67.
    std::vector<ExpectedRange> framebufferRendererRanges(bool raytracing) const {
        // Order matters here, as indices come from the position in the list. With ray tracing the
        // runs start at indices 0, 1, 6, 24, 25, 26, 35, 40, 44 and 66; without it, those after
        // the constant buffer at index 24 start one lower.
        std::vector<ExpectedRange> ranges;
        appendRun(ranges, Type::CONSTANT_BUFFER, 1, 1);
        appendRun(ranges, Type::STRUCTURED_BUFFER, 2, 5);
        appendRun(ranges, Type::SAMPLER, 7, 18);
        // Linear comes first, matching the order in which the member list below names the
        // samplers.
        const SamplerSet* sets[] = {&library.linearSamplers, &library.nearestSamplers};
        for (std::uint32_t i = 0; i < 18; ++i) {
            const SamplerSet& set = *sets[i / 9];
            const RenderSampler* nine[] = {set.wrapWrap.get(),   set.wrapMirror.get(),   set.wrapClamp.get(),
                                           set.mirrorWrap.get(), set.mirrorMirror.get(), set.mirrorClamp.get(),
                                           set.clampWrap.get(),  set.clampMirror.get(),  set.clampClamp.get()};
            // Six ranges (one constant buffer and five structured buffers) precede the samplers,
            // hence the offset. For i = 9, i / 9 picks the nearest set and i % 9 its wrapWrap,
            // which lands in ranges[15], the range of binding 16.
            ranges[6 + i].sampler = nine[i % 9];
        }
        appendRun(ranges, Type::CONSTANT_BUFFER, 25, 1);
        // Leaving this range out drops binding 26 and renumbers none of the others: the
        // byte-address buffers stay at 27, while their first index falls from 26 to 25.
        if (raytracing) {
            appendRun(ranges, Type::ACCELERATION_STRUCTURE, 26, 1);
        }
        appendRun(ranges, Type::BYTE_ADDRESS_BUFFER, 27, 9);
        appendRun(ranges, Type::STRUCTURED_BUFFER, 36, 5);
        appendRun(ranges, Type::READ_WRITE_FORMATTED_BUFFER, 41, 4);
        appendRun(ranges, Type::READ_WRITE_TEXTURE, 45, 22);
        appendRun(ranges, Type::TEXTURE, 67, 1);
        return ranges;
    }

    // Lists the set's index members in the order of framebufferRendererRanges, because the
    // comparison pairs the two lists by position. A member added to the class needs an entry at
    // the same place in both.
    static std::vector<std::uint32_t> framebufferRendererMembers(const FramebufferRendererDescriptorSet& s,
                                                                 bool raytracing) {
        std::vector<std::uint32_t> members = {s.FrParams,
                                              s.instanceRDPParams,
                                              s.RDPTiles,
                                              s.GPUTiles,
                                              s.instanceRenderIndices,
                                              s.DynamicRenderParams,
                                              s.gLinearWrapWrapSampler,
                                              s.gLinearWrapMirrorSampler,
                                              s.gLinearWrapClampSampler,
                                              s.gLinearMirrorWrapSampler,
                                              s.gLinearMirrorMirrorSampler,
                                              s.gLinearMirrorClampSampler,
                                              s.gLinearClampWrapSampler,
                                              s.gLinearClampMirrorSampler,
                                              s.gLinearClampClampSampler,
                                              s.gNearestWrapWrapSampler,
                                              s.gNearestWrapMirrorSampler,
                                              s.gNearestWrapClampSampler,
                                              s.gNearestMirrorWrapSampler,
                                              s.gNearestMirrorMirrorSampler,
                                              s.gNearestMirrorClampSampler,
                                              s.gNearestClampWrapSampler,
                                              s.gNearestClampMirrorSampler,
                                              s.gNearestClampClampSampler,
                                              s.RtParams};
        if (raytracing) {
            // Without ray tracing there is no range to pair this member with, so pushing it anyway
            // would give 67 members against 66 ranges and fail the size check.
            members.push_back(s.gAccelerationStructure);
        }
        // The array members are spread into single entries, since their ranges hold one descriptor
        // each: nine byte-address buffers take nine consecutive indices.
        members.insert(members.end(), std::begin(s.gByteAddressBuffers), std::end(s.gByteAddressBuffers));
        members.insert(members.end(), std::begin(s.gStructuredBuffers), std::end(s.gStructuredBuffers));
        members.insert(members.end(), std::begin(s.gReadWriteFormattedBuffers), std::end(s.gReadWriteFormattedBuffers));
        // These sixteen cover bindings 45 to 60. The array that follows starts at 61, and the two
        // filtered lights at 65 and 66 complete the twenty-two read-write textures.
        for (std::uint32_t member :
             {s.gReadWriteTexture45, s.gShadingPosition, s.gShadingNormal, s.gShadingSpecular, s.gDiffuse,
              s.gInstanceId, s.gDirectLightAccum, s.gIndirectLightAccum, s.gReflection, s.gRefraction, s.gTransparent,
              s.gFlow, s.gReactiveMask, s.gLockMask, s.gReadWriteTexture59, s.gDepth}) {
            members.push_back(member);
        }
        members.insert(members.end(), std::begin(s.gReadWriteTextures61), std::end(s.gReadWriteTextures61));
        for (std::uint32_t member : {s.gFilteredDirectLight, s.gFilteredIndirectLight, s.gTexture67}) {
            members.push_back(member);
        }
        return members;
    }

    // Constructs a set with a null device and reads its members through the given lambda. Set is
    // named by the caller, so a generic lambda converts to the std::function parameter without
    // taking part in deduction; the trailing arguments are deduced and forwarded to the
    // constructor after the null device.
    template <typename Set, typename... Arguments>
    static Built build(std::function<std::vector<std::uint32_t>(const Set&)> members, Arguments&&... arguments) {
        auto set = std::make_unique<Set>(nullptr, std::forward<Arguments>(arguments)...);
        // Read before the return statement moves the pointer, because set is null after that move
        // and could not be dereferenced.
        std::vector<std::uint32_t> values = members(*set);
        return {std::move(set), std::move(values)};
    }

    // Declared before the library so that it is destroyed after it: members go in reverse order,
    // and the library's samplers came from this device.
    Vaelo::testing::MockRenderDevice device;
    ShaderLibrary library{false, false};
};

// Table-driven check of the classes. An entry's range list is evaluated while the table is being
// built, but its set is constructed later, inside the loop, so that a failure there is reported
// under the entry's name.
TEST_F(DescriptorSets, EveryClassListsItsRangesAndFirstIndices) {
    // The three samplers that entries outside the raster set expect. Bicubic and TextureFilter
    // embed the nearest clamp, Compose and PostProcess the linear clamp, and Screen whatever
    // pointer it is handed.
    const RenderSampler* nearestClamp = library.nearestSamplers.clampClamp.get();
    const RenderSampler* linearClamp = library.linearSamplers.clampClamp.get();
    const RenderSampler* border = library.linearSamplers.borderBorder.get();
    struct Case {
        const char* name;
        // The lambdas capture locals and the fixture by reference, which holds because they are
        // called within this same test body.
        std::function<Built()> build;
        std::vector<ExpectedRange> ranges;
    };
    const std::vector<Case> cases = {
        {"Bicubic",
         [&] {
             return build<BicubicDescriptorSet>(
                 [](auto& s) {
                     // The element type is deduced from the members, so this is a std::vector of
                     // std::uint32_t and fits the return type of build's lambda. The braces list
                     // the values, so a single-member set gives a vector of one element, not one
                     // of that length.
                     return std::vector{s.gInput, s.gOutput, s.gSampler};
                 },
                 library);
         },
         {{1, Type::TEXTURE, 1, 0}, {2, Type::READ_WRITE_TEXTURE, 1, 1}, {3, Type::SAMPLER, 1, 2, nearestClamp}}},
        {"BoxFilter",
         [&] { return build<BoxFilterDescriptorSet>([](auto& s) {
                   return std::vector{s.gInput, s.gOutput};
               }); },
         {{1, Type::TEXTURE, 1, 0}, {2, Type::READ_WRITE_TEXTURE, 1, 1}}},
        {"Compose",
         [&] {
             return build<ComposeDescriptorSet>(
                 [](auto& s) {
                     // The bindings start at 0 with the sampler, so here binding and index agree.
                     // In sets that start at binding 1, such as Bicubic, the index is the binding
                     // minus one.
                     return std::vector{s.gSampler,       s.gTexture1,   s.gDiffuse,    s.gDirectLight,
                                        s.gIndirectLight, s.gReflection, s.gRefraction, s.gTransparent};
                 },
                 library);
         },
         {{0, Type::SAMPLER, 1, 0, linearClamp},
          {1, Type::TEXTURE, 1, 1},
          {2, Type::TEXTURE, 1, 2},
          {3, Type::TEXTURE, 1, 3},
          {4, Type::TEXTURE, 1, 4},
          {5, Type::TEXTURE, 1, 5},
          {6, Type::TEXTURE, 1, 6},
          {7, Type::TEXTURE, 1, 7}}},
        {"FramebufferChangeCount",
         [&] { return build<FramebufferChangeCountSet>([](auto& s) { return std::vector{s.gOutputCount}; }); },
         {{0, Type::READ_WRITE_STRUCTURED_BUFFER, 1, 0}}},
        {"FramebufferChangeInput",
         [&] {
             return build<FramebufferChangeInputSet>([](auto& s) {
                 return std::vector{s.gNewInput, s.gCurInput, s.gOutputCount};
             });
         },
         {{1, Type::FORMATTED_BUFFER, 1, 0},
          {2, Type::FORMATTED_BUFFER, 1, 1},
          {3, Type::READ_WRITE_STRUCTURED_BUFFER, 1, 2}}},
        {"FramebufferChangeOutput",
         [&] {
             // Numbered from binding 0, unlike the input set above it, whose bindings run from 1
             // to 3.
             return build<FramebufferChangeOutputSet>([](auto& s) {
                 return std::vector{s.gOutputChangeColor, s.gOutputChangeDepth, s.gOutputChangeBoolean};
             });
         },
         {{0, Type::READ_WRITE_TEXTURE, 1, 0},
          {1, Type::READ_WRITE_TEXTURE, 1, 1},
          {2, Type::READ_WRITE_TEXTURE, 1, 2}}},
        {"FbReinterpret",
         [&] {
             return build<FbReinterpretDescriptorSet>([](auto& s) {
                 return std::vector{s.gInputColor, s.gInputTLUT, s.gOutput};
             });
         },
         {{1, Type::TEXTURE, 1, 0}, {2, Type::TEXTURE, 1, 1}, {3, Type::READ_WRITE_TEXTURE, 1, 2}}},
        {"FramebufferWriteOutput",
         [&] { return build<FramebufferWriteOutputSet>([](auto& s) { return std::vector{s.gOutput}; }); },
         {{1, Type::READ_WRITE_FORMATTED_BUFFER, 1, 0}}},
        {"FramebufferWriteInput",
         [&] { return build<FramebufferWriteInputSet>([](auto& s) { return std::vector{s.gInput}; }); },
         {{0, Type::TEXTURE, 1, 0}}},
        {"TextureFilter",
         [&] {
             return build<TextureFilterDescriptorSet>(
                 [](auto& s) {
                     return std::vector{s.gInput, s.gOutput, s.gSampler};
                 },
                 library);
         },
         {{1, Type::TEXTURE, 1, 0}, {2, Type::READ_WRITE_TEXTURE, 1, 1}, {3, Type::SAMPLER, 1, 2, nearestClamp}}},
        {"HistogramAverage",
         [&] {
             return build<HistogramAverageDescriptorSet>([](auto& s) {
                 return std::vector{s.LuminanceHistogram, s.LuminanceOutput};
             });
         },
         {{1, Type::BYTE_ADDRESS_BUFFER, 1, 0}, {2, Type::READ_WRITE_TEXTURE, 1, 1}}},
        {"HistogramClear",
         [&] { return build<HistogramClearDescriptorSet>([](auto& s) { return std::vector{s.LuminanceHistogram}; }); },
         {{0, Type::READ_WRITE_BYTE_ADDRESS_BUFFER, 1, 0}}},
        {"HistogramSet",
         [&] { return build<HistogramSetDescriptorSet>([](auto& s) { return std::vector{s.LuminanceOutput}; }); },
         {{1, Type::READ_WRITE_TEXTURE, 1, 0}}},
        {"LuminanceHistogram",
         [&] {
             return build<LuminanceHistogramDescriptorSet>([](auto& s) {
                 return std::vector{s.HDRTexture, s.LuminanceHistogram};
             });
         },
         {{1, Type::TEXTURE, 1, 0}, {2, Type::READ_WRITE_BYTE_ADDRESS_BUFFER, 1, 1}}},
        {"RSPModify",
         [&] {
             return build<RSPModifyDescriptorSet>([](auto& s) { return std::vector{s.srcModifyPos, s.screenPos}; });
         },
         {{1, Type::FORMATTED_BUFFER, 1, 0}, {2, Type::READ_WRITE_STRUCTURED_BUFFER, 1, 1}}},
        {"RSPProcess",
         [&] {
             return build<RSPProcessDescriptorSet>([](auto& s) {
                 return std::vector{s.srcPos,
                                    s.srcVel,
                                    s.srcTc,
                                    s.srcCol,
                                    s.srcNorm,
                                    s.srcViewProjIndices,
                                    s.srcWorldIndices,
                                    s.srcFogIndices,
                                    s.srcLightIndices,
                                    s.srcLightCounts,
                                    s.srcLookAtIndices,
                                    s.rspViewportVector,
                                    s.rspFogVector,
                                    s.rspLightVector,
                                    s.rspLookAtVector,
                                    s.viewProjTransforms,
                                    s.worldTransforms,
                                    s.dstPos,
                                    s.dstTc,
                                    s.dstCol};
             });
         },
         [] {
             // Built by a lambda that is called on the spot, as appendRun needs a vector to
             // extend. The runs cover bindings 1 to 11, 12 to 17 and 18 to 20, giving indices 0 to
             // 10, 11 to 16 and 17 to 19, which match the twenty members listed above.
             std::vector<ExpectedRange> ranges;
             appendRun(ranges, Type::FORMATTED_BUFFER, 1, 11);
             appendRun(ranges, Type::STRUCTURED_BUFFER, 12, 6);
             appendRun(ranges, Type::READ_WRITE_STRUCTURED_BUFFER, 18, 3);
             return ranges;
         }()},
        {"RSPSmoothNormal",
         [&] {
             return build<RSPSmoothNormalDescriptorSet>([](auto& s) {
                 return std::vector{s.srcWorldPos, s.srcCol, s.srcFaceIndices, s.dstWorldNorm};
             });
         },
         {{1, Type::STRUCTURED_BUFFER, 1, 0},
          {2, Type::STRUCTURED_BUFFER, 1, 1},
          {3, Type::STRUCTURED_BUFFER, 1, 2},
          {4, Type::READ_WRITE_STRUCTURED_BUFFER, 1, 3}}},
        {"RSPWorld",
         [&] {
             return build<RSPWorldDescriptorSet>([](auto& s) {
                 return std::vector{s.srcPos,        s.srcVel,        s.srcNorm, s.srcIndices, s.worldMats,
                                    s.invTWorldMats, s.prevWorldMats, s.dstPos,  s.dstNorm,    s.dstVel};
             });
         },
         [] {
             std::vector<ExpectedRange> ranges;
             // Four, three and three ranges: bindings 1 to 4, 5 to 7 and 8 to 10, with indices 0
             // to 9 in the order of the members above.
             appendRun(ranges, Type::FORMATTED_BUFFER, 1, 4);
             appendRun(ranges, Type::STRUCTURED_BUFFER, 5, 3);
             appendRun(ranges, Type::READ_WRITE_STRUCTURED_BUFFER, 8, 3);
             return ranges;
         }()},
        {"TextureInput",
         [&] { return build<TextureInputSet>([](auto& s) { return std::vector{s.gInput}; }); },
         {{1, Type::TEXTURE, 1, 0}}},
        {"TextureDecode",
         [&] { return build<TextureDecodeDescriptorSet>([](auto& s) {
                   return std::vector{s.TMEM, s.RGBA32};
               }); },
         {{1, Type::TEXTURE, 1, 0}, {2, Type::READ_WRITE_TEXTURE, 1, 1}}},
        {"FbChangesDraw",
         [&] {
             return build<FbChangesDrawDescriptorSet>([](auto& s) {
                 return std::vector{s.gColor, s.gDepth, s.gBoolean};
             });
         },
         {{1, Type::TEXTURE, 1, 0}, {2, Type::TEXTURE, 1, 1}, {3, Type::TEXTURE, 1, 2}}},
        {"RenderTargetCopy",
         [&] { return build<RenderTargetCopyDescriptorSet>([](auto& s) { return std::vector{s.gInput}; }); },
         {{1, Type::TEXTURE, 1, 0}}},
        {"PostProcess",
         [&] {
             return build<PostProcessDescriptorSet>(
                 [](auto& s) {
                     return std::vector{s.RtParams, s.gInput, s.gFlow, s.gLumaAvg, s.gSampler};
                 },
                 library);
         },
         {{0, Type::CONSTANT_BUFFER, 1, 0},
          {1, Type::TEXTURE, 1, 1},
          {2, Type::TEXTURE, 1, 2},
          {3, Type::TEXTURE, 1, 3},
          {4, Type::SAMPLER, 1, 4, linearClamp}}},
        {"Screen",
         [&] {
             // This class takes the sampler itself and not the library, so the caller decides
             // which one is embedded.
             return build<ScreenDescriptorSet>([](auto& s) { return std::vector{s.gInput, s.gSampler}; }, border);
         },
         {{1, Type::TEXTURE, 1, 0}, {2, Type::SAMPLER, 1, 1, border}}},
        {"FramebufferRenderer with ray tracing",
         [&] {
             // The flag appears three times in this entry: for the member list, the constructor
             // and the expected ranges. They must agree, or the sizes and indices stop matching.
             return build<FramebufferRendererDescriptorSet>([](auto& s) { return framebufferRendererMembers(s, true); },
                                                            library, true);
         },
         framebufferRendererRanges(true)},
        {"FramebufferRenderer without ray tracing",
         [&] {
             return build<FramebufferRendererDescriptorSet>(
                 [](auto& s) { return framebufferRendererMembers(s, false); }, library, false);
         },
         framebufferRendererRanges(false)},
        {"TextureArray",
         [&] { return build<TextureArrayDescriptorSet>([](auto& s) { return std::vector{s.gTextures}; }, 0u, 8192u); },
         {{0, Type::TEXTURE, 8192, 0}}},
        {"Framebuffer",
         [&] {
             return build<FramebufferDescriptorSet>([](auto& s) {
                 return std::vector{s.FbParams, s.gBackgroundColor, s.gBackgroundDepth};
             });
         },
         {{0, Type::CONSTANT_BUFFER, 1, 0}, {1, Type::TEXTURE, 1, 1}, {2, Type::TEXTURE, 1, 2}}},
        {"RSPVertexTestZ",
         [&] {
             return build<RSPVertexTestZDescriptorSet>([](auto& s) {
                 return std::vector{s.screenPos, s.srcFaceIndices, s.dstFaceIndices};
             });
         },
         {{1, Type::STRUCTURED_BUFFER, 1, 0},
          {2, Type::STRUCTURED_BUFFER, 1, 1},
          {3, Type::READ_WRITE_STRUCTURED_BUFFER, 1, 2}}},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Kept in a local for the whole iteration, because desc below is a reference into the set
        // it owns.
        const Built built = c.build();
        const RenderDescriptorSetDesc& desc = built.set->getDesc();
        // A null device gives a description and no device object, and the constructor has already
        // closed the builder, so the ranges are final when they are read.
        EXPECT_EQ(built.set->descriptorSet, nullptr);
        EXPECT_FALSE(built.set->builder.isOpen());
        // Both sizes are asserted, not just expected, because the loop below indexes the three
        // lists with one counter. A mismatch ends the whole test, so the entries after it are not
        // checked in that run.
        ASSERT_EQ(desc.descriptorRangesCount, c.ranges.size());
        ASSERT_EQ(built.members.size(), c.ranges.size());
        for (std::size_t i = 0; i < c.ranges.size(); ++i) {
            SCOPED_TRACE("range " + std::to_string(i));
            const RenderDescriptorRange& range = desc.descriptorRanges[i];
            EXPECT_EQ(range.binding, c.ranges[i].binding);
            EXPECT_EQ(range.type, c.ranges[i].type);
            EXPECT_EQ(range.count, c.ranges[i].count);
            // Ties the member to the position of its range: a class that adds ranges in a
            // different order from its members fails here even when the bindings are right.
            EXPECT_EQ(built.members[i], c.ranges[i].firstIndex);
            if (c.ranges[i].sampler == nullptr) {
                EXPECT_EQ(range.immutableSampler, nullptr);
            } else {
                // immutableSampler points to an array of samplers, so it has to be non-null before
                // element 0 is read. One element is enough, as the sampler ranges in the table
                // have a count of 1.
                ASSERT_NE(range.immutableSampler, nullptr);
                EXPECT_EQ(range.immutableSampler[0], c.ranges[i].sampler);
            }
        }
        // The expectation hangs on the entry's name, so renaming that entry would turn it into
        // false. The other entries, including the raster set with its many buffers, must not
        // report a boundless last range.
        const bool boundless = std::string(c.name) == "TextureArray";
        EXPECT_EQ(desc.lastRangeIsBoundless, boundless);
    }
}

// Checks the totals directly: 1 + 5 + 18 + 1 + 1 + 9 + 5 + 4 + 22 + 1 = 67 with the acceleration
// structure, and 66 without it.
TEST_F(DescriptorSets, FramebufferRendererCountsSixtySevenOrSixtySixDescriptors) {
    const FramebufferRendererDescriptorSet withRaytracing(nullptr, library, true);
    const FramebufferRendererDescriptorSet without(nullptr, library, false);
    EXPECT_EQ(withRaytracing.builder.getDescriptorCount(), 67u);
    EXPECT_EQ(without.builder.getDescriptorCount(), 66u);
    // The same in both variants, because the 24 descriptors before it (one constant buffer, five
    // structured buffers, eighteen samplers) do not depend on ray tracing.
    EXPECT_EQ(withRaytracing.RtParams, 24u);
    EXPECT_EQ(without.RtParams, 24u);
    EXPECT_EQ(withRaytracing.gAccelerationStructure, 25u);
    // Zero is also the index of FrParams, so the value does not tell that the range is absent;
    // code has to go by the ray tracing flag it constructed the set with.
    EXPECT_EQ(without.gAccelerationStructure, 0u);
    // From here on indices differ by one between the variants, so they must be read from the
    // instance's members and not written as constants.
    EXPECT_EQ(withRaytracing.gByteAddressBuffers[0], 26u);
    EXPECT_EQ(without.gByteAddressBuffers[0], 25u);
    EXPECT_EQ(withRaytracing.gTexture67, 66u);
    EXPECT_EQ(without.gTexture67, 65u);
}

TEST_F(DescriptorSets, TextureArrayLengthFollowsDescriptorIndexing) {
    // Default capabilities report no descriptor indexing, which selects the short fixed length.
    RenderDeviceCapabilities capabilities;
    EXPECT_EQ(textureArrayLength(capabilities), 32u);
    capabilities.descriptorIndexing = true;
    EXPECT_EQ(textureArrayLength(capabilities), 8192u);

    // A set holds its texture count in the boundless range of the array's length.
    const TextureArrayDescriptorSet set(&device, 20, 32);
    EXPECT_EQ(set.textureCount, 20u);
    EXPECT_EQ(set.gTextures, 0u);
    // The range keeps the full array length of 32, while the boundless size below is the 20
    // textures asked for. Two different numbers are used so that swapping the constructor's last
    // two arguments would fail both checks.
    EXPECT_EQ(set.getDesc().descriptorRanges[0].count, 32u);
    EXPECT_TRUE(set.getDesc().lastRangeIsBoundless);
    EXPECT_EQ(set.getDesc().boundlessRangeSize, 20u);
}

TEST_F(DescriptorSets, OnlyInstancesWithADeviceHoldASet) {
    // The log size is taken first because creating the library's samplers may already have added
    // entries; the comparison below then covers the constructor alone.
    const std::size_t before = device.log().calls.size();
    const BicubicDescriptorSet layoutOnly(nullptr, library);
    EXPECT_EQ(layoutOnly.descriptorSet, nullptr);
    EXPECT_EQ(device.log().calls.size(), before);

    BicubicDescriptorSet bindable(&device, library);
    ASSERT_NE(bindable.descriptorSet, nullptr);
    // Searches for a substring, so other text in the log entry does not matter. Three ranges of
    // one descriptor each give descriptors=3.
    EXPECT_NE(device.log().calls.back().find("createDescriptorSet ranges=3 descriptors=3"), std::string::npos);

    // Creating again releases the previous set.
    bindable.createDescriptorSet(&device);
    // The destruction is the last entry, so the new set was created before the old one was let go.
    EXPECT_NE(device.log().calls.back().find("destroyed"), std::string::npos);
    EXPECT_TRUE(device.breaches().empty());
}

// The builder must own what its description points to: the ranges and the sampler arrays behind
// them. The sources are destroyed before end() is called, and the description is read after that.
TEST_F(DescriptorSets, LayoutKeepsItsOwnSamplerArraysAfterTheSetsAreGone) {
    RenderPipelineLayoutBuilder layoutBuilder;
    layoutBuilder.begin();
    layoutBuilder.addPushConstant(0, 0, 16, RenderShaderStageFlag::COMPUTE);
    {
        // Allocated on the heap, so leaving the scope frees their storage and a pointer kept into
        // it becomes a use after free.
        const auto framebufferRenderer = std::make_unique<FramebufferRendererDescriptorSet>(nullptr, library, false);
        const auto screen = std::make_unique<ScreenDescriptorSet>(nullptr, library.nearestSamplers.borderBorder.get());
        // The return value is the set's number in the layout, counted up from 0 in the order of
        // the calls.
        EXPECT_EQ(layoutBuilder.addDescriptorSet(*framebufferRenderer), 0u);
        EXPECT_EQ(layoutBuilder.addDescriptorSet(*screen), 1u);
        // More sets than the combined range array first had room for, so it moves.
        for (int i = 0; i < 8; ++i) {
            // Destroyed at the end of its iteration, before the next one is added. The combined
            // ranges grow to 66 + 2 + 8 × 3 = 92.
            const FramebufferDescriptorSet framebuffer(nullptr);
            layoutBuilder.addDescriptorSet(framebuffer);
        }
    }
    layoutBuilder.end();

    // Reading the sampler arrays of sets destroyed above: ASan reports any pointer into them.
    const RenderPipelineLayoutDesc& desc = layoutBuilder.getDesc();
    ASSERT_EQ(desc.descriptorSetDescsCount, 10u);
    ASSERT_EQ(desc.pushConstantRangesCount, 1u);
    EXPECT_EQ(desc.pushConstantRanges[0].size, 16u);
    EXPECT_EQ(desc.pushConstantRanges[0].offset, 0u);
    const RenderDescriptorSetDesc& set0 = desc.descriptorSetDescs[0];
    ASSERT_EQ(set0.descriptorRangesCount, 66u);
    // Ranges 6 and 23 are the first and last of the eighteen samplers: 6 + 0 is linear wrapWrap
    // and 6 + 17 is nearest clampClamp.
    EXPECT_EQ(set0.descriptorRanges[6].immutableSampler[0], library.linearSamplers.wrapWrap.get());
    EXPECT_EQ(set0.descriptorRanges[23].immutableSampler[0], library.nearestSamplers.clampClamp.get());
    const RenderDescriptorSetDesc& set1 = desc.descriptorSetDescs[1];
    ASSERT_EQ(set1.descriptorRangesCount, 2u);
    EXPECT_EQ(set1.descriptorRanges[1].immutableSampler[0], library.nearestSamplers.borderBorder.get());
    // The last set added, at its last range. Its bindings are 0, 1 and 2, so a wrong offset into
    // the combined array would show here.
    EXPECT_EQ(desc.descriptorSetDescs[9].descriptorRanges[2].binding, 2u);
    // Both flags are off when end() is called without arguments; the next test passes true as the
    // second one and gets allowInputLayout.
    EXPECT_FALSE(desc.isLocal);
    EXPECT_FALSE(desc.allowInputLayout);

    const std::unique_ptr<RenderPipelineLayout> layout = layoutBuilder.create(&device);
    EXPECT_NE(device.log().calls.back().find("createPipelineLayout pushConstantRanges=1 sets=10"), std::string::npos);
}

// The raster layout uses one texture array description for two of its sets, so adding the same
// object again must append a second set and not reuse the first.
TEST_F(DescriptorSets, OneDescriptionAddedTwiceGivesTwoIdenticalSets) {
    const TextureArrayDescriptorSet textures(nullptr, 0, 32);
    RenderPipelineLayoutBuilder layoutBuilder;
    layoutBuilder.begin();
    EXPECT_EQ(layoutBuilder.addDescriptorSet(textures), 0u);
    EXPECT_EQ(layoutBuilder.addDescriptorSet(textures), 1u);
    layoutBuilder.end(false, true);

    const RenderPipelineLayoutDesc& desc = layoutBuilder.getDesc();
    // With no push constant added the pointer is null, not the address of an empty array.
    EXPECT_EQ(desc.pushConstantRanges, nullptr);
    EXPECT_EQ(desc.pushConstantRangesCount, 0u);
    ASSERT_EQ(desc.descriptorSetDescsCount, 2u);
    EXPECT_TRUE(desc.allowInputLayout);
    const RenderDescriptorSetDesc& first = desc.descriptorSetDescs[0];
    const RenderDescriptorSetDesc& second = desc.descriptorSetDescs[1];
    // Copies, not the set's own ranges.
    EXPECT_NE(first.descriptorRanges, textures.getDesc().descriptorRanges);
    // The copies are separate from each other as well, even though their source is the same
    // object.
    EXPECT_NE(first.descriptorRanges, second.descriptorRanges);
    for (const RenderDescriptorSetDesc* set : {&first, &second}) {
        ASSERT_EQ(set->descriptorRangesCount, 1u);
        EXPECT_EQ(set->descriptorRanges[0].type, Type::TEXTURE);
        EXPECT_EQ(set->descriptorRanges[0].count, 32u);
        EXPECT_EQ(set->descriptorRanges[0].binding, 0u);
        EXPECT_TRUE(set->lastRangeIsBoundless);
        // The set was made for 0 textures, so the boundless size is 0 while the range still
        // declares 32 entries.
        EXPECT_EQ(set->boundlessRangeSize, 0u);
    }

    // A second begin starts over.
    layoutBuilder.begin();
    layoutBuilder.end();
    EXPECT_EQ(layoutBuilder.getDesc().descriptorSetDescsCount, 0u);
    EXPECT_EQ(layoutBuilder.getDesc().descriptorSetDescs, nullptr);
}

} // namespace
