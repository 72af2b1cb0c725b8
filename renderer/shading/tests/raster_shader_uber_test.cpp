// The ubershader on the recording mock, with pipeline creations that can be held back or fail:
// its shaders, layout and noise pipelines, how the eight pipelines are spread over the pipeline
// threads, that no other group starts before pipeline 0's creation is over, and that waiting and
// destruction always end, also when pipeline 0 cannot be made. Runs under the thread sanitizer.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "raster_recording_device.h"
#include "shaders/RasterDitherNoiseAddPS.h"
#include "shaders/RasterDitherNoiseSubNegativePS.h"
#include "shaders/RasterDitherNoiseSubPS.h"
#include "shaders/RasterUberIndexedMSPS.h"
#include "shaders/RasterUberIndexedPS.h"
#include "shaders/RasterUberMSPS.h"
#include "shaders/RasterUberPS.h"
#include "shaders/RasterUberVS.h"
#include "vaelo/raster_shader_uber.h"

namespace {

using namespace Vaelo;
using namespace Vaelo::testing;

struct UberFixture : RasterMockFixture {
    using RasterMockFixture::RasterMockFixture;

    std::unique_ptr<RasterShaderUber> create(std::uint32_t threads, std::uint32_t samples = 1,
                                             RenderShaderFormat format = RenderShaderFormat::SPIRV) {
        RenderMultisampling multisampling;
        multisampling.sampleCount = samples;
        return std::make_unique<RasterShaderUber>(&device, format, multisampling, library, threads);
    }
};

// The ubershader index of a pipeline description, from the state its options set; -1 for the
// noise pipelines, whose depth function is never.
int uberIndex(const RenderGraphicsPipelineDesc& desc) {
    if (desc.depthFunction == RenderComparisonFunction::NEVER) {
        return -1;
    }
    return (desc.depthFunction == RenderComparisonFunction::LESS ? 1 : 0) + (desc.depthWriteEnabled ? 2 : 0) +
           (desc.renderTargetBlend[0].dstBlendAlpha == RenderBlend::ONE ? 4 : 0);
}

std::vector<std::vector<std::uint32_t>> groupIndices(const RasterShaderUber& uber) {
    std::vector<std::vector<std::uint32_t>> groups;
    for (const auto& group : uber.pipelineCreationGroups) {
        groups.emplace_back();
        for (const RasterPipelineCreation& creation : group) {
            groups.back().push_back(RasterShaderUber::pipelineStateIndex(creation.options.zCmp, creation.options.zUpd,
                                                                         creation.options.cvgAdd));
        }
    }
    return groups;
}

TEST(RasterShaderUber, MakesItsShadersLayoutAndEightPipelines) {
    for (const bool usesHDR : {false, true}) {
        SCOPED_TRACE(usesHDR ? "HDR" : "standard");
        UberFixture fixture(usesHDR);
        auto uber = fixture.create(1);
        uber->waitForPipelineCreation();
        EXPECT_TRUE(uber->pipelinesCreated);
        EXPECT_EQ(uber->vertexShader, nullptr);
        EXPECT_EQ(uber->pixelShader, nullptr);
        EXPECT_TRUE(uber->pipelineThreads.empty());
        ASSERT_NE(uber->pipelineLayout, nullptr);
        EXPECT_TRUE(fixture.device.layouts().at(uber->pipelineLayout.get()).allowInputLayout);

        const auto pipelines = fixture.device.pipelines();
        ASSERT_EQ(pipelines.size(), 11u);
        std::vector<int> uberOrder;
        for (const auto& made : pipelines) {
            const RenderGraphicsPipelineDesc& d = made.desc;
            const int index = uberIndex(d);
            EXPECT_EQ(d.pipelineLayout, uber->pipelineLayout.get());
            const auto& vertex = made.vertexShader;
            EXPECT_EQ(vertex.data, static_cast<const void*>(RasterUberVSBlobSPIRV));
            EXPECT_EQ(vertex.size, RasterUberVSBlobSPIRVSize);
            EXPECT_EQ(vertex.entryPoint, "VSMain");
            EXPECT_EQ(made.pixelShader.entryPoint, "PSMain");
            EXPECT_EQ(d.renderTargetFormat[0],
                      usesHDR ? RenderFormat::R16G16B16A16_UNORM : RenderFormat::R8G8B8A8_UNORM);
            EXPECT_EQ(d.inputSlotsCount, 3u);
            EXPECT_EQ(d.cullMode, RenderCullMode::NONE);
            EXPECT_FALSE(d.depthClipEnabled);
            EXPECT_EQ(d.depthTargetFormat, RenderFormat::D32_FLOAT);
            if (index < 0) {
                continue;
            }
            uberOrder.push_back(index);
            EXPECT_EQ(made.pixelShader.data, static_cast<const void*>(RasterUberPSBlobSPIRV));
            EXPECT_EQ(made.result, uber->getPipeline(index & 1, index & 2, index & 4));
            EXPECT_EQ(d.renderTargetBlend[0].srcBlend, RenderBlend::SRC1_ALPHA);
            EXPECT_EQ(d.depthEnabled, (index & 3) != 0);
        }
        // One thread makes them in index order.
        EXPECT_EQ(uberOrder, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
        EXPECT_EQ(uber->getPipeline(false, false, false), uber->pipelines[0].get());
        EXPECT_EQ(uber->getPipeline(true, true, true), uber->pipelines[7].get());
        EXPECT_EQ(uber->getPipeline(true, false, true), uber->pipelines[5].get());
        for (const auto& pipeline : uber->pipelines) {
            EXPECT_NE(pipeline, nullptr);
        }
    }
}

// The noise pipelines: colour one to one, added or subtracted from the target, alpha kept, no
// depth at all.
TEST(RasterShaderUber, NoisePipelinesBlendOverTheColour) {
    UberFixture fixture;
    auto uber = fixture.create(2);
    uber->waitForPipelineCreation();
    struct Expected {
        const RenderPipeline* pipeline;
        const void* blob;
        RenderBlendOperation operation;
    };
    const Expected expected[] = {
        {uber->postBlendDitherNoiseAddPipeline.get(), RasterDitherNoiseAddPSBlobSPIRV, RenderBlendOperation::ADD},
        {uber->postBlendDitherNoiseSubPipeline.get(), RasterDitherNoiseSubPSBlobSPIRV,
         RenderBlendOperation::REV_SUBTRACT},
        {uber->postBlendDitherNoiseSubNegativePipeline.get(), RasterDitherNoiseSubNegativePSBlobSPIRV,
         RenderBlendOperation::REV_SUBTRACT},
    };
    const auto pipelines = fixture.device.pipelines();
    for (const Expected& e : expected) {
        ASSERT_NE(e.pipeline, nullptr);
        const auto made =
            std::find_if(pipelines.begin(), pipelines.end(), [&](const auto& p) { return p.result == e.pipeline; });
        ASSERT_NE(made, pipelines.end());
        const RenderGraphicsPipelineDesc& d = made->desc;
        EXPECT_EQ(made->pixelShader.data, e.blob);
        EXPECT_EQ(d.depthFunction, RenderComparisonFunction::NEVER);
        EXPECT_FALSE(d.depthEnabled);
        EXPECT_FALSE(d.depthWriteEnabled);
        EXPECT_FALSE(d.depthClipEnabled);
        EXPECT_EQ(d.depthTargetFormat, RenderFormat::D32_FLOAT);
        EXPECT_FALSE(d.logicOpEnabled);
        const RenderBlendDesc& blend = d.renderTargetBlend[0];
        EXPECT_TRUE(blend.blendEnabled);
        EXPECT_EQ(blend.srcBlend, RenderBlend::ONE);
        EXPECT_EQ(blend.dstBlend, RenderBlend::ONE);
        EXPECT_EQ(blend.blendOp, e.operation);
        EXPECT_EQ(blend.srcBlendAlpha, RenderBlend::ZERO);
        EXPECT_EQ(blend.dstBlendAlpha, RenderBlend::ONE);
        EXPECT_EQ(blend.blendOpAlpha, RenderBlendOperation::ADD);
        EXPECT_EQ(blend.renderTargetWriteMask, 0xF);
    }
}

// The pixel shader follows the sample count and declares as many textures as the device's
// texture arrays hold.
TEST(RasterShaderUber, MultisamplingAndDescriptorIndexingPickThePixelShader) {
    struct Case {
        std::uint32_t samples;
        bool descriptorIndexing;
        const void* blob;
    };
    const Case cases[] = {
        {1, false, RasterUberPSBlobSPIRV},
        {4, false, RasterUberMSPSBlobSPIRV},
        {1, true, RasterUberIndexedPSBlobSPIRV},
        {4, true, RasterUberIndexedMSPSBlobSPIRV},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.samples) + (c.descriptorIndexing ? " samples, indexed" : " samples"));
        UberFixture fixture;
        static_cast<MockRenderDevice&>(*fixture.mockDevice).capabilities.descriptorIndexing = c.descriptorIndexing;
        auto uber = fixture.create(3, c.samples);
        uber->waitForPipelineCreation();
        for (const auto& made : fixture.device.pipelines()) {
            EXPECT_EQ(made.desc.multisampling.sampleCount, c.samples);
            if (uberIndex(made.desc) >= 0) {
                EXPECT_EQ(made.pixelShader.data, c.blob);
            }
        }
    }
}

