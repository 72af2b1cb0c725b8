// Framebuffer operations on the recording mock: what preparation decides and what execution
// records for copies and reinterpretations.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "vaelo/descriptor_sets.h"
#include "vaelo/framebuffer_manager.h"
#include "vaelo/render_target_manager.h"
#include "vaelo/render_worker.h"
#include "vaelo/shader_library.h"
#include "vaelo/testing/mock_render_device.h"
#include "vaelo/texture.h"
#include "vaelo/texture_cache.h"

namespace Vaelo {
namespace {
// Names that other sources of this program also define.
namespace framebuffer_operations {

using testing::mockNameOf;
using testing::MockObject;
using testing::MockRenderDevice;

// Runs framebuffer operations in their two stages and checks each one. Preparation looks up the
// sources, sizes the targets and marks operations that cannot run; execution records draws,
// dispatches and barriers into a command list, whose calls the mock device logs as text. The
// fixture keeps one manager, one set of render targets and one open command list, so a test can
// prepare and execute several times and see what carries over. `prepare` has to come before
// `execute`, which relies on its marks and textures.
constexpr std::uint32_t Address = 0x100000;

// The cast is to a reference, so a texture that is not a mock throws instead of giving an empty
// name.
std::string textureName(const RenderTexture* texture) {
    return dynamic_cast<const MockObject&>(*texture).mockName();
}

struct OperationsFixture {
    // Declared first, so it is destroyed last, after the members that hold objects created on it.
    MockRenderDevice device;
    RenderWorker worker{&device, "Test", RenderCommandListType::DIRECT};
    ShaderLibrary library{false, false};
    RenderTargetManager renderTargets;
    FramebufferChangePool pool;
    FramebufferManager manager{0x800000};
    std::unordered_set<RenderTarget*> resized;
    const float4 scale = {1.0f, 1.0f, 0.0f, 0.0f};

    OperationsFixture() {
        // Empty pipelines stand in for compiled shaders. These two, for copies and for
        // reinterpretations, are what the operations in these tests bind.
        library.textureCopy.pipeline = device.createGraphicsPipeline({});
        library.fbReinterpret.pipeline = device.createComputePipeline({});
        worker.commandList->begin();
    }
    ~OperationsFixture() { worker.commandList->end(); }

