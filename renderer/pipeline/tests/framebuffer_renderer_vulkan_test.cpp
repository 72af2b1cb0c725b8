// The framebuffer renderer on Vulkan: a two-pair workload built by hand (a colour pair with a
// fill, rectangles sampling a texture-cache slot and a framebuffer copy, screen-space triangles
// cut by their scissor, RSP-processed triangles and two vertex depth tests; a depth-only pair with a depth fill) drawn
// at one and four samples through specialized raster shaders and read back against the pixels each command must give.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "vaelo/buffer_uploader.h"
#include "vaelo/framebuffer_manager.h"
#include "vaelo/framebuffer_renderer.h"
#include "vaelo/raster_pipeline.h"
#include "vaelo/raster_shader.h"
#include "vaelo/render_framebuffer_cache.h"
#include "vaelo/render_target.h"
#include "vaelo/render_worker.h"
#include "vaelo/shader_cache.h"
#include "vaelo/shader_library.h"
#include "vaelo/testing/texture_readback.h"
#include "vaelo/testing/vulkan_validation.h"
#include "vaelo/texture.h"
#include "vaelo/workload.h"

namespace Vaelo {
namespace {
// Names that other sources of this program also define.
namespace framebuffer_renderer_vulkan {

using testing::TexturePixels;
using testing::VulkanTest;
using testing::VulkanTestDevice;

// Native 32 x 16 drawn at twice the resolution.
constexpr std::uint32_t NativeWidth = 32;
constexpr std::uint32_t NativeHeight = 16;
constexpr std::uint32_t Scale = 2;
// Gives 64 x 32 target pixels, so native pixel (x, y) covers target pixels (2x, 2y) to (2x + 1, 2y
// + 1), and the last pixel a probe can read is (63, 31).
constexpr std::uint32_t TargetWidth = NativeWidth * Scale;
constexpr std::uint32_t TargetHeight = NativeHeight * Scale;

// As 8-bit targets read back, alpha left out: 0x00BBGGRR.
constexpr std::uint32_t Blue = 0xFF0000;
constexpr std::uint32_t Green = 0x00FF00;
constexpr std::uint32_t Red = 0x0000FF;
constexpr std::uint32_t Yellow = 0x00FFFF;
constexpr std::uint32_t Magenta = 0xFF00FF;
constexpr std::uint32_t Cyan = 0xFFFF00;

// Takes whole native pixels and stores quarter pixels: pixels(16, 0, 20, 8) becomes 64, 0, 80, 32.
FixedRect pixels(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) {
    return FixedRect(left * 4, top * 4, right * 4, bottom * 4);
}

// A one-cycle call whose combiner passes the shade colour and alpha (input d), coverage times
// alpha into a wrapping coverage destination; positions in native pixels.
ShaderDescription shadeDescription() {
    // The description plays two parts: it is the key under which the shader cache is asked for a
    // specialized shader, and addCall stores it in renderParams for each draw. Both uses have to
    // carry the same bits, or the lookup finds no shader.
    ShaderDescription d;
    d.ccH = (4u << 6) | 4u;
    d.omL = (1u << 12) | (1u << 8);
    d.flags = 1u << 3;
    return d;
}

// The same passing texel 0 of a clamped tile with point sampling, positions in clip space.
ShaderDescription textureDescription() {
    ShaderDescription d;
    d.ccH = (1u << 6) | 1u;
    d.omL = (1u << 12) | (1u << 8);
    d.flags = (1u << 0) | (1u << 17) | (2u << 9) | (2u << 11);
    return d;
}

// The lower-right corner is the last texel in quarter texels, not the size: a width of 4 gives (4
// - 1) * 4 = 12, and a width of 1 gives 0.
RDPTile clampedTile(std::uint32_t width, std::uint32_t height) {
    RDPTile tile;
    tile.siz = 3;
    tile.shifts = 1.0f;
    tile.shiftt = 1.0f;
    tile.lrs = float((width - 1) * 4);
    tile.lrt = float((height - 1) * 4);
    tile.cms = 2;
    tile.cmt = 2;
    return tile;
}

// Owns what each test needs to reach the GPU. The worker and the library are built from the device
// inside `vulkan`, so `vulkan` has to be created first and released last.
class FramebufferRendererOnVulkan : public VulkanTest {
protected:
    void SetUp() override {
        VulkanTest::SetUp();
        vulkan = std::make_unique<VulkanTestDevice>();
        // A failed ASSERT leaves SetUp at once and gtest skips the test body, but TearDown still
        // runs; resetting the members that are still null does nothing.
        ASSERT_TRUE(*vulkan);
        device = vulkan->device.get();
        worker = std::make_unique<RenderWorker>(device, "Framebuffer Renderer Test", RenderCommandListType::DIRECT);
        library = std::make_unique<ShaderLibrary>(false, true);
        library->setupCommonShaders(vulkan->renderInterface.get(), device);
    }

