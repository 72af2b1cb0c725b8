#pragma once

// The pool of GPU images into which RDRAM changes of a framebuffer are expanded before they are
// drawn over its render target. Entries are kept per size class (width and height rounded up to
// multiples of 32, colour or depth) and reused across frames, so a steady stream of frames
// creates no images or descriptor sets.
//
// No lock: a pool belongs to one owner (a workload, the present queue) and is used on that
// owner's thread.

#include <cstdint>
#include <map>
#include <memory>

#include "vaelo/render_device.h"

namespace Vaelo {

class FbChangesDrawDescriptorSet;
class FramebufferChangeOutputSet;
struct RenderWorker;

struct FramebufferChange {
    FramebufferChange();
    ~FramebufferChange();
    FramebufferChange(const FramebufferChange&) = delete;
    FramebufferChange& operator=(const FramebufferChange&) = delete;

    std::uint64_t id = 0;
    // Nonzero for a depth framebuffer.
    std::uint32_t depth = 0;
    // Multiples of 32.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // The changed pixels as colour or depth values.
    std::unique_ptr<RenderTexture> valueImage;
    // Per pixel, whether it changed.
    std::unique_ptr<RenderTexture> booleanImage;
    // The two images for the change-drawing pixel shaders.
    std::unique_ptr<FbChangesDrawDescriptorSet> drawSet;
    // The two images as outputs of the change compute shaders.
    std::unique_ptr<FramebufferChangeOutputSet> outputSet;
    bool inUse = false;
    // Colour entries only: the change shaders declare a single-channel depth output beside the
    // colour one, and a one-channel write may not target a four-channel image, so a colour
    // entry binds this 1 x 1 R32 float image there; the shaders never write it, since depth
    // pixels are uploaded into depth entries only.
    std::unique_ptr<RenderTexture> depthOutputImage;
};

class FramebufferChangePool {
public:
    // A free entry of the request's size class, marked in use; a new one when none is free. Null
    // for an empty size, for which no image can be made.
    FramebufferChange* acquire(RenderWorker* worker, bool depth, std::uint32_t width, std::uint32_t height,
                               bool usesHDR);
    void releaseAll();
    // An id the pool never issued changes nothing.
    void release(std::uint64_t id);
    FramebufferChange* find(std::uint64_t id);

private:
    std::uint64_t nextId = 1;
    std::map<std::uint64_t, std::unique_ptr<FramebufferChange>> entries;
};

} // namespace Vaelo
