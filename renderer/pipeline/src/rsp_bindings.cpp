/*
 * Writes buffers into descriptor sets and substitutes one shared 256-byte buffer wherever the real
 * buffer or view is missing. Both bind methods reach it through placeholder, which builds the
 * buffer and its views at the first gap, so a workload with nothing missing does not allocate it.
 */
#include "rsp_bindings.h"

#include "vaelo/descriptor_set_builder.h"

namespace Vaelo {

namespace {

// The formats of the formatted inputs of the RSP passes.
constexpr RenderFormat PlaceholderFormats[] = {RenderFormat::R16_SINT, RenderFormat::R32_FLOAT, RenderFormat::R8_UINT,
                                               RenderFormat::R8_SINT,  RenderFormat::R16_UINT,  RenderFormat::R32_UINT};

} // namespace

const RSPBindings::Placeholder& RSPBindings::placeholder() {
    if (placeholder_ == nullptr) {
        placeholder_ = std::make_unique<Placeholder>();
        placeholder_->buffer = device->createBuffer(
            {256, RenderHeapType::DEFAULT, RenderBufferFlag::STORAGE | RenderBufferFlag::FORMATTED, false});
        if (placeholder_->buffer != nullptr) {
            for (const RenderFormat format : PlaceholderFormats) {
                placeholder_->views.push_back(placeholder_->buffer->createBufferFormattedView(format));
            }
        }
    }
    return *placeholder_;
}

const RenderBufferFormattedView* RSPBindings::placeholderView(RenderFormat format) {
    const Placeholder& stand = placeholder();
    // views was filled in PlaceholderFormats order, so one index serves both. Using views.size()
    // as the bound means nothing is matched when the buffer could not be created.
    for (std::size_t i = 0; i < stand.views.size(); ++i) {
        if (PlaceholderFormats[i] == format) {
            return stand.views[i].get();
        }
    }
    // Also reached for a format outside PlaceholderFormats, so a new formatted input needs its
    // format in that table.
    return nullptr;
}

void RSPBindings::bindFormatted(RenderDescriptorSetBase& set, std::uint32_t index, const BufferPair& record,
                                std::uint32_t viewIndex, RenderFormat format) {
    if (record.gpuBuffer != nullptr && viewIndex < record.views.size() && record.views[viewIndex] != nullptr) {
        set.descriptorSet->setBuffer(index, record.gpuBuffer.get(), 0, nullptr, record.views[viewIndex].get());
        return;
    }
    const RenderBufferFormattedView* view = placeholderView(format);
    set.descriptorSet->setBuffer(index, placeholder().buffer.get(), 0, nullptr, view);
}

void RSPBindings::bindStructured(RenderDescriptorSetBase& set, std::uint32_t index, const RenderBuffer* buffer,
                                 std::uint32_t stride) {
    const RenderBufferStructuredView view = {stride, 0};
    if (buffer == nullptr) {
        buffer = placeholder().buffer.get();
    }
    set.descriptorSet->setBuffer(index, buffer, 0, &view, nullptr);
}

} // namespace Vaelo