    void TearDown() override {
        // The library and the worker go before `vulkan`, because they were made from the device it
        // owns. The raw `device` pointer must not be used after this.
        library.reset();
        worker.reset();
        vulkan.reset();
        VulkanTest::TearDown();
    }

    // Describes the texture as single-sampled and of the full target size, so a multisampled
    // target has to be resolved first and its resolved texture passed in.
    TexturePixels read(RenderTexture& texture, RenderFormat format) {
        RenderTextureDesc desc;
        desc.width = TargetWidth;
        desc.height = TargetHeight;
        desc.format = format;
        return testing::readTexture(*device, *worker->commandQueue, texture, desc);
    }

    // A texture of one colour, in the shader-read layout.
    std::unique_ptr<RenderTexture> solidTexture(std::uint32_t size, std::uint32_t rgba) {
        // `upload` is declared outside the execution block so that the staging memory outlives the
        // copy recorded in it. Texels are little-endian words with red in the low byte: 0xFF00FF00
        // is opaque green and 0xFF0000FF opaque red.
        Texture texture;
        std::unique_ptr<RenderBuffer> upload;
        const std::vector<std::uint32_t> texels(size * size, rgba);
        {
            RenderWorkerExecution execution(worker.get());
            EXPECT_TRUE(texture.setRGBA32(*device, *worker->commandList,
                                          reinterpret_cast<const std::uint8_t*>(texels.data()), size, size, size * 4,
                                          upload));
            const RenderTextureBarrier barrier = {texture.texture.get(), RenderTextureLayout::SHADER_READ};
            worker->commandList->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
        }
        // Only the GPU texture leaves; the local Texture around it is destroyed here, so callers
        // put the result into a holder of their own.
        return std::move(texture.texture);
    }

    std::unique_ptr<VulkanTestDevice> vulkan;
    RenderDevice* device = nullptr;
    std::unique_ptr<RenderWorker> worker;
    std::unique_ptr<ShaderLibrary> library;
};

TEST_F(FramebufferRendererOnVulkan, TwoPairWorkloadDrawsEveryCommandKindAtOneAndFourSamples) {
    const ShaderDescription shade = shadeDescription();
    const ShaderDescription textured = textureDescription();

    // The workload is built once on the CPU and drawn at both sample counts. What belongs to the
    // GPU, its buffers and RSP outputs, is made inside the loop and dropped at the end of each
    // pass.
    Workload workload;
    DrawData& data = workload.drawData;
    // Pair 0: a 32-bit colour image.
    workload.addFramebufferPair(0x100000, 0, 3, NativeWidth, 0x200000);
    // This reference is last used before the second pair is added to workload.pairs. Calls for the
    // colour pair belong above that point.
    FramebufferPair& colorPair = workload.pairs[0];
    colorPair.scissorUnion = pixels(0, 0, NativeWidth, NativeHeight);
    std::uint32_t instance = 0;
    // Appends one call and one entry each to rdpParams and renderParams, so instanceIndex equals
    // the position of the call's entries. The counter runs on across pairs: the colour pair takes
    // 0 to 10 and the depth fill 11. The call is taken by value, so the caller's DrawCall stays
    // unchanged and can serve as a template.
    const auto addCall = [&](FramebufferPair& pair, DrawCall call, const ShaderDescription& description) {
        call.instanceIndex = instance++;
        call.shaderDescription = description;
        call.otherModeL = description.omL;
        // A call that sets no scissor gets the whole native image; of the calls here only the
        // screen-space triangles bring their own.
        if (call.scissor.isNull()) {
            call.scissor = pixels(0, 0, NativeWidth, NativeHeight);
        }
        call.scissorLeftOrigin = call.scissorRightOrigin = DrawCall::noOrigin;
        call.rectLeftOrigin = call.rectRightOrigin = DrawCall::noOrigin;
        data.rdpParams.push_back(RDPParams{});
        data.renderParams.push_back(description);
        pair.addDrawCall(call);
        workload.drawCallCount++;
    };
    // Appends the six corners of two triangles spanning clip space from -1 to 1; the call's rect
    // says where they land. Each use adds six vertices, which is why the calls start at raw
    // vertices 0, 6 and then 12. The zero colours would show up as black if a draw took shade
    // instead of its texture.
    const auto addRectangleVertices = [&] {
        static constexpr float corners[6][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}, {1, 1}, {-1, -1}};
        for (const auto& corner : corners) {
            data.rawPositions.push_back({corner[0], corner[1], 0.0f, 1.0f});
            data.rawTexcoords.push_back({0.0f, 0.0f});
            data.rawColors.push_back({0.0f, 0.0f, 0.0f, 0.0f});
        }
    };