// Records go round the groups from group 0; a count of 0 is taken as 1, more than 8 as 8.
TEST(RasterShaderUber, SpreadsThePipelinesOverTheThreads) {
    struct Case {
        std::uint32_t threads;
        std::vector<std::vector<std::uint32_t>> groups;
    };
    const Case cases[] = {
        {0, {{0, 1, 2, 3, 4, 5, 6, 7}}},
        {1, {{0, 1, 2, 3, 4, 5, 6, 7}}},
        {3, {{0, 3, 6}, {1, 4, 7}, {2, 5}}},
        {8, {{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}}},
        {12, {{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.threads) + " threads");
        UberFixture fixture;
        // The threads stay at their first creation until the groups have been looked at.
        Gate gate;
        fixture.device.beforePipeline = [&](const RenderGraphicsPipelineDesc& desc) {
            if (uberIndex(desc) >= 0) {
                gate.wait();
            }
            return true;
        };
        auto uber = fixture.create(c.threads);
        EXPECT_EQ(uber->pipelineThreads.size(), c.groups.size());
        EXPECT_EQ(groupIndices(*uber), c.groups);
        gate.open();
        uber->waitForPipelineCreation();
        for (const auto& group : uber->pipelineCreationGroups) {
            EXPECT_TRUE(group.empty());
        }
        for (const auto& pipeline : uber->pipelines) {
            EXPECT_NE(pipeline, nullptr);
        }
    }
}

// With pipeline 0 held back, the constructor returns with the noise pipelines made and no other
// ubershader pipeline started; afterwards every other creation starts after pipeline 0's ended.
TEST(RasterShaderUber, OtherGroupsStartAfterPipelineZero) {
    UberFixture fixture;
    Gate firstPipeline;
    std::mutex mutex;
    std::vector<std::string> events;
    fixture.device.beforePipeline = [&](const RenderGraphicsPipelineDesc& desc) {
        const int index = uberIndex(desc);
        if (index < 0) {
            return true;
        }
        {
            std::lock_guard lock(mutex);
            events.push_back("start " + std::to_string(index));
        }
        if (index == 0) {
            firstPipeline.wait();
        }
        return true;
    };
    auto uber = fixture.create(3);
    EXPECT_NE(uber->postBlendDitherNoiseAddPipeline, nullptr);
    EXPECT_NE(uber->postBlendDitherNoiseSubPipeline, nullptr);
    EXPECT_NE(uber->postBlendDitherNoiseSubNegativePipeline, nullptr);
    // Give the other threads every chance to start early.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    {
        std::lock_guard lock(mutex);
        EXPECT_LE(events.size(), 1u);
        for (const std::string& event : events) {
            EXPECT_EQ(event, "start 0");
        }
    }
    firstPipeline.open();
    uber->waitForPipelineCreation();
    ASSERT_EQ(events.size(), 8u);
    EXPECT_EQ(events[0], "start 0");
    // The device's record of finished creations has pipeline 0 before every other.
    std::vector<int> finished;
    for (const auto& made : fixture.device.pipelines()) {
        if (uberIndex(made.desc) >= 0) {
            finished.push_back(uberIndex(made.desc));
        }
    }
    ASSERT_EQ(finished.size(), 8u);
    EXPECT_EQ(finished[0], 0);
}