    void prepare(std::vector<FramebufferOperation>& operations) {
        // Makes the pass hand out descriptor sets from the first one again; without it a second
        // pass would add sets instead of reusing them.
        manager.resetReinterpretSets();
        manager.prepareOperations(&worker, operations, scale, renderTargets, resized);
    }
    // The list's calls recorded by one execution.
    std::vector<std::string> execute(const std::vector<FramebufferOperation>& operations,
                                     TextureCache* textureCache = nullptr) {
        // Drops the calls logged during setup and preparation, so the counts cover this execution
        // alone.
        device.log().clear();
        manager.executeOperations(&worker, pool, nullptr, &library, textureCache, operations, renderTargets, 0, 1);
        return device.log().calls;
    }
};

std::size_t countOf(const std::vector<std::string>& calls, const std::string& part) {
    return static_cast<std::size_t>(std::count_if(
        calls.begin(), calls.end(), [&](const std::string& call) { return call.find(part) != std::string::npos; }));
}

FramebufferTileCopy region(std::uint32_t left, std::uint32_t top, std::uint32_t width, std::uint32_t height) {
    return {Address, 2, 0, left, top, left + width, top + height, width, 0};
}

// 16-bit colour read as 8-bit colour indices.
FramebufferReinterpretation colorIndexFromColor(std::uint64_t source, std::uint64_t destination) {
    FramebufferReinterpretation reinterpretation;
    reinterpretation.sourceId = source;
    reinterpretation.sourceSiz = 2;
    reinterpretation.destinationId = destination;
    reinterpretation.destinationSiz = 1;
    reinterpretation.destinationFormat = 2;
    return reinterpretation;
}

TEST(FramebufferOperations, CopyOfAnUnknownFramebufferRecordsNothingThenRunsOnceItIsKnown) {
    OperationsFixture f;
    const std::uint64_t id = f.manager.acquireCopyTarget(32, 16);
    std::vector<FramebufferOperation> operations = {FramebufferManager::makeCopyOperation(id, region(8, 8, 32, 16))};
    f.prepare(operations);
    EXPECT_TRUE(operations[0].skipped);
    EXPECT_TRUE(f.manager.findCopyTarget(id)->invalid);
    EXPECT_EQ(f.manager.findCopyTarget(id)->texture, nullptr);
    EXPECT_TRUE(f.execute(operations).empty());

    f.manager.updateFramebuffer(Address, 2, 320, 240);
    // The same operation is prepared again: `skipped` and `invalid` are decided anew on every
    // pass, so a copy that failed once can run later.
    f.prepare(operations);
    const FramebufferCopyTarget* target = f.manager.findCopyTarget(id);
    EXPECT_FALSE(operations[0].skipped);
    EXPECT_FALSE(target->invalid);
    EXPECT_TRUE(target->colorRecreated);
    EXPECT_EQ(target->textureWidth, 32u);
    EXPECT_EQ(target->textureHeight, 32u);
    EXPECT_EQ(target->x, 8u);
    EXPECT_EQ(target->y, 8u);
    EXPECT_EQ(f.resized.size(), 1u);
    const std::vector<std::string> calls = f.execute(operations);
    EXPECT_EQ(countOf(calls, "drawInstanced 3 1 0 0"), 1u);
    // The 32 x 16 region lies in a 32 x 32 texture, and the viewport covers the region alone. One
    // draw of three vertices fills it.
    EXPECT_EQ(countOf(calls, "setViewports (0,0 32x16 0-1)"), 1u);
    // The copy has to end with its target readable by shaders, as later draws and
    // reinterpretations sample it.
    EXPECT_EQ(calls.back(), "list#1 barriers stages=0x3 " + textureName(target->texture.get()) + ":SHADER_READ");
    EXPECT_TRUE(f.device.breaches().empty());
}

TEST(FramebufferOperations, CopiesFromOneSourceBindItsInputSetOnce) {
    OperationsFixture f;
    f.manager.updateFramebuffer(Address, 2, 320, 240);
    std::vector<FramebufferOperation> operations;
    for (std::uint32_t i = 0; i < 3; ++i) {
        const std::uint64_t id = f.manager.acquireCopyTarget(16, 16);
        operations.push_back(FramebufferManager::makeCopyOperation(id, region(16 * i, 0, 16, 16)));
    }
    f.prepare(operations);
    const std::vector<std::string> calls = f.execute(operations);
    EXPECT_EQ(countOf(calls, "drawInstanced"), 3u);
    // The three copies differ in region but share a source framebuffer, so the set that holds the
    // source stays bound between them.
    EXPECT_EQ(countOf(calls, "setGraphicsDescriptorSet"), 1u);
    EXPECT_EQ(countOf(calls, "setFramebuffer"), 4u) << "the clear of the fresh render target, then one per copy";
}

TEST(FramebufferOperations, CopyFoundInvalidStaysSkippedWhenAReinterpretationClearsItsTarget) {
    OperationsFixture f;
    f.manager.updateFramebuffer(Address, 2, 320, 240);
    const std::uint64_t source = f.manager.acquireCopyTarget(32, 16);
    const std::uint64_t destination = f.manager.acquireCopyTarget(32, 16);
    std::vector<FramebufferOperation> first = {FramebufferManager::makeCopyOperation(source, region(0, 0, 32, 16))};
    f.prepare(first);
    f.execute(first);

    // The framebuffer is gone; a reinterpretation of the same target follows the copy.
    const std::uint32_t erased[] = {Address};
    // The first pass has given the source target a texture, and erasing the record does not take
    // it away. The new copy is therefore skipped while the reinterpretation can still run on the
    // older pixels. Preparing it clears the target's `invalid` flag, so execution has to go by the
    // operation's own `skipped`, or the copy would be drawn without a framebuffer.
    f.manager.eraseFramebuffers(erased);
    FramebufferReinterpretation reinterpretation = colorIndexFromColor(source, destination);
    std::vector<FramebufferOperation> operations = {first[0],
                                                    FramebufferManager::makeReinterpretOperation(reinterpretation)};
    f.prepare(operations);
    EXPECT_TRUE(operations[0].skipped);
    EXPECT_FALSE(f.manager.findCopyTarget(source)->invalid) << "the reinterpretation found the source's texture";
    const std::vector<std::string> calls = f.execute(operations);
    EXPECT_EQ(countOf(calls, "drawInstanced"), 0u);
    // Groups of 8 x 8 texels: 64 / 8 = 8 across and 16 / 8 = 2 down.
    EXPECT_EQ(countOf(calls, "dispatch 8 2 1"), 1u) << "64 texels of 8-bit pixels from 32 16-bit ones";
    EXPECT_EQ(f.manager.findCopyTarget(destination)->width, 64u);
    // Source width over destination width, 32 / 64.
    EXPECT_EQ(f.manager.findCopyTarget(destination)->sampleScale, 0.5f);
}

TEST(FramebufferOperations, ReinterpretationWithoutItsPaletteBindsTheEmptyOne) {
    OperationsFixture f;
    f.manager.updateFramebuffer(Address, 2, 320, 240);
    const std::uint64_t source = f.manager.acquireCopyTarget(32, 16);
    const std::uint64_t destination = f.manager.acquireCopyTarget(32, 16);
    FramebufferReinterpretation reinterpretation = colorIndexFromColor(source, destination);
    // Covers both ways to have no palette: a hash of 0, and a hash that cannot be looked up
    // because no texture cache is passed.
    for (const std::uint64_t paletteHash : {std::uint64_t{0}, std::uint64_t{0x1234}}) {
        SCOPED_TRACE(paletteHash);
        reinterpretation.paletteHash = paletteHash;
        std::vector<FramebufferOperation> operations = {
            FramebufferManager::makeCopyOperation(source, region(0, 0, 32, 16)),
            FramebufferManager::makeReinterpretOperation(reinterpretation)};
        f.prepare(operations);
        const std::vector<std::string> calls = f.execute(operations);
        ASSERT_NE(f.manager.emptyPaletteTexture, nullptr);
        const FbReinterpretDescriptorSet& set = *f.manager.reinterpretSets.at(0);
        // Spells out the logged call that binds the empty palette to the palette slot of the first
        // set.
        const std::string binding = mockNameOf(set.descriptorSet.get()) + " setTexture " +
                                    std::to_string(set.gInputTLUT) + " " +
                                    textureName(f.manager.emptyPaletteTexture.get()) + " SHADER_READ";
        EXPECT_EQ(countOf(calls, binding), 1u);
        EXPECT_EQ(countOf(calls, "dispatch"), 1u);
        EXPECT_EQ(f.manager.reinterpretSets.size(), 1u) << "sets are reused every pass";
    }
    EXPECT_TRUE(f.device.breaches().empty());
}

TEST(FramebufferOperations, ReinterpretationReadsAHeldPaletteFromItsTMEMImage) {
    OperationsFixture f;
    RenderWorker copyWorker{&f.device, "Texture Copy", RenderCommandListType::COPY};
    TextureCache cache(&f.worker, &copyWorker, 0, nullptr);
    auto palette = std::make_unique<Texture>();
    palette->tmem = f.device.createTexture({});
    // Kept as a plain pointer because the next line moves the palette into the cache, which owns
    // it from then on.
    const RenderTexture* tmem = palette->tmem.get();
    cache.textureMap.add(0x1234, 1, std::move(palette));

    f.manager.updateFramebuffer(Address, 2, 320, 240);
    const std::uint64_t source = f.manager.acquireCopyTarget(32, 16);
    const std::uint64_t destination = f.manager.acquireCopyTarget(32, 16);
    FramebufferReinterpretation reinterpretation = colorIndexFromColor(source, destination);
    reinterpretation.paletteHash = 0x1234;
    reinterpretation.paletteFormat = 0x8000;
    std::vector<FramebufferOperation> operations = {FramebufferManager::makeCopyOperation(source, region(0, 0, 32, 16)),
                                                    FramebufferManager::makeReinterpretOperation(reinterpretation)};
    f.prepare(operations);
    const std::vector<std::string> calls = f.execute(operations, &cache);
    const FbReinterpretDescriptorSet& set = *f.manager.reinterpretSets.at(0);
    EXPECT_EQ(countOf(calls, mockNameOf(set.descriptorSet.get()) + " setTexture " + std::to_string(set.gInputTLUT) +
                                 " " + textureName(tmem) + " SHADER_READ"),
              1u);
    // The empty palette is created on demand, so a pass that finds its palette leaves it unset.
    EXPECT_EQ(f.manager.emptyPaletteTexture, nullptr);
}

} // namespace framebuffer_operations
} // namespace
} // namespace Vaelo