    colorPair.addProjection(0, Projection::Rectangle);
    // The whole image filled blue.
    DrawCall fill;
    // Fill is selected by the cycle type at bit 20 of otherModeH. No shader is submitted to the
    // cache for its empty description.
    fill.otherModeH = DrawCall::cycleFill << 20;
    // The edges are the last quarter pixel inside the image, 127 and 63, and the fill must still
    // reach the last row and column; the probe at (0, 31) checks the bottom one.
    fill.rect = FixedRect(0, 0, NativeWidth * 4 - 1, NativeHeight * 4 - 1);
    // Read from the top byte down this is red 0, green 0, blue 0xFF, alpha 0xFF, which reads back
    // as Blue, 0xFF0000, since the target keeps red in its low byte.
    fill.fillColor = 0x0000FFFF;
    addCall(colorPair, fill, ShaderDescription{});
    // Native (0, 0)-(8, 8) from texture-cache slot 0 (tile 0), (8, 0)-(16, 8) from a framebuffer
    // copy (tile 1).
    DrawCall cacheRect;
    cacheRect.triangleCount = 2;
    cacheRect.rect = pixels(0, 0, 8, 8);
    cacheRect.rdpTileIndex = 0;
    cacheRect.rdpTileCount = 1;
    cacheRect.rawVertexStart = 0;
    addRectangleVertices();
    addCall(colorPair, cacheRect, textured);
    // Copies the triangle count and tile count. Its scissor is still null, because addCall filled
    // in only its own copy of cacheRect.
    DrawCall copyRect = cacheRect;
    copyRect.rect = pixels(8, 0, 16, 8);
    copyRect.rdpTileIndex = 1;
    copyRect.rawVertexStart = 6;
    addRectangleVertices();
    addCall(colorPair, copyRect, textured);

    // Screen-space triangles over (16, 0)-(24, 8), cut by their scissor at x 20.
    colorPair.addProjection(0, Projection::Triangle);
    DrawCall screen;
    screen.triangleCount = 2;
    screen.rawVertexStart = 12;
    // The quad is 8 native pixels wide but only 4 survive. The cut at x 20 is target column 40, so
    // the probe at column 39 expects yellow and the one at 41 the blue fill.
    screen.scissor = pixels(16, 0, 20, 8);
    for (const auto& [x, y] :
         {std::pair{16.0f, 0.0f}, {24.0f, 0.0f}, {16.0f, 8.0f}, {24.0f, 8.0f}, {24.0f, 0.0f}, {16.0f, 8.0f}}) {
        data.rawPositions.push_back({x, y, 0.0f, 1.0f});
        data.rawTexcoords.push_back({0.0f, 0.0f});
        data.rawColors.push_back({1.0f, 1.0f, 0.0f, 1.0f});
    }
    addCall(colorPair, screen, shade);

    // RSP-processed triangles over (24, 0)-(32, 8), indexed.
    colorPair.addProjection(0, Projection::Perspective);
    DrawCall processed;
    processed.triangleCount = 2;
    processed.faceIndicesStart = 0;
    // These index the RSP output vertices, not the raw ones above. Vertices 0 to 3 are the corners
    // of one quad, and both triangles share the edge between 1 and 2.
    data.faceIndices = {0, 1, 2, 2, 1, 3};
    addCall(colorPair, processed, shade);

