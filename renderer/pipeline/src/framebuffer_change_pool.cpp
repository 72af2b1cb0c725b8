/*
 * Lends out sets of GPU images that hold a framebuffer change: the new values and a mask, with one
 * descriptor set for writing them and one for drawing from them. acquire reuses a free entry of
 * the same kind and rounded size, or creates one; release and releaseAll only mark entries free,
 * so their images live on for the next acquire. The pool owns the entries, and callers hold plain
 * pointers or ids.
 */
#include "vaelo/framebuffer_change_pool.h"

#include "texture_desc_2d.h"
#include "vaelo/descriptor_sets.h"
#include "vaelo/render_target.h"
#include "vaelo/render_worker.h"

namespace Vaelo {

namespace {

// Rounding makes nearby sizes share entries: 320 stays 320 and 321 becomes 352. Values above
// 0xFFFFFFE0 wrap to 0, which acquire rejects along with a true 0.
std::uint32_t changeRoundUpTo32(std::uint32_t value) {
    return (value + 31u) & ~31u;
}

std::unique_ptr<RenderTexture> createChangeImage(RenderDevice* device, std::uint32_t width, std::uint32_t height,
                                                 RenderFormat format) {
    return device->createTexture(textureDesc2D(width, height, RenderMultisampling{}, format, nullptr,
                                               RenderTextureFlag::STORAGE | RenderTextureFlag::UNORDERED_ACCESS,
                                               false));
}

} // namespace

FramebufferChange::FramebufferChange() = default;

// The sets go before the images they name.
FramebufferChange::~FramebufferChange() {
    outputSet.reset();
    depthOutputImage.reset();
    drawSet.reset();
    booleanImage.reset();
    valueImage.reset();
}

// The images may be larger than the size asked for, and a reused entry still holds its earlier
// contents, so callers must keep track of the area they fill. Returns null if either side rounds
// to 0.
FramebufferChange* FramebufferChangePool::acquire(RenderWorker* worker, bool depth, std::uint32_t width,
                                                  std::uint32_t height, bool usesHDR) {
    width = changeRoundUpTo32(width);
    height = changeRoundUpTo32(height);
    if (width == 0 || height == 0) {
        return nullptr;
    }
    for (auto& [id, entry] : entries) {
        // The stored sizes are rounded too, so 300x230 and 310x240 both match a 320x256 entry.
        if (!entry->inUse && (entry->depth != 0) == depth && entry->width == width && entry->height == height) {
            entry->inUse = true;
            return entry.get();
        }
    }

    RenderDevice* device = worker->device;
    auto entry = std::make_unique<FramebufferChange>();
    entry->id = nextId++;
    entry->depth = depth ? 1 : 0;
    entry->width = width;
    entry->height = height;
    entry->inUse = true;
    const RenderFormat valueFormat = depth ? RenderFormat::R32_FLOAT : RenderTarget::colorBufferFormat(usesHDR);
    entry->valueImage = createChangeImage(device, width, height, valueFormat);
    entry->booleanImage = createChangeImage(device, width, height, RenderFormat::R8_UINT);

    entry->drawSet = std::make_unique<FbChangesDrawDescriptorSet>(device);
    RenderDescriptorSet* drawSet = entry->drawSet->descriptorSet.get();
    // The color and depth slots name the same image, so both are filled whichever kind of change
    // this is.
    drawSet->setTexture(entry->drawSet->gColor, entry->valueImage.get(), RenderTextureLayout::SHADER_READ, nullptr);
    drawSet->setTexture(entry->drawSet->gDepth, entry->valueImage.get(), RenderTextureLayout::SHADER_READ, nullptr);
    drawSet->setTexture(entry->drawSet->gBoolean, entry->booleanImage.get(), RenderTextureLayout::SHADER_READ, nullptr);

    entry->outputSet = std::make_unique<FramebufferChangeOutputSet>(device);
    RenderDescriptorSet* outputSet = entry->outputSet->descriptorSet.get();
    outputSet->setTexture(entry->outputSet->gOutputChangeColor, entry->valueImage.get(), RenderTextureLayout::GENERAL,
                          nullptr);
    RenderTexture* depthOutput = entry->valueImage.get();
    // The output set has a depth slot even for color changes. A 1x1 image fills it then, while a
    // depth change writes to its value image.
    if (!depth) {
        entry->depthOutputImage = createChangeImage(device, 1, 1, RenderFormat::R32_FLOAT);
        depthOutput = entry->depthOutputImage.get();
    }
    outputSet->setTexture(entry->outputSet->gOutputChangeDepth, depthOutput, RenderTextureLayout::GENERAL, nullptr);
    outputSet->setTexture(entry->outputSet->gOutputChangeBoolean, entry->booleanImage.get(),
                          RenderTextureLayout::GENERAL, nullptr);

    // Taken before the entry moves into the map. The map owns the object through a pointer, so
    // this address stays valid as more entries are added.
    FramebufferChange* result = entry.get();
    entries.emplace(result->id, std::move(entry));
    return result;
}

// Pointers handed out earlier still point to live objects, but the next acquire may give the same
// entry to someone else, so drop them before this call.
void FramebufferChangePool::releaseAll() {
    for (auto& [id, entry] : entries) {
        entry->inUse = false;
    }
}

// An unknown id is ignored.
void FramebufferChangePool::release(std::uint64_t id) {
    if (FramebufferChange* entry = find(id)) {
        entry->inUse = false;
    }
}

// Finds released entries as well, so a result does not mean the entry is in use.
FramebufferChange* FramebufferChangePool::find(std::uint64_t id) {
    const auto found = entries.find(id);
    return found != entries.end() ? found->second.get() : nullptr;
}

} // namespace Vaelo