TEST(RasterShaderUber, WaitingTwiceReturnsAtOnce) {
    UberFixture fixture;
    auto uber = fixture.create(4);
    uber->waitForPipelineCreation();
    const RenderPipeline* pipelines[RasterShaderUber::PipelineCount];
    for (std::uint32_t i = 0; i < RasterShaderUber::PipelineCount; ++i) {
        pipelines[i] = uber->pipelines[i].get();
    }
    const std::size_t creations = fixture.device.pipelines().size();
    uber->waitForPipelineCreation();
    EXPECT_TRUE(uber->pipelinesCreated);
    EXPECT_EQ(fixture.device.pipelines().size(), creations);
    for (std::uint32_t i = 0; i < RasterShaderUber::PipelineCount; ++i) {
        EXPECT_EQ(uber->pipelines[i].get(), pipelines[i]);
    }
}

// Destroying without a wait joins the threads: every creation has ended, and nothing outlives
// the device (the mock reports a pipeline released after it).
TEST(RasterShaderUber, DestructionWithoutWaitJoinsTheThreads) {
    UberFixture fixture;
    std::atomic<int> ended = 0;
    fixture.device.beforePipeline = [&](const RenderGraphicsPipelineDesc& desc) {
        if (uberIndex(desc) >= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ++ended;
        }
        return true;
    };
    fixture.create(3).reset();
    EXPECT_EQ(ended.load(), 8);
}

