// Specialized raster shaders without a GPU: every embedded module parses, curated and random
// descriptions specialize into modules the SPIR-V validator accepts, and the shader cache on the
// recording mock device builds real specializations, survives hostile modules handed in through
// its module seam, and follows a multisampling change made while its threads are busy.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "raster_recording_device.h"
#include "raster_specialization_support.h"
#include "vaelo/raster_shader.h"
#include "vaelo/shader_cache.h"
#include "vaelo/spirv_optimizer.h"

namespace {
// Names that other sources of this program also define.
namespace raster_shader {

using namespace Vaelo;
using namespace Vaelo::testing;

bool slowSweeps() {
    return std::getenv("VAELO_SLOW_SWEEPS") != nullptr;
}

void waitIdle(ShaderCache& cache) {
    while (!cache.isIdle()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Validating a pixel module (about 100 KB after folding) dominates the time, so the default run
// takes the curated table and a few random descriptions and the slow run several hundred.
//
// Specializes each description's vertex module and its pixel module at one and at four samples
// (taking turns), and validates both outputs.
void specializeAndValidate(const RasterSpecializationModules& modules, const std::vector<ShaderDescription>& list) {
    std::vector<std::uint8_t> output;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const ShaderDescription& d = list[i];
        SCOPED_TRACE(describeWords(d));
        RenderMultisampling multisampling;
        multisampling.sampleCount = i % 2 == 0 ? 1 : 4;
        const SpirvSpecConstant constants[] = {{0, {d.omL}}, {1, {d.omH}}, {2, {d.ccL}}, {3, {d.ccH}}, {4, {d.flags}}};
        for (const std::uint32_t slot :
             {RasterShader::vertexModuleSlot(d), RasterShader::pixelModuleSlot(d, multisampling)}) {
            ASSERT_TRUE(SpirvOptimizer::specialize(modules.shaders[slot], constants, 5, output, true)) << slot;
            EXPECT_LT(output.size(), modules.source.spirv[slot].byteSize) << slot;
            const std::string errors = spirvValidationErrors(output.data(), output.size());
            ASSERT_TRUE(errors.empty()) << "module " << slot << ": " << errors;
        }
    }
}

TEST(RasterShaderModules, EveryModuleParsesAndDescriptionsSpecializeIntoValidModules) {
    for (const bool indexed : {false, true}) {
        SCOPED_TRACE(indexed ? "indexed texture arrays" : "32 textures");
        RasterSpecializationModules modules;
        RasterShader::parseSpecializationModules(modules, RasterShaderModules::embedded(indexed));
        for (std::uint32_t slot = 0; slot < RasterShaderModules::SpirvModuleCount; ++slot) {
            EXPECT_TRUE(modules.parsed[slot]) << slot;
        }
        if (indexed && !slowSweeps()) {
            // The indexed pixel modules differ only in the array length and access decorations.
            std::vector<ShaderDescription> few = curatedDescriptions(0);
            few.resize(6);
            specializeAndValidate(modules, few);
            continue;
        }
        std::vector<ShaderDescription> list = curatedDescriptions(0);
        const std::vector<ShaderDescription> hdr = curatedDescriptions(SpecFlagHDR | (2u << 30));
        list.insert(list.end(), hdr.begin(), hdr.begin() + 8);
        const std::vector<ShaderDescription> random = randomDescriptions(slowSweeps() ? 600 : 10, indexed ? 7 : 3, 0);
        list.insert(list.end(), random.begin(), random.end());
        specializeAndValidate(modules, list);
    }
}

TEST(RasterShaderModules, SlotsFollowShadeAndSampleCount) {
    ShaderDescription d;
    RenderMultisampling one;
    RenderMultisampling four;
    four.sampleCount = 4;
    d.flags = SpecFlagSmooth;
    EXPECT_EQ(RasterShader::vertexModuleSlot(d), 0u);
    EXPECT_EQ(RasterShader::pixelModuleSlot(d, one), 2u);
    EXPECT_EQ(RasterShader::pixelModuleSlot(d, four), 3u);
    d.flags = 0;
    EXPECT_EQ(RasterShader::vertexModuleSlot(d), 1u);
    EXPECT_EQ(RasterShader::pixelModuleSlot(d, one), 4u);
    EXPECT_EQ(RasterShader::pixelModuleSlot(d, four), 5u);
}

struct MockCache {
    RasterMockFixture fixture;
    ShaderCache cache{2, 1};

    void setup(std::uint32_t samples) {
        RenderMultisampling multisampling;
        multisampling.sampleCount = samples;
        cache.setup(&fixture.device, RenderShaderFormat::SPIRV, fixture.library, multisampling);
        cache.getUbershader()->waitForPipelineCreation();
    }
};

// Broken modules handed in through the seam: each failed parse says so in one line, every build
// that needs such a module publishes nothing (one line naming its hash) while the ubershader is
// whole, and a later set-up with the intact modules builds again.
TEST(RasterShaderModules, HostileModulesBuildNothingAndIntactOnesBuildAgain) {
    const RasterShaderModules intact = RasterShaderModules::embedded(false);
    std::vector<std::vector<std::uint32_t>> storage;
    const auto copyOf = [&](const RasterShaderModules::Spirv& module) {
        storage.emplace_back(module.words, module.words + module.byteSize / 4);
        return storage.size() - 1;
    };
    struct Breakage {
        const char* name;
        // Index of the broken copy in `storage` and its byte size.
        std::size_t copy;
        std::size_t byteSize;
    };
    storage.reserve(16);
    std::vector<Breakage> breakages;
    breakages.push_back({"19 bytes", copyOf(intact.spirv[2]), 19});
    const std::size_t half = copyOf(intact.spirv[2]);
    breakages.push_back({"half a module", half, (storage[half].size() / 2) * 4});
    // Cut inside an instruction: the first instruction after the header holds more than one
    // word, so a stream ending one word into it ends mid-instruction.
    const std::size_t cut = copyOf(intact.spirv[2]);
    breakages.push_back({"cut inside an instruction", cut, (5 + 1) * 4});
    const std::size_t magic = copyOf(intact.spirv[2]);
    storage[magic][0] ^= 1u << 7;
    breakages.push_back({"magic bit flipped", magic, storage[magic].size() * 4});
    const std::size_t bound = copyOf(intact.spirv[2]);
    storage[bound][3] ^= 1u << 30;
    breakages.push_back({"id bound bit flipped", bound, storage[bound].size() * 4});
    const std::size_t length = copyOf(intact.spirv[2]);
    storage[length][5] ^= 0xFFFFu << 16;
    breakages.push_back({"word count bits flipped", length, storage[length].size() * 4});

    MockCache mock;
    ShaderDescription d = curatedDescriptions(0)[0];
    ASSERT_EQ(RasterShader::pixelModuleSlot(d, RenderMultisampling{}), 2u);
    for (const Breakage& breakage : breakages) {
        SCOPED_TRACE(breakage.name);
        RasterShaderModules hostile = intact;
        hostile.spirv[2] = {storage[breakage.copy].data(), breakage.byteSize};
        mock.cache.setSpecializationModuleSource(hostile);
        ::testing::internal::CaptureStderr();
        mock.setup(1);
        std::string errors = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
        for (std::uint32_t i = 0; i < 8; ++i) {
            EXPECT_NE(mock.cache.getUbershader()->getPipeline(i & 1, i & 2, i & 4), nullptr);
        }
        ::testing::internal::CaptureStderr();
        mock.cache.submit(d);
        waitIdle(mock.cache);
        errors = ::testing::internal::GetCapturedStderr();
        char hash[17];
        std::snprintf(hash, sizeof(hash), "%016llX", static_cast<unsigned long long>(d.hash()));
        EXPECT_EQ(errors, "Failed to build the specialized shader of description " + std::string(hash) + ".\n");
        EXPECT_EQ(mock.cache.getSpecializedShader(d), nullptr);
        EXPECT_EQ(mock.cache.specializedShaderCount(), 0u);
        // Flat shading uses the other, intact pixel module.
        ShaderDescription flat = d;
        flat.flags &= ~SpecFlagSmooth;
        mock.cache.submit(flat);
        waitIdle(mock.cache);
        EXPECT_NE(mock.cache.getSpecializedShader(flat), nullptr);
        mock.cache.discardAndWait();
        mock.cache.reset();
    }
    mock.cache.setSpecializationModuleSource(intact);
    mock.setup(1);
    mock.cache.submit(d);
    waitIdle(mock.cache);
    EXPECT_NE(mock.cache.getSpecializedShader(d), nullptr);
}

// Random bit flips anywhere: whatever parses may build, nothing crashes (ASan watches).
TEST(RasterShaderModules, RandomBitFlipsNeverCrashABuild) {
    const RasterShaderModules intact = RasterShaderModules::embedded(false);
    MockCache mock;
    std::mt19937 random(11);
    const std::vector<ShaderDescription> descriptions = curatedDescriptions(0);
    for (int round = 0; round < 6; ++round) {
        std::vector<std::uint32_t> vertex(intact.spirv[0].words, intact.spirv[0].words + intact.spirv[0].byteSize / 4);
        std::vector<std::uint32_t> pixel(intact.spirv[2].words, intact.spirv[2].words + intact.spirv[2].byteSize / 4);
        for (int flip = 0; flip < 4; ++flip) {
            vertex[5 + random() % (vertex.size() - 5)] ^= 1u << (random() % 32);
            pixel[5 + random() % (pixel.size() - 5)] ^= 1u << (random() % 32);
        }
        RasterShaderModules hostile = intact;
        hostile.spirv[0] = {vertex.data(), vertex.size() * 4};
        hostile.spirv[2] = {pixel.data(), pixel.size() * 4};
        mock.cache.setSpecializationModuleSource(hostile);
        ::testing::internal::CaptureStderr();
        mock.setup(1);
        for (std::size_t i = 0; i < descriptions.size(); i += 4) {
            mock.cache.submit(descriptions[i]);
        }
        waitIdle(mock.cache);
        ::testing::internal::GetCapturedStderr();
        mock.cache.discardAndWait();
        mock.cache.reset();
    }
}

// The multisampling change while compile threads are busy: discard, reset, set up again; every
// shader built afterwards is made for the new sample count.
TEST(RasterShaderModules, MultisamplingChangeWhileThreadsAreBusy) {
    MockCache mock;
    mock.setup(1);
    const std::vector<ShaderDescription> descriptions = randomDescriptions(24, 5, 0);
    for (const ShaderDescription& d : descriptions) {
        mock.cache.submit(d);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    mock.cache.discardAndWait();
    mock.cache.reset();
    EXPECT_EQ(mock.cache.specializedShaderCount(), 0u);
    const std::size_t pipelinesBefore = mock.fixture.device.pipelines().size();
    mock.setup(4);
    for (const ShaderDescription& d : descriptions) {
        mock.cache.submit(d);
    }
    waitIdle(mock.cache);
    EXPECT_EQ(mock.cache.specializedShaderCount(), descriptions.size());
    const auto pipelines = mock.fixture.device.pipelines();
    ASSERT_GE(pipelines.size(), pipelinesBefore + descriptions.size());
    for (std::size_t i = pipelinesBefore; i < pipelines.size(); ++i) {
        EXPECT_EQ(pipelines[i].desc.multisampling.sampleCount, 4u) << i;
    }
    for (const ShaderDescription& d : descriptions) {
        RasterShader* shader = mock.cache.getSpecializedShader(d);
        ASSERT_NE(shader, nullptr);
        EXPECT_EQ(shader->description, d);
        EXPECT_EQ(shader->pipeline != nullptr, true);
    }
}

} // namespace raster_shader
} // namespace
