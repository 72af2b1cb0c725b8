#pragma once

// Binding a workload's buffers to the descriptor sets of the RSP passes and the raster shaders.
// A pass may not read through an unwritten descriptor (nor through a formatted binding without a
// view), so a buffer or formatted view the workload lacks (a record whose creation failed, an
// array the workload does not have, or a colour record without its signed view) is replaced by a
// small stand-in buffer and its view of the same format.

#include <cstdint>
#include <memory>
#include <vector>

#include "vaelo/buffer_uploader.h"
#include "vaelo/render_device.h"

namespace Vaelo {

class RenderDescriptorSetBase;

class RSPBindings {
public:
    explicit RSPBindings(RenderDevice* device) : device(device) {}

    // Formatted view `viewIndex` of `record`'s GPU buffer, or the stand-in's view of `format`.
    void bindFormatted(RenderDescriptorSetBase& set, std::uint32_t index, const BufferPair& record,
                       std::uint32_t viewIndex, RenderFormat format);
    // The whole buffer as `stride`-byte elements, or the stand-in.
    void bindStructured(RenderDescriptorSetBase& set, std::uint32_t index, const RenderBuffer* buffer,
                        std::uint32_t stride);

private:
    struct Placeholder {
        std::unique_ptr<RenderBuffer> buffer;
        // One per entry of the stand-in formats.
        std::vector<std::unique_ptr<RenderBufferFormattedView>> views;
    };
    // Made on first use.
    const Placeholder& placeholder();
    const RenderBufferFormattedView* placeholderView(RenderFormat format);

    RenderDevice* device = nullptr;
    std::unique_ptr<Placeholder> placeholder_;
};

} // namespace Vaelo