// A pipeline the device cannot make leaves its slot null; when that is pipeline 0, the other
// groups still run and the wait ends.
TEST(RasterShaderUber, FailedPipelinesLeaveNullSlots) {
    for (const int failing : {0, 5}) {
        for (const std::uint32_t threads : {1u, 3u, 8u}) {
            SCOPED_TRACE("pipeline " + std::to_string(failing) + " fails, " + std::to_string(threads) + " threads");
            UberFixture fixture;
            fixture.device.beforePipeline = [&](const RenderGraphicsPipelineDesc& desc) {
                return uberIndex(desc) != failing;
            };
            auto uber = fixture.create(threads);
            uber->waitForPipelineCreation();
            for (int i = 0; i < int(RasterShaderUber::PipelineCount); ++i) {
                EXPECT_EQ(uber->pipelines[i] == nullptr, i == failing) << i;
            }
        }
    }
}

TEST(RasterShaderUber, UnknownShaderFormatLeavesItEmpty) {
    UberFixture fixture;
    const std::size_t shaders = fixture.device.shaders().size();
    auto uber = fixture.create(3, 1, RenderShaderFormat::UNKNOWN);
    EXPECT_TRUE(uber->pipelineThreads.empty());
    EXPECT_EQ(uber->pipelineLayout, nullptr);
    uber->waitForPipelineCreation();
    for (std::uint32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(uber->getPipeline(i & 1, i & 2, i & 4), nullptr);
    }
    EXPECT_EQ(uber->postBlendDitherNoiseAddPipeline, nullptr);
    EXPECT_EQ(fixture.device.shaders().size(), shaders);
    EXPECT_TRUE(fixture.device.pipelines().empty());
}

// DXIL has no blobs on this machine: the device is handed no bytecode and reports it, and the
// ubershader carries on.
TEST(RasterShaderUber, DxilFormatAsksForItsOwnBlobs) {
    UberFixture fixture;
    auto uber = fixture.create(2, 1, RenderShaderFormat::DXIL);
    uber->waitForPipelineCreation();
    for (const auto& [shader, made] : fixture.device.shaders()) {
        EXPECT_EQ(made.format, RenderShaderFormat::DXIL);
        EXPECT_EQ(made.data, static_cast<const void*>(RasterUberVSBlobDXIL));
    }
    EXPECT_EQ(fixture.device.pipelines().size(), 11u);
}

} // namespace