    // Two vertex depth tests over a background depth of 1: vertex 4 (depth 0.5) lies in front and
    // keeps its section's quad over (24, 8)-(32, 16); vertex 5 (depth 1) does not, so the quad
    // over (16, 8)-(24, 16) collapses onto it and draws nothing.
    const auto addTestSection = [&](std::uint32_t testedVertex, std::uint32_t firstVertex) {
        // Taken before anything is inserted, since the three calls place their indices relative to
        // it.
        const auto first = static_cast<std::uint32_t>(data.faceIndices.size());
        DrawCall begin;
        begin.triangleCount = 1;
        begin.vertexTestZMode = DrawCall::vertexTestBegin;
        begin.vertexTestZIndex = testedVertex;
        begin.faceIndicesStart = first;
        // The begin call's triangle has the tested vertex at all three corners, so it has no area.
        data.faceIndices.insert(data.faceIndices.end(), {testedVertex, testedVertex, testedVertex});
        addCall(colorPair, begin, shade);
        DrawCall quad;
        quad.triangleCount = 2;
        quad.faceIndicesStart = first + 3;
        data.faceIndices.insert(data.faceIndices.end(), {firstVertex, firstVertex + 1, firstVertex + 2, firstVertex + 2,
                                                         firstVertex + 1, firstVertex + 3});
        addCall(colorPair, quad, shade);
        DrawCall end;
        end.vertexTestZMode = DrawCall::vertexTestEnd;
        end.faceIndicesStart = first + 9;
        addCall(colorPair, end, shade);
    };
    addTestSection(4, 6);
    addTestSection(5, 10);
    // One entry per processed vertex: 4 for the magenta quad, 2 tested vertices and 4 for each of
    // the two guarded quads. The texture coordinates below are sized from this count.
    data.worldIndices.assign(14, 0);

    // Pair 1: a depth-only pair whose fill writes depth 0x400 << 6 of 2^18 - 1.
    workload.addFramebufferPair(0x300000, 0, 2, NativeWidth, 0);
    FramebufferPair& depthPair = workload.pairs[1];
    depthPair.flags = FramebufferPair::depthOnlyFlag;
    depthPair.scissorUnion = pixels(0, 0, NativeWidth, NativeHeight);
    depthPair.addProjection(0, Projection::Rectangle);
    // Reuses the colour fill's cycle type and rectangle; only the value written differs.
    DrawCall depthFill = fill;
    // Both 16-bit halves hold 0x1000. Without its two low bits that is 0x400, and shifted left by
    // 6 it is 65536, so the expected depth is 65536 / 262143, about 0.25.
    depthFill.fillColor = 0x10001000;
    addCall(depthPair, depthFill, ShaderDescription{});
    const float expectedDepth = float(0x400 << 6) / 262143.0f;

    // Tile 0 matches the 1 x 1 cached texture and tile 1 the 4 x 4 copy, in the order the two
    // rectangles name them with rdpTileIndex.
    data.rdpTiles = {clampedTile(1, 1), clampedTile(4, 4)};
    data.gpuTiles.resize(2);
    data.gpuTiles[0].textureDimensions[0] = data.gpuTiles[0].textureDimensions[1] = 1.0f;
    data.tileRequests.resize(2);
    data.tileRequests[0].valid = 1;
    data.tileRequests[0].texture = 0x1234;
    data.tileRequests[1].valid = 1;
    data.tileRequests[1].usesFramebufferCopy = 1;
    // Has to equal the id and the copyTargets key of the copy made below, which is how the request
    // names its texture.
    data.tileRequests[1].texture = 77;
    data.tileRequests[1].copyWidth = 4;
    data.tileRequests[1].copyHeight = 4;

    // The texture cache's slot 0 (green) and the framebuffer copy 77 (red).
    Texture cached;
    // `cached` lives outside the sample loop because the renderer's slots only hold its address.
    cached.texture = solidTexture(1, 0xFF00FF00);
    FramebufferManager framebufferManager(0x800000);
    auto copy = std::make_unique<FramebufferCopyTarget>();
    copy->id = 77;
    copy->texture = solidTexture(4, 0xFF0000FF);
    copy->textureWidth = copy->textureHeight = 4;
    copy->width = copy->height = 4;
    framebufferManager.copyTargets[77] = std::move(copy);

