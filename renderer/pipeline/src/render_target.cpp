/*
 * Owns the textures of one colour or depth target and records the GPU passes that clear, copy,
 * resolve and downsample them. resize() remakes the textures when a side must grow; framebuffers
 * and descriptor sets are made on first use and dropped together with the textures they refer to.
 * Passes that draw into the main texture end with markUnresolved(), and resolve() refreshes the
 * single-sampled copy only while resolveNeeded is set. Each pass records its barriers before it
 * binds a framebuffer or dispatches. The free functions at the end compute target sizes and
 * scales.
 */
#include "vaelo/render_target.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/thread_exit.h"
#include "texture_desc_2d.h"
#include "vaelo/descriptor_sets.h"
#include "vaelo/framebuffer_change_pool.h"
#include "vaelo/render_worker.h"
#include "vaelo/shader_library.h"
#include "vaelo/shader_records.h"

namespace Vaelo {

namespace {

// Largest side clampSide() lets through. It is even, so roundResolutionScale() can't pass it when
// it rounds an odd width up.
constexpr std::uint32_t MaxTargetSide = 16384;

// Recording allocates nothing once this per-thread list has grown.
std::vector<RenderTextureBarrier>& textureBarriers() {
    struct TargetBarriers;
    auto& barriers = platform::thread_object<std::vector<RenderTextureBarrier>, TargetBarriers>();
    // Callers on one thread share this list, so a pass must record its barriers before it calls
    // anything that fetches the list again; that call would empty it.
    barriers.clear();
    return barriers;
}

void recordTargetBarriers(RenderWorker* worker, RenderBarrierStages stages,
                          const std::vector<RenderTextureBarrier>& list) {
    worker->commandList->barriers(stages, nullptr, 0, list.data(), static_cast<std::uint32_t>(list.size()));
}

// The view covers only the first mip level.
std::unique_ptr<RenderTextureView> createView(RenderTexture* texture, RenderFormat format) {
    RenderTextureViewDesc desc;
    desc.format = format;
    desc.dimension = RenderTextureDimension::TEXTURE_2D;
    desc.mipLevels = 1;
    desc.mipSlice = 0;
    return texture->createTextureView(desc);
}

// There is one colour attachment in each framebuffer made here, which is why a depth target has to
// bring a dummy colour texture. A null depth means no depth attachment.
std::unique_ptr<RenderFramebuffer> createFramebuffer(RenderWorker* worker, const RenderTexture* color,
                                                     const RenderTexture* depth) {
    const RenderTexture* colorAttachments[] = {color};
    RenderFramebufferDesc desc;
    desc.colorAttachments = colorAttachments;
    desc.colorAttachmentsCount = 1;
    desc.depthAttachment = depth;
    desc.depthAttachmentReadOnly = false;
    return worker->device->createFramebuffer(desc);
}

void setViewportAndScissor(RenderCommandList* commandList, float x, float y, float width, float height) {
    const RenderViewport viewport{x, y, width, height, 0.0f, 1.0f};
    commandList->setViewports(&viewport, 1);
    // The scissor rounds outwards so that it never cuts into a fractional viewport: x 10.5 with
    // width 20 spans 10.5 to 30.5, and the scissor spans 10 to 31.
    const RenderRect scissor{static_cast<std::int32_t>(std::floor(x)), static_cast<std::int32_t>(std::floor(y)),
                             static_cast<std::int32_t>(std::ceil(x + width)),
                             static_cast<std::int32_t>(std::ceil(y + height))};
    commandList->setScissors(&scissor, 1);
}

// The input set of a resolve draw reads the multisampled texture itself.
TextureInputSet* resolveInputOf(RenderWorker* worker, RenderTarget* target) {
    // Cached on the target whose texture it reads. releaseTextures() drops it, so a remade texture
    // gets a fresh set instead of one that points to the old texture.
    if (target->resolveInputSet == nullptr) {
        target->resolveInputSet = std::make_unique<TextureInputSet>(worker->device);
        target->resolveInputSet->descriptorSet->setTexture(target->resolveInputSet->gInput, target->texture.get(),
                                                           RenderTextureLayout::SHADER_READ, target->textureView.get());
    }
    return target->resolveInputSet.get();
}

// Nearest integer, halves away from zero.
std::int64_t nearest(float value) {
    return static_cast<std::int64_t>(std::llround(value));
}

// Limits a side to 1 through MaxTargetSide. Zero and negative values give 1, and the comparison is
// made in 64 bits before the value is narrowed, so a huge side can't wrap to a small one.
std::uint32_t clampSide(std::int64_t value) {
    if (value < 2) {
        return 1;
    }
    return value >= MaxTargetSide ? MaxTargetSide : static_cast<std::uint32_t>(value);
}

} // namespace

// Creates no GPU objects. The format and textures come from resize(), setupColor() or
// setupDepth(), one of which has to run before any pass is recorded.
RenderTarget::RenderTarget(std::uint32_t address, std::uint32_t type, const RenderMultisampling& multisampling,
                           bool usesHDR)
    : multisampling(multisampling), address(address), type(type), usesHDR(usesHDR) {}

// Members go in reverse order: the descriptor sets first, `texture` last.
RenderTarget::~RenderTarget() = default;

// Drops the framebuffers and descriptor sets along with the textures, because they refer to them
// and their creators only check for null. Anything left here would go on using an old texture
// after a resize. Size and generation are left to the setup functions.
void RenderTarget::releaseTextures() {
    textureView.reset();
    resolvedTextureView.reset();
    texture.reset();
    resolvedTexture.reset();
    downsampledTexture.reset();
    dummyTexture.reset();
    framebuffer.reset();
    resolvedFramebuffer.reset();
    copyInputSet.reset();
    sampleInputSet.reset();
    resolveInputSet.reset();
    downsampleSet.reset();
    writeInputSet.reset();
}

// Grows each axis on its own and never shrinks: a 640x480 target asked for 320x960 becomes
// 640x960. True means the textures were remade and their contents lost, so the caller has to fill
// them again; false means nothing changed.
bool RenderTarget::resize(RenderWorker* worker, std::uint32_t newWidth, std::uint32_t newHeight) {
    if (newWidth <= width && newHeight <= height) {
        return false;
    }
    const std::uint32_t grownWidth = std::max(newWidth, width);
    const std::uint32_t grownHeight = std::max(newHeight, height);
    if (type == DepthType) {
        setupDepth(worker, grownWidth, grownHeight);
    } else {
        setupColor(worker, grownWidth, grownHeight);
    }
    return true;
}

// Replaces the depth texture without keeping its contents. Depth targets get no resolved copy, so
// sampledTexture() returns the depth texture itself even when it is multisampled.
void RenderTarget::setupDepth(RenderWorker* worker, std::uint32_t newWidth, std::uint32_t newHeight) {
    releaseTextures();
    width = newWidth;
    height = newHeight;
    // The downsampled texture has just been released. Zero matches no factor downsample() can use,
    // since that is at least 1.
    downsampledMultiplier = 0;
    format = depthBufferFormat();

    RenderClearValue clearValue;
    clearValue.format = format;
    // The same depth clearDepth() uses. Keep the two equal, as graphics APIs may clear more slowly
    // with a value other than the one given at creation.
    clearValue.depth = 1.0f;
    texture = worker->device->createTexture(
        textureDesc2D(width, height, multisampling, format, &clearValue, RenderTextureFlag::DEPTH_TARGET, true));
    textureView = createView(texture.get(), format);
    texture->setName("Render Target Depth #" + std::to_string(address));
    // Tells holders of this target's pointer, such as RenderFramebufferCache, that the texture
    // behind it was replaced.
    textureGeneration++;
}

// Replaces the colour texture without keeping its contents, and adds a single-sampled twin when
// the target is multisampled.
void RenderTarget::setupColor(RenderWorker* worker, std::uint32_t newWidth, std::uint32_t newHeight) {
    releaseTextures();
    width = newWidth;
    height = newHeight;
    downsampledMultiplier = 0;
    format = colorBufferFormat(usesHDR);

    RenderClearValue clearValue;
    clearValue.format = format;
    // Matches the colour clearColor() writes; change both together.
    clearValue.color = {0.0f, 0.0f, 0.0f, 1.0f};
    RenderTextureDesc desc =
        textureDesc2D(width, height, multisampling, format, &clearValue, RenderTextureFlag::RENDER_TARGET, true);
    texture = worker->device->createTexture(desc);
    textureView = createView(texture.get(), format);
    texture->setName("Render Target Color #" + std::to_string(address));
    textureGeneration++;

    // The description is reused with only the multisampling reset, so size and format agree with
    // the main texture, as a resolve needs. A null resolvedTexture is how the other methods
    // recognise a target that needs no resolve.
    if (multisampling.sampleCount >= 2) {
        desc.multisampling = RenderMultisampling{};
        resolvedTexture = worker->device->createTexture(desc);
        resolvedTextureView = createView(resolvedTexture.get(), format);
        resolvedTexture->setName("Render Target Color Resolved #" + std::to_string(address));
    }
}

// Makes the colour attachment that goes with a depth texture. It takes the target's size and
// sample count, because attachments of one framebuffer have to agree in sample count. Nothing here
// reads its contents.
void RenderTarget::setupDummy(RenderWorker* worker) {
    if (dummyTexture != nullptr) {
        return;
    }
    dummyTexture = worker->device->createTexture(textureDesc2D(width, height, multisampling, colorBufferFormat(usesHDR),
                                                               nullptr, RenderTextureFlag::RENDER_TARGET, true));
    dummyTexture->setName("Render Target Dummy");
}

// Shares the framebuffer member with setupDepthFramebuffer(), and whichever runs first decides its
// attachments. Callers therefore choose by the target's format and must not mix the two.
void RenderTarget::setupFramebuffer(RenderWorker* worker) {
    if (framebuffer == nullptr) {
        framebuffer = createFramebuffer(worker, texture.get(), nullptr);
    }
}

// Needs a resolvedTexture, which only multisampled colour targets have; drawResolve() checks for
// it first.
void RenderTarget::setupResolvedFramebuffer(RenderWorker* worker) {
    if (resolvedFramebuffer == nullptr) {
        resolvedFramebuffer = createFramebuffer(worker, resolvedTexture.get(), nullptr);
    }
}

void RenderTarget::setupDepthFramebuffer(RenderWorker* worker) {
    // The dummy must exist before the framebuffer that attaches it is created.
    setupDummy(worker);
    if (framebuffer == nullptr) {
        framebuffer = createFramebuffer(worker, dummyTexture.get(), texture.get());
    }
}

void RenderTarget::copyFromTarget(RenderWorker* worker, RenderTarget* source, const FixedRect& area,
                                  const ShaderLibrary* shaderLibrary) {
    if (area.isNull()) {
        return;
    }
    // Negative coordinates become 0 here, since a plain conversion to unsigned would turn them
    // into huge values.
    const auto pixels = [](std::int32_t value) { return static_cast<std::uint32_t>(std::max(value, 0)); };
    copyFromTarget(worker, source, pixels(area.left(0)), pixels(area.top(0)), pixels(area.width(0, 1)),
                   pixels(area.height(0, 1)), shaderLibrary);
}

// Converts between colour and depth by drawing: a shader reads the source and writes this target
// inside the given rectangle. Both targets must have been set up, because the direction is chosen
// from their formats. Two targets of the same kind are left untouched.
void RenderTarget::copyFromTarget(RenderWorker* worker, RenderTarget* source, std::uint32_t x, std::uint32_t y,
                                  std::uint32_t copyWidth, std::uint32_t copyHeight,
                                  const ShaderLibrary* shaderLibrary) {
    const bool depthDestination = format == depthBufferFormat();
    const bool depthSource = source->format == depthBufferFormat();
    // Only colour to depth and depth to colour have a pipeline.
    if (depthDestination == depthSource) {
        return;
    }
    // The multisampled variants read the source's own texture, so the source needs no resolve
    // beforehand.
    const bool multisampledSource = source->multisampling.sampleCount >= 2;
    RenderTextureLayout destinationLayout;
    const ShaderRecord* record;
    if (depthDestination) {
        setupDepthFramebuffer(worker);
        destinationLayout = RenderTextureLayout::DEPTH_WRITE;
        record = multisampledSource ? &shaderLibrary->rtCopyColorToDepthMS : &shaderLibrary->rtCopyColorToDepth;
    } else {
        setupFramebuffer(worker);
        destinationLayout = RenderTextureLayout::COLOR_WRITE;
        record = multisampledSource ? &shaderLibrary->rtCopyDepthToColorMS : &shaderLibrary->rtCopyDepthToColor;
    }

    // The set lives on the source because it names only the source texture, so copies to different
    // destinations can reuse it.
    if (source->copyInputSet == nullptr) {
        source->copyInputSet = std::make_unique<RenderTargetCopyDescriptorSet>(worker->device);
        source->copyInputSet->descriptorSet->setTexture(source->copyInputSet->gInput, source->texture.get(),
                                                        RenderTextureLayout::SHADER_READ, source->textureView.get());
    }

    std::vector<RenderTextureBarrier>& barriers = textureBarriers();
    barriers.push_back({texture.get(), destinationLayout});
    barriers.push_back({source->texture.get(), RenderTextureLayout::SHADER_READ});
    if (depthDestination) {
        // The dummy is attached to the depth framebuffer, so it has to be in a colour layout too,
        // although only depth is wanted.
        barriers.push_back({dummyTexture.get(), RenderTextureLayout::COLOR_WRITE});
    }
    recordTargetBarriers(worker, RenderBarrierStage::GRAPHICS, barriers);

    RenderCommandList* commandList = worker->commandList.get();
    commandList->setFramebuffer(framebuffer.get());
    setViewportAndScissor(commandList, static_cast<float>(x), static_cast<float>(y), static_cast<float>(copyWidth),
                          static_cast<float>(copyHeight));
    commandList->setPipeline(record->pipeline.get());
    commandList->setGraphicsPipelineLayout(record->pipelineLayout.get());
    commandList->setGraphicsDescriptorSet(source->copyInputSet->descriptorSet.get(), 0);
    RenderTargetCopyCB constants;
    constants.usesHDR = usesHDR ? 1 : 0;
    commandList->setGraphicsPushConstants(0, &constants);
    commandList->setVertexBuffers(0, nullptr, 0, nullptr);
    // Three vertices with no vertex buffer: the vertex shader has to derive the positions from the
    // vertex index. The viewport and scissor confine the triangle to the copied area.
    commandList->drawInstanced(3, 1, 0, 0);
    markUnresolved();
}

// Draws a set of framebuffer changes, given in unscaled pixels, into this target from row
// rowOffset down. The depth and colour variants differ in framebuffer, layout and shader, but
// share the placement and the draw.
void RenderTarget::drawChanges(RenderWorker* worker, const FramebufferChange* changes, std::uint32_t changesWidth,
                               std::uint32_t changesHeight, std::uint32_t rowOffset,
                               const ShaderLibrary* shaderLibrary) {
    const bool depthTarget = format == depthBufferFormat();
    RenderTextureLayout layout;
    const ShaderRecord* record;
    if (depthTarget) {
        setupDepthFramebuffer(worker);
        layout = RenderTextureLayout::DEPTH_WRITE;
        record = &shaderLibrary->fbChangesDrawDepth;
    } else {
        setupFramebuffer(worker);
        layout = RenderTextureLayout::COLOR_WRITE;
        record = &shaderLibrary->fbChangesDrawColor;
    }

    std::vector<RenderTextureBarrier>& barriers = textureBarriers();
    barriers.push_back({texture.get(), layout});
    // Either image may be absent, and a barrier must not name a null texture.
    if (changes->valueImage != nullptr) {
        barriers.push_back({changes->valueImage.get(), RenderTextureLayout::SHADER_READ});
    }
    if (changes->booleanImage != nullptr) {
        barriers.push_back({changes->booleanImage.get(), RenderTextureLayout::SHADER_READ});
    }
    if (depthTarget) {
        barriers.push_back({dummyTexture.get(), RenderTextureLayout::COLOR_WRITE});
    }
    recordTargetBarriers(worker, RenderBarrierStage::GRAPHICS, barriers);

    RenderCommandList* commandList = worker->commandList.get();
    commandList->setFramebuffer(framebuffer.get());
    // Drawn at the smaller of the two scales and centred along the other axis.
    const float scaleX = resolutionScale.x;
    const float scaleY = resolutionScale.y;
    const float a = static_cast<float>(changesWidth);
    const float b = static_cast<float>(changesHeight);
    const float c = static_cast<float>(rowOffset);
    float x, y, viewportWidth, viewportHeight;
    // For 320x240 changes at scale 4 by 3, the drawn size is 960x720 and x is (1280 - 960) / 2 =
    // 160. At scale 2 by 3 it is 640x480, and y is (720 - 480) / 2 = 120 plus rowOffset * 3. Equal
    // scales take the second branch with no centring shift.
    if (scaleX > scaleY) {
        x = (a * scaleX - a * scaleY) / 2.0f;
        y = c * scaleY;
        viewportWidth = a * scaleY;
        viewportHeight = b * scaleY;
    } else {
        x = 0.0f;
        y = (b * scaleY - b * scaleX) / 2.0f + c * scaleY;
        viewportWidth = a * scaleX;
        viewportHeight = b * scaleX;
    }
    setViewportAndScissor(commandList, x, y, viewportWidth, viewportHeight);
    commandList->setPipeline(record->pipeline.get());
    commandList->setGraphicsPipelineLayout(record->pipelineLayout.get());
    FbChangesDrawCommonCB constants;
    // The shader gets the unscaled size; enlargement comes from the viewport alone.
    constants.Resolution[0] = changesWidth;
    constants.Resolution[1] = changesHeight;
    commandList->setGraphicsPushConstants(0, &constants);
    commandList->setGraphicsDescriptorSet(changes->drawSet->descriptorSet.get(), 0);
    commandList->setVertexBuffers(0, nullptr, 0, nullptr);
    commandList->drawInstanced(3, 1, 0, 0);
    markUnresolved();
}

// Resolves a multisampled source into this target's main texture, by the resolve command or by a
// shader draw. This target should be single-sampled: the barrier names texture, while
// drawResolve() would write to resolvedTexture if there were one.
void RenderTarget::resolveFromTarget(RenderWorker* worker, RenderTarget* source, const ShaderLibrary* shaderLibrary) {
    const bool hardware = shaderLibrary->usesHardwareResolve;
    std::vector<RenderTextureBarrier>& barriers = textureBarriers();
    barriers.push_back(
        {source->texture.get(), hardware ? RenderTextureLayout::RESOLVE_SOURCE : RenderTextureLayout::SHADER_READ});
    barriers.push_back(
        {texture.get(), hardware ? RenderTextureLayout::RESOLVE_DEST : RenderTextureLayout::COLOR_WRITE});
    recordTargetBarriers(worker, hardware ? RenderBarrierStage::COPY : RenderBarrierStage::GRAPHICS, barriers);

    // Only the top left area common to both targets is resolved, so sizes may differ. Pixels of
    // this target outside it keep their old contents.
    const std::uint32_t regionWidth = std::min(source->width, width);
    const std::uint32_t regionHeight = std::min(source->height, height);
    if (hardware) {
        const RenderRect region{0, 0, static_cast<std::int32_t>(regionWidth), static_cast<std::int32_t>(regionHeight)};
        worker->commandList->resolveTextureRegion(texture.get(), 0, 0, source->texture.get(), &region);
    } else {
        drawResolve(worker, resolveInputOf(worker, source), 0, 0, regionWidth, regionHeight, shaderLibrary);
    }

    // The pixels keep the source's scale and alignment, so these values have to travel with them;
    // downsample() reads the multiplier and the box filter misalignment.
    resolutionScale = source->resolutionScale;
    downsampleMultiplier = source->downsampleMultiplier;
    horizontalMisalignment = source->horizontalMisalignment;
    boxFilterMisalignment = source->boxFilterMisalignment;
}

// Records the shader version of a resolve. The caller must already have put the input in a
// readable layout and the output in a colour layout. Output goes to the resolved texture when
// there is one, and otherwise to the main texture.
void RenderTarget::drawResolve(RenderWorker* worker, TextureInputSet* inputSet, std::uint32_t x, std::uint32_t y,
                               std::uint32_t drawWidth, std::uint32_t drawHeight, const ShaderLibrary* shaderLibrary) {
    RenderFramebuffer* target;
    if (resolvedTexture != nullptr) {
        setupResolvedFramebuffer(worker);
        target = resolvedFramebuffer.get();
    } else {
        setupFramebuffer(worker);
        target = framebuffer.get();
    }
    RenderCommandList* commandList = worker->commandList.get();
    commandList->setFramebuffer(target);
    const ShaderRecord& record = shaderLibrary->textureCopyMS;
    commandList->setPipeline(record.pipeline.get());
    commandList->setGraphicsPipelineLayout(record.pipelineLayout.get());
    commandList->setVertexBuffers(0, nullptr, 0, nullptr);
    const float left = static_cast<float>(x);
    const float top = static_cast<float>(y);
    const float regionWidth = static_cast<float>(drawWidth);
    const float regionHeight = static_cast<float>(drawHeight);
    setViewportAndScissor(commandList, left, top, regionWidth, regionHeight);
    commandList->setGraphicsDescriptorSet(inputSet->descriptorSet.get(), 0);
    // Texel = the unit coordinate over the viewport times the size, plus the origin: every
    // pixel reads its own texel of the source.
    TextureCopyCB constants;
    // Despite the names, both pairs are in texels, not in the 0 to 1 range: with x 100 and width
    // 200, the middle of the viewport reads texel 0.5 * 200 + 100 = 200.
    constants.uvScroll[0] = left;
    constants.uvScroll[1] = top;
    constants.uvScale[0] = regionWidth;
    constants.uvScale[1] = regionHeight;
    commandList->setGraphicsPushConstants(0, &constants);
    commandList->drawInstanced(3, 1, 0, 0);
}

// Clears the whole main texture to opaque black. The resolved copy isn't touched, so it stays out
// of date until resolve() runs.
void RenderTarget::clearColor(RenderWorker* worker) {
    setupFramebuffer(worker);
    std::vector<RenderTextureBarrier>& barriers = textureBarriers();
    barriers.push_back({texture.get(), RenderTextureLayout::COLOR_WRITE});
    recordTargetBarriers(worker, RenderBarrierStage::GRAPHICS, barriers);
    worker->commandList->setFramebuffer(framebuffer.get());
    worker->commandList->clearColor(0, RenderColor{0.0f, 0.0f, 0.0f, 1.0f});
    markUnresolved();
}

// Clears depth to 1, the value setupDepth() gave at creation. The dummy needs its barrier because
// binding the framebuffer attaches it, but it isn't cleared.
void RenderTarget::clearDepth(RenderWorker* worker) {
    setupDepthFramebuffer(worker);
    std::vector<RenderTextureBarrier>& barriers = textureBarriers();
    barriers.push_back({texture.get(), RenderTextureLayout::DEPTH_WRITE});
    barriers.push_back({dummyTexture.get(), RenderTextureLayout::COLOR_WRITE});
    recordTargetBarriers(worker, RenderBarrierStage::GRAPHICS, barriers);
    worker->commandList->setFramebuffer(framebuffer.get());
    worker->commandList->clearDepth(true, 1.0f);
    markUnresolved();
}

// Brings the single-sampled copy up to date. Repeated calls cost nothing once the flag is clear,
// and a target without a resolved texture returns at once. The resolve command needs resolve
// layouts at the copy stage, while the shader path needs read and colour layouts at the graphics
// stage.
void RenderTarget::resolve(RenderWorker* worker, const ShaderLibrary* shaderLibrary) {
    if (!resolveNeeded || resolvedTexture == nullptr) {
        return;
    }
    const bool hardware = shaderLibrary->usesHardwareResolve;
    std::vector<RenderTextureBarrier>& barriers = textureBarriers();
    barriers.push_back(
        {texture.get(), hardware ? RenderTextureLayout::RESOLVE_SOURCE : RenderTextureLayout::SHADER_READ});
    barriers.push_back(
        {resolvedTexture.get(), hardware ? RenderTextureLayout::RESOLVE_DEST : RenderTextureLayout::COLOR_WRITE});
    recordTargetBarriers(worker, hardware ? RenderBarrierStage::COPY : RenderBarrierStage::GRAPHICS, barriers);
    if (hardware) {
        worker->commandList->resolveTexture(resolvedTexture.get(), texture.get());
    } else {
        // Input and output don't clash: the set reads the multisampled texture, and drawResolve()
        // writes to resolvedTexture, known to exist here.
        drawResolve(worker, resolveInputOf(worker, this), 0, 0, width, height, shaderLibrary);
    }
    resolveNeeded = false;
}

// Shrinks the picture by a whole factor with a compute box filter. The output texture is kept
// between calls and remade only when the factor changes or the target's textures are released.
void RenderTarget::downsample(RenderWorker* worker, const ShaderLibrary* shaderLibrary) {
    // Has to come first: the filter reads the resolved copy, and resolve() uses the same
    // per-thread barrier list that is filled further down.
    resolve(worker, shaderLibrary);
    // The multiplier comes from the user's configuration: 0 filters as 1, never dividing by it.
    const std::uint32_t factor = std::max<std::uint32_t>(1, downsampleMultiplier);
    if (downsampledMultiplier != factor) {
        downsampledTexture.reset();
        downsampledMultiplier = 0;
    }
    // Division drops a partial last block: width 1288 at factor 2 gives 644, and 1289 gives 644 as
    // well. A factor larger than the side would give 0, which is no valid texture size, hence 1.
    // The dispatch rounds up, so 644 pixels take (644 + 7) / 8 = 81 groups.
    const std::uint32_t outputWidth = factor > width ? 1 : width / factor;
    const std::uint32_t outputHeight = factor > height ? 1 : height / factor;
    if (downsampledTexture == nullptr) {
        downsampledTexture = worker->device->createTexture(
            textureDesc2D(outputWidth, outputHeight, RenderMultisampling{}, colorBufferFormat(usesHDR), nullptr,
                          RenderTextureFlag::STORAGE | RenderTextureFlag::UNORDERED_ACCESS, false));
        downsampledTexture->setName("Render Target Downsampled");
        downsampledMultiplier = factor;
    }

    if (downsampleSet == nullptr) {
        downsampleSet = std::make_unique<BoxFilterDescriptorSet>(worker->device);
    }
    RenderTexture* input = sampledTexture();
    // Both bindings are written on each call, because the set outlives a downsampled texture that
    // was remade for another factor.
    downsampleSet->descriptorSet->setTexture(downsampleSet->gInput, input, RenderTextureLayout::SHADER_READ, nullptr);
    downsampleSet->descriptorSet->setTexture(downsampleSet->gOutput, downsampledTexture.get(),
                                             RenderTextureLayout::GENERAL, nullptr);

    BoxFilterCB constants;
    constants.Resolution[0] = static_cast<std::int32_t>(width);
    constants.Resolution[1] = static_cast<std::int32_t>(height);
    constants.ResolutionScale[0] = static_cast<std::int32_t>(factor);
    constants.ResolutionScale[1] = static_cast<std::int32_t>(factor);
    // Only the horizontal axis is shifted, as that is where centring can leave the picture off the
    // filter's block grid.
    constants.Misalignment[0] = boxFilterMisalignment;
    constants.Misalignment[1] = 0;

    std::vector<RenderTextureBarrier>& barriers = textureBarriers();
    barriers.push_back({input, RenderTextureLayout::SHADER_READ});
    barriers.push_back({downsampledTexture.get(), RenderTextureLayout::GENERAL});
    recordTargetBarriers(worker, RenderBarrierStage::COMPUTE, barriers);

    RenderCommandList* commandList = worker->commandList.get();
    commandList->setPipeline(shaderLibrary->boxFilter.pipeline.get());
    commandList->setComputePipelineLayout(shaderLibrary->boxFilter.pipelineLayout.get());
    commandList->setComputePushConstants(0, &constants);
    commandList->setComputeDescriptorSet(downsampleSet->descriptorSet.get(), 0);
    // 8 x 8 pixels per group.
    commandList->dispatch(factor > width ? 1 : (outputWidth + 7) / 8, factor > height ? 1 : (outputHeight + 7) / 8, 1);
}

// Picks the single-sampled copy of a multisampled colour target, and otherwise the main texture.
// It doesn't resolve, so a caller that needs current pixels must call resolve() first.
RenderTexture* RenderTarget::sampledTexture() const {
    return resolvedTexture != nullptr ? resolvedTexture.get() : texture.get();
}

// Tests the same condition as sampledTexture(), so that the view and the texture belong together.
RenderTextureView* RenderTarget::sampledTextureView() const {
    return resolvedTexture != nullptr ? resolvedTextureView.get() : textureView.get();
}

// Computes the scaled size and how far the centred picture lies off the grid of vertical-scale
// pixels. For 320x240 at scale 4 by 3, the size is 1280x720, the picture at vertical scale is 960
// wide, and the margin is 160. Since 160 % 3 is 1, the misalignment is 2, which moves the margin
// to 162, a multiple of 3.
void scaledRenderTargetSize(std::uint32_t width, std::uint32_t height, float2 scale, std::uint32_t& outWidth,
                            std::uint32_t& outHeight, std::uint32_t& outMisalignment) {
    outWidth = clampSide(nearest(static_cast<float>(width) * scale.x));
    outHeight = clampSide(nearest(static_cast<float>(height) * scale.y));
    const std::uint32_t widthAtVerticalScale = clampSide(nearest(static_cast<float>(width) * scale.y));
    const std::uint32_t half =
        static_cast<std::uint32_t>(std::abs(static_cast<std::int64_t>(outWidth) - widthAtVerticalScale) / 2);
    std::int64_t group = nearest(scale.y);
    // A vertical scale that rounds to 0 would make the remainder below divide by zero. With a
    // group of 1, the misalignment is 0.
    if (group < 2) {
        group = 1;
    }
    // The outer remainder turns a full group into 0 when the margin is already aligned, so the
    // result stays below the group size.
    const std::int64_t misalignment = (group - static_cast<std::int64_t>(half) % group) % group;
    outMisalignment = static_cast<std::uint32_t>(misalignment);
}

// Adjusts scale.x in place, and in the returned value, so that the scaled width is a whole even
// number. Width 320 at 2.128 gives 681, raised to 682, so the scale becomes 2.13125. The other
// components are left as they are.
float4 roundResolutionScale(std::uint32_t width, float4& scale) {
    // Nothing to scale: dividing by the width would make the scale infinite or NaN.
    if (width == 0) {
        return scale;
    }
    std::uint32_t scaledWidth = clampSide(nearest(scale.x * static_cast<float>(width)));
    if (scaledWidth % 2 != 0) {
        scaledWidth++;
    }
    scale.x = static_cast<float>(scaledWidth) / static_cast<float>(width);
    return scale;
}

} // namespace Vaelo