    // Parsed once and shared by both sample counts. The shader factory captures the modules by
    // reference, so they are declared ahead of every cache that uses them.
    RasterSpecializationModules modules;
    RasterShader::parseSpecializationModules(
        modules,
        RasterShaderModules::embedded(textureArrayLength(device->getCapabilities()) == TextureArrayLengthIndexed));

    for (const std::uint32_t samples : {1u, 4u}) {
        SCOPED_TRACE(std::to_string(samples) + " samples");
        RenderMultisampling multisampling;
        multisampling.sampleCount = samples;

        // Specialized shaders only: the ubershader is left without pipelines.
        ShaderCache cache(1, 1, [&](const ShaderDescription& description) -> std::unique_ptr<RasterShader> {
            // Reads the pipeline layout from the cache that is calling it, so the layout must be
            // in place before the first submit.
            return std::make_unique<RasterShader>(device, description, cache.getUbershader()->pipelineLayout.get(),
                                                  RenderShaderFormat::SPIRV, multisampling, nullptr, modules);
        });
        cache.setup(device, RenderShaderFormat::UNKNOWN, *library, multisampling);
        // Set after setup and before submit: the factory dereferences this layout for every
        // specialized shader.
        cache.getUbershader()->pipelineLayout = createRasterPipelineLayout(device, *library);
        cache.submit(shade);
        cache.submit(textured);
        // Shaders are built in the background. Rendering must wait for them, because there is no
        // ubershader pipeline to fall back on; the two assertions stop the test if either is
        // absent.
        while (!cache.isIdle()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_NE(cache.getSpecializedShader(shade), nullptr);
        ASSERT_NE(cache.getSpecializedShader(textured), nullptr);

        library->setupMultisamplingShaders(vulkan->renderInterface.get(), device, multisampling);
        // The three addresses repeat those given to addFramebufferPair: colour and depth of pair
        // 0, then the depth image of pair 1.
        RenderTarget color(0x100000, RenderTarget::ColorType, multisampling, false);
        RenderTarget depth(0x200000, RenderTarget::DepthType, multisampling, false);
        RenderTarget depthOnly(0x300000, RenderTarget::DepthType, multisampling, false);
        {
            RenderWorkerExecution execution(worker.get());
            color.setupColor(worker.get(), TargetWidth, TargetHeight);
            depth.setupDepth(worker.get(), TargetWidth, TargetHeight);
            // The vertex tests compare against this cleared depth. The depth-only target gets no
            // clear, so the value read from it has to come from the fill.
            depth.clearDepth(worker.get());
            depthOnly.setupDepth(worker.get(), TargetWidth, TargetHeight);
        }
        RenderFramebufferCache framebufferCache(device);
        const RenderFramebufferEntry& colorEntry =
            framebufferCache.get({{0x100000, NativeWidth, 3, 1}, {0x200000, NativeWidth, 2, 2}, 0}, &color, &depth);
        const RenderFramebufferEntry& depthEntry =
            framebufferCache.get({{}, {0x300000, NativeWidth, 2, 2}, 1}, nullptr, &depthOnly);

        // The RSP outputs hold the processed vertices in native pixels.
        data.ensureRSPOutputs(worker.get(), 12, workload.rspOutputs);
        std::vector<float> positions;
        std::vector<float> colors;
        // Appends four position and four colour floats. The order of the calls below fixes the
        // indices: 0 to 3 magenta quad, 4 and 5 tested vertices, 6 to 9 cyan quad, 10 to 13 white
        // quad.
        const auto vertex = [&](float x, float y, float z, std::array<float, 4> rgba) {
            positions.insert(positions.end(), {x, y, z, 1.0f});
            colors.insert(colors.end(), rgba.begin(), rgba.end());
        };
        const auto quad = [&](float x0, float y0, std::array<float, 4> rgba) {
            vertex(x0, y0, 0.5f, rgba);
            vertex(x0 + 8, y0, 0.5f, rgba);
            vertex(x0, y0 + 8, 0.5f, rgba);
            vertex(x0 + 8, y0 + 8, 0.5f, rgba);
        };
        quad(24, 0, {1, 0, 1, 1});
        // Each tested vertex sits at the centre of the quad it guards: (28, 12) in (24, 8)-(32,
        // 16), and (20, 12) in (16, 8)-(24, 16).
        vertex(28, 12, 0.5f, {});
        vertex(20, 12, 1.0f, {});
        quad(24, 8, {0, 1, 1, 1});
        // White appears nowhere among the expected colours, so if this quad were drawn the "vertex
        // behind" probe would see it instead of blue.
        quad(16, 8, {1, 1, 1, 1});
        const std::vector<float> texcoords(2 * data.worldIndices.size(), 0.0f);
        // Declared outside the block so the staging buffers outlive the execution that copies from
        // them.
        std::vector<std::unique_ptr<RenderBuffer>> staging;
        {
            RenderWorkerExecution execution(worker.get());
            using Stream = std::pair<RSPOutput, const std::vector<float>*>;
            for (const auto& [output, values] :
                 {Stream{ScreenPositionsOutput, &positions}, {TexcoordsOutput, &texcoords}, {ColorsOutput, &colors}}) {
                // With 14 vertices this is 224 bytes each for positions and colours, at four
                // floats a vertex, and 112 for texture coordinates, at two.
                const std::uint64_t bytes = values->size() * sizeof(float);
                staging.push_back(device->createBuffer({bytes, RenderHeapType::UPLOAD, RenderBufferFlag::NONE, false}));
                std::memcpy(staging.back()->map(), values->data(), bytes);
                staging.back()->unmap();
                RenderBufferBarrier barrier = {workload.rspOutputs[output].buffer.get(), RenderBufferAccess::WRITE};
                worker->commandList->barriers(RenderBarrierStage::COPY, &barrier, 1, nullptr, 0);
                worker->commandList->copyBufferRegion({barrier.buffer, 0}, {staging.back().get(), 0}, bytes);
                // The same barrier is used again to turn the buffer from copy destination into
                // graphics input, so that the draws see the copied vertices.
                barrier.access = RenderBufferAccess::READ;
                worker->commandList->barriers(RenderBarrierStage::GRAPHICS, &barrier, 1, nullptr, 0);
            }
        }

        FramebufferRenderer renderer(device, library.get());
        BufferUploader drawUploader(device);
        BufferUploader tileUploader(device);
        // The full sync has uploaded the draw data before the pairs are prepared.
        workload.uploadRanges = {};
        // Works on freshly emptied ranges, so the second pass uploads the same arrays again into
        // new buffers.
        data.updateCounts(workload.uploadRanges);
        data.upload(worker.get(), &drawUploader, workload.uploadRanges, workload.gpuBuffers);
        // The slots are filled by hand after this call, which is given no texture cache: one slot
        // holding the green texture, with no replacement.
        renderer.updateTextureSlots(nullptr);
        renderer.slots.textures = {&cached};
        renderer.slots.replacements = {nullptr};
        renderer.slots.versions = {1};
        renderer.slots.slotCount = 1;
        renderer.slots.changeCounter = 1;
        renderer.resetForWorkload(worker.get(), false, 1.0f, multisampling);
        // Both pairs are prepared before tiles are resolved or anything is recorded; pair 0 draws
        // to colour and depth, pair 1 to the depth-only entry.
        for (std::uint32_t k = 0; k < 2; k++) {
            FramebufferPairInput input;
            input.worker = worker.get();
            input.targets = k == 0 ? &colorEntry : &depthEntry;
            input.workload = &workload;
            input.pairIndex = k;
            input.nativeWidth = NativeWidth;
            input.targetWidth = TargetWidth;
            input.targetHeight = TargetHeight;
            input.shaderCache = &cache;
            input.resolutionScale = {float(Scale), float(Scale)};
            renderer.prepareFramebufferPair(input);
        }
        // Writes the texture indices into gpuTiles, so the tile upload has to come after it. The
        // cached texture keeps slot 0 and the framebuffer copy gets index 1, just past the single
        // cache slot.
        renderer.resolveTextureTiles(data.tileRequests, 2, data.gpuTiles, &framebufferManager, nullptr, 1);
        EXPECT_EQ(data.gpuTiles[0].textureIndex, 0u);
        EXPECT_EQ(data.gpuTiles[1].textureIndex, 1u);

        // The tiles go through an uploader of their own, after the draw data, because their
        // contents are final only once the textures are resolved.
        BufferUpload tiles;
        tiles.data = data.gpuTiles.data();
        tiles.endIndex = data.gpuTiles.size();
        tiles.stride = sizeof(GPUTile);
        tiles.bufferFlags = RenderBufferFlag::STORAGE;
        tiles.bufferPair = &workload.gpuBuffers[GPUTilesBuffer];
        tileUploader.submit(worker.get(), {tiles});

        worker->commandList->begin();
        renderer.uploadAndBind(worker.get(), workload.gpuBuffers, workload.rspOutputs);
        // Recorded ahead of both pairs, since their draws read the uploaded buffers and the
        // compute results.
        renderer.recordUploadsAndCompute(worker.get(), {&drawUploader, &tileUploader}, nullptr, nullptr,
                                         workload.rspOutputs);
        renderer.recordFramebufferPair(worker.get(), 0);
        renderer.recordFramebufferPair(worker.get(), 1);
        worker->commandList->end();
        // The GPU reads upload memory only once the list is executed, so waiting here, after
        // recording and before execute, is early enough.
        renderer.waitForUploads();
        worker->execute();
        worker->wait();
        // Called once the worker has finished. The renderer is new in each pass, so the count is 1
        // both times.
        renderer.advanceFrame();
        EXPECT_EQ(renderer.frameCount, 1u);

        RenderTexture* colorTexture = color.texture.get();
        // Four-sample colour has to be resolved to one sample per pixel before it can be read
        // back.
        if (samples > 1) {
            RenderWorkerExecution execution(worker.get());
            color.resolve(worker.get(), library.get());
            colorTexture = color.resolvedTexture.get();
        }
        const TexturePixels texels = read(*colorTexture, color.format);
        struct Expected {
            const char* what;
            std::uint32_t x;
            std::uint32_t y;
            std::uint32_t rgb;
        };
        // Target pixels (native times 2); each probe sits inside its region.
        for (const Expected& e : std::vector<Expected>{{"fill", 1, 20, Blue},
                                                       {"fill corner", 0, 31, Blue},
                                                       {"cache texture", 2, 2, Green},
                                                       {"cache texture edge", 15, 15, Green},
                                                       {"framebuffer copy", 17, 3, Red},
                                                       {"framebuffer copy edge", 31, 15, Red},
                                                       {"screen triangles", 33, 5, Yellow},
                                                       {"inside the scissor", 39, 14, Yellow},
                                                       {"cut by the scissor", 41, 5, Blue},
                                                       {"processed", 49, 3, Magenta},
                                                       {"processed edge", 63, 15, Magenta},
                                                       {"vertex in front", 50, 20, Cyan},
                                                       {"vertex in front, edge", 63, 31, Cyan},
                                                       {"vertex behind", 36, 20, Blue},
                                                       {"below the draws", 40, 20, Blue}}) {
            // The mask drops alpha, which the expected colours leave out. A probe's native
            // position is half its target one: (31, 15) lies in native pixel (15, 7), the last of
            // the copy rectangle.
            EXPECT_EQ(texels.word(e.x, e.y) & 0xFFFFFF, e.rgb) << e.what << " at " << e.x << ", " << e.y;
        }
        // Depth is read only at one sample, because the test resolves colour but not depth.
        // Opposite corners, (0, 0) and (63, 31), show that the fill spans the whole target.
        if (samples == 1) {
            const TexturePixels depths = read(*depthOnly.texture, RenderFormat::D32_FLOAT);
            EXPECT_FLOAT_EQ(depths.depth(0, 0), expectedDepth);
            EXPECT_FLOAT_EQ(depths.depth(TargetWidth - 1, TargetHeight - 1), expectedDepth);
        }
        // Nothing is left bound for a second workload to meet.
        renderer.releaseDummyTargets();
        EXPECT_EQ(renderer.colorDummy, nullptr);
        // The workload outlives the loop body, so its GPU buffers are dropped by hand and the next
        // sample count starts with none.
        workload.rspOutputs = {};
        for (BufferPair& buffer : workload.gpuBuffers) {
            buffer = BufferPair{};
        }
    }
    // Checked once after the loop, so it covers the work of both sample counts.
    expectNoValidationMessages();
}

} // namespace framebuffer_renderer_vulkan
} // namespace
} // namespace Vaelo
