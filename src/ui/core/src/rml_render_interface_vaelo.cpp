/*
 * Draws the UI toolkit's triangles into a Vaelo command list and owns the textures those draws
 * sample. A frame runs begin_frame, then RenderGeometry calls, then end_frame; vertices and
 * indices are appended to mapped upload buffers between the two ends, and with multisampling the
 * result is resolved and blended over the target at the end. Images travel another way: the
 * queue_image functions push records under a lock, a drain moves them into a map by name, and
 * LoadTexture uploads one when the toolkit asks for it. Uploads use a separate copy queue and
 * block until the GPU finishes. Released textures and outgrown buffers go to presentHookReleases
 * rather than being destroyed on the spot.
 */
#include "plixoui/rml_render_interface_vaelo.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <span>
#include <utility>

#include "shaders/RmlUiPS.h"
#include "shaders/RmlUiVS.h"
#include "ui_internal.h"
#include "ui_toolkit/core.h"
#include "vaelo/present_hook.h"
#include "vaelo/texture.h"
#include "vaelo/texture_cache.h"

namespace plixoui {

namespace {

using namespace Vaelo;

constexpr std::uint64_t kVertexBytes = sizeof(Rml::Vertex);
constexpr std::uint64_t kIndexBytes = sizeof(std::uint32_t);
constexpr std::uint64_t kRowPitchAlignment = 256;
// All four bytes are equal here and in the transparent pixel, so reading the integer as RGBA bytes
// gives the same colour in either byte order.
constexpr std::uint32_t kWhitePixel = 0xFFFFFFFFu;
constexpr std::uint32_t kTransparentPixel = 0;

// The full-screen triangle that blends the resolved UI over the game image.
constexpr Rml::Vertex kScreenTriangle[3] = {
    {{-1.0f, 1.0f}, {255, 255, 255, 255}, {0.0f, 0.0f}},
    {{-1.0f, -3.0f}, {255, 255, 255, 255}, {0.0f, 2.0f}},
    {{3.0f, 1.0f}, {255, 255, 255, 255}, {2.0f, 0.0f}},
};

// The interface whose queue the image functions fill: one UI per process. The mutex is a leaf
// lock, so game threads holding a UI context may queue images without breaking the lock order.
std::mutex live_interface_mutex;
// Read and written only with the mutex above held. While it is null the queue functions drop their
// records.
RmlRenderInterface_Vaelo_impl* live_interface = nullptr;

// One mip level, one sample.
RenderTextureDesc texture_2d_desc(std::uint32_t width, std::uint32_t height, RenderFormat format) {
    RenderTextureDesc desc;
    desc.dimension = RenderTextureDimension::TEXTURE_2D;
    desc.width = width;
    desc.height = height;
    desc.depth = 1;
    desc.mipLevels = 1;
    desc.format = format;
    return desc;
}

// Picks the blob that matches the device's shader format. The result is null for a format other
// than SPIR-V or DXIL, as well as for an empty DXIL blob.
std::unique_ptr<RenderShader> create_shader(RenderDevice& device, RenderShaderFormat format, const void* spirv,
                                            std::uint64_t spirv_size, const std::uint8_t* dxil, std::uint64_t dxil_size,
                                            const char* entry) {
    switch (format) {
    case RenderShaderFormat::SPIRV:
        return device.createShader(spirv, spirv_size, entry, format);
    case RenderShaderFormat::DXIL:
        // No DXIL compiler builds here: the blob is empty and no shader is made.
        if (dxil_size == 0)
            return nullptr;
        return device.createShader(dxil, dxil_size, entry, format);
    default:
        return nullptr;
    }
}

} // namespace

// Builds every fixed GPU object once; only the buffers, the multisampled targets and the textures
// change later. The descriptions point at one another and at locals, so each pointed-to object has
// to outlive the create call that reads it.
RmlRenderInterface_Vaelo_impl::RmlRenderInterface_Vaelo_impl(RenderInterface* rhi_, RenderDevice* device_)
    : rhi(rhi_), device(device_), image_queue(1024) {
    input_slot = {0, static_cast<std::uint32_t>(kVertexBytes), RenderInputSlotClassification::PER_VERTEX_DATA};

    // The choice is eight samples or one, with nothing in between. Support is asked for
    // B8G8R8A8_UNORM because both the pipelines and the multisampled target use that format.
    const bool eight_samples = (device->getSampleCountsSupported(RenderFormat::B8G8R8A8_UNORM) & COUNT_8) != 0;
    multisampling.sampleCount = eight_samples ? 8 : 1;

    vertex_buffer.usage = RenderBufferFlag::VERTEX;
    index_buffer.usage = RenderBufferFlag::INDEX;
    // Neither buffer is mapped yet: begin_frame does that, so the mapping lasts for a frame only.
    resize_buffer(vertex_buffer, kInitialVertexBytes, false);
    resize_buffer(index_buffer, kInitialIndexBytes, false);

    // The second and third numbers tie each attribute to its shader location, 0 to 2, and the
    // offsets come from Rml::Vertex itself, so a reordered vertex struct stays matched while a
    // changed field type does not.
    const RenderInputElement elements[] = {
        {"POSITION", 0, 0, RenderFormat::R32G32_FLOAT, 0, offsetof(Rml::Vertex, position)},
        {"COLOR", 0, 1, RenderFormat::R8G8B8A8_UNORM, 0, offsetof(Rml::Vertex, colour)},
        {"TEXCOORD", 0, 2, RenderFormat::R32G32_FLOAT, 0, offsetof(Rml::Vertex, tex_coord)},
    };

    RenderSamplerDesc sampler_desc;
    sampler_desc.minFilter = RenderFilter::LINEAR;
    sampler_desc.magFilter = RenderFilter::LINEAR;
    sampler_desc.mipmapMode = RenderMipmapMode::LINEAR;
    sampler_desc.addressU = RenderTextureAddressMode::CLAMP;
    sampler_desc.addressV = RenderTextureAddressMode::CLAMP;
    sampler_desc.addressW = RenderTextureAddressMode::CLAMP;
    sampler_desc.minLOD = 0.0f;
    sampler_desc.maxLOD = std::numeric_limits<float>::max();
    // Unused with clamping and comparison off, but the API wants valid values.
    sampler_desc.comparisonFunc = RenderComparisonFunction::NEVER;
    sampler_desc.borderColor = RenderBorderColor::TRANSPARENT_BLACK;
    sampler_desc.shaderVisibility = RenderShaderVisibility::PIXEL;
    sampler = device->createSampler(sampler_desc);

    const RenderShaderFormat format = rhi->getCapabilities().shaderFormat;
    vertex_shader = create_shader(*device, format, RmlUiVSBlobSPIRV, RmlUiVSBlobSPIRVSize, RmlUiVSBlobDXIL,
                                  RmlUiVSBlobDXILSize, "VSMain");
    pixel_shader = create_shader(*device, format, RmlUiPSBlobSPIRV, RmlUiPSBlobSPIRVSize, RmlUiPSBlobDXIL,
                                 RmlUiPSBlobDXILSize, "PSMain");

    // The sampler is baked into the set's description, so it needs no later write and the same set
    // serves every draw.
    const RenderSampler* fixed_sampler = sampler.get();
    const RenderDescriptorRange sampler_range = {RenderDescriptorRangeType::SAMPLER, 1, 1, &fixed_sampler};
    const RenderDescriptorSetDesc sampler_set_desc = {&sampler_range, 1};
    sampler_set = device->createDescriptorSet(sampler_set_desc);

    // Kept in a member because texture_set_desc points into it, and store_texture uses that
    // description again for each new texture.
    texture_set_ranges = {{RenderDescriptorRangeType::TEXTURE, 1, 2, nullptr}};
    texture_set_desc = {texture_set_ranges.data(), static_cast<std::uint32_t>(texture_set_ranges.size())};
    texture_slot = 0;

    const RenderPushConstantRange push_range = {0, 0, 0, kPushConstantBytes, RenderShaderStageFlag::VERTEX};
    // The order here fixes the set numbers used when binding: 0 is the sampler, 1 is the texture
    // that changes with each draw.
    const RenderDescriptorSetDesc set_descs[] = {sampler_set_desc, texture_set_desc};
    RenderPipelineLayoutDesc layout_desc;
    layout_desc.pushConstantRanges = &push_range;
    layout_desc.pushConstantRangesCount = 1;
    layout_desc.descriptorSetDescs = set_descs;
    layout_desc.descriptorSetDescsCount = 2;
    layout_desc.allowInputLayout = true;
    pipeline_layout = device->createPipelineLayout(layout_desc);

    RenderGraphicsPipelineDesc pipeline_desc;
    pipeline_desc.pipelineLayout = pipeline_layout.get();
    pipeline_desc.vertexShader = vertex_shader.get();
    pipeline_desc.pixelShader = pixel_shader.get();
    pipeline_desc.primitiveTopology = RenderPrimitiveTopology::TRIANGLE_LIST;
    // A transform can mirror geometry and so reverse its winding; with culling off such triangles
    // still appear.
    pipeline_desc.cullMode = RenderCullMode::NONE;
    pipeline_desc.renderTargetFormat[0] = RenderFormat::B8G8R8A8_UNORM;
    pipeline_desc.renderTargetCount = 1;
    RenderBlendDesc& blend = pipeline_desc.renderTargetBlend[0];
    blend.blendEnabled = true;
    blend.srcBlend = RenderBlend::SRC_ALPHA;
    blend.dstBlend = RenderBlend::INV_SRC_ALPHA;
    blend.blendOp = RenderBlendOperation::ADD;
    // Alpha takes ONE where colour takes SRC_ALPHA, so coverage builds up in the target: 0.5 drawn
    // over 0.5 gives 0.5 + 0.5 * 0.5 = 0.75.
    blend.srcBlendAlpha = RenderBlend::ONE;
    blend.dstBlendAlpha = RenderBlend::INV_SRC_ALPHA;
    blend.blendOpAlpha = RenderBlendOperation::ADD;
    blend.renderTargetWriteMask = 0xF;
    pipeline_desc.inputSlots = &input_slot;
    pipeline_desc.inputSlotsCount = 1;
    pipeline_desc.inputElements = elements;
    pipeline_desc.inputElementsCount = 3;
    pipeline = device->createGraphicsPipeline(pipeline_desc);

    // The second pipeline differs only in its sample count. The single-sample one is still needed,
    // since end_frame draws the resolved image with it.
    if (multisampling.sampleCount >= 2) {
        pipeline_desc.multisampling = multisampling;
        msaa_pipeline = device->createGraphicsPipeline(pipeline_desc);
        screen_set = device->createDescriptorSet(texture_set_desc);
        RenderBufferDesc screen_desc;
        screen_desc.size = sizeof(kScreenTriangle);
        screen_desc.heapType = RenderHeapType::UPLOAD;
        screen_desc.flags = RenderBufferFlag::VERTEX;
        screen_vertex_buffer = device->createBuffer(screen_desc);
        // The triangle never changes, so it is written once here and the buffer is not mapped
        // again.
        if (void* bytes = screen_vertex_buffer->map()) {
            std::memcpy(bytes, kScreenTriangle, sizeof(kScreenTriangle));
            screen_vertex_buffer->unmap();
        }
    }

    // One command list and one fence are enough for all uploads because submit_copy_and_wait
    // blocks before either is used again.
    copy_queue = device->createCommandQueue(RenderCommandListType::COPY);
    copy_command_list = copy_queue->createCommandList(RenderCommandListType::COPY);
    copy_fence = device->createCommandFence();

    // Publishing comes last: from this point other threads can reach enqueue_image, which must not
    // see a half-built object.
    std::lock_guard lock(live_interface_mutex);
    live_interface = this;
}

RmlRenderInterface_Vaelo_impl::~RmlRenderInterface_Vaelo_impl() {
    {
        // The queue functions hold this lock while they enqueue, so after this block no call is
        // still inside this object and later ones find null.
        std::lock_guard lock(live_interface_mutex);
        // If a newer interface has registered itself meanwhile, its pointer is left alone.
        if (live_interface == this)
            live_interface = nullptr;
    }
    // Buffers mapped by an unfinished frame are unmapped before they go.
    for (DynamicBuffer* buffer : {&vertex_buffer, &index_buffer}) {
        if (buffer->mapped != nullptr)
            buffer->buffer->unmap();
    }
    texture_map.clear();
    // The UI goes down after the present thread: nothing can read what it let go of any more, and
    // all of it must go before the device.
    presentHookReleases().destroyWaiting();
}

// Returns null for an unknown handle. That includes the white and missing handles until something
// is drawn with them, because RenderGeometry creates those textures on first use.
const RenderTexture* RmlRenderInterface_Vaelo_impl::texture_of(Rml::TextureHandle handle) const {
    const auto found = texture_map.find(handle);
    return found == texture_map.end() ? nullptr : found->second.texture.get();
}

// Prepares the list for this frame's draws. With one sample no framebuffer is set here, so the
// caller must have bound the one to draw into; with more, the draws go to the multisampled target
// instead.
void RmlRenderInterface_Vaelo_impl::begin_frame(RenderCommandList* list, std::uint32_t width, std::uint32_t height) {
    command_list = list;
    if (multisampling.sampleCount >= 2) {
        // The targets are kept from frame to frame and rebuilt only on a size change; the last
        // test covers the first frame.
        if (width != frame_width || height != frame_height || !msaa_target) {
            // The framebuffer refers to the old multisampled texture, so it goes before that
            // texture is replaced.
            msaa_framebuffer.reset();
            RenderTextureDesc target_desc = texture_2d_desc(width, height, RenderFormat::B8G8R8A8_UNORM);
            target_desc.flags = RenderTextureFlag::RENDER_TARGET;
            target_desc.committed = true;
            // The screen set still names the old resolve target until it is rewritten below.
            resolve_target = device->createTexture(target_desc);
            // The description is reused with only the sample count changed, which keeps both
            // textures equal in size and format, as a resolve requires.
            target_desc.multisampling = multisampling;
            msaa_target = device->createTexture(target_desc);
            const RenderTexture* attachment = msaa_target.get();
            msaa_framebuffer = device->createFramebuffer({&attachment, 1, nullptr});
            screen_set->setTexture(0, resolve_target.get(), RenderTextureLayout::SHADER_READ, nullptr);
        }
        list->setPipeline(msaa_pipeline.get());
    } else {
        list->setPipeline(pipeline.get());
    }
    list->setGraphicsPipelineLayout(pipeline_layout.get());
    // Set 0 stays bound for the whole frame; the draws change set 1 alone.
    list->setGraphicsDescriptorSet(sampler_set.get(), 0);

    frame_width = width;
    frame_height = height;
    // Maps pixels with the origin at the top left to clip space. For a width of 1920, x = 0
    // becomes -1, 960 becomes 0 and 1920 becomes 1; y = 0 becomes 1 and y = height becomes -1.
    projection = Rml::Matrix4f::ProjectOrtho(0.0f, static_cast<float>(width), static_cast<float>(height), 0.0f,
                                             -10000.0f, 10000.0f);
    // The transform set earlier carries over into this frame, so the product has to be rebuilt
    // whenever the projection is.
    mvp = projection * transform;

    // Textures of released names go now; the toolkit lets them go through ReleaseTexture.
    drain_image_queue();
    // The list is swapped out before the loop, so a drain that runs while the toolkit is releasing
    // appends to the fresh member and not to the vector being walked.
    for (const std::string& name : std::exchange(toolkit_releases, {})) {
        release_named_texture(name);
    }
    for (DynamicBuffer* buffer : {&vertex_buffer, &index_buffer}) {
        buffer->used = 0;
        if (buffer->mapped == nullptr)
            buffer->mapped = static_cast<std::uint8_t*>(buffer->buffer->map());
    }

    // Clearing to zero alpha leaves untouched pixels transparent, so the game image shows through
    // them when end_frame blends the result.
    if (multisampling.sampleCount >= 2) {
        const RenderTextureBarrier barrier = {msaa_target.get(), RenderTextureLayout::COLOR_WRITE};
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
        list->setFramebuffer(msaa_framebuffer.get());
        list->clearColor(0, RenderColor{0.0f, 0.0f, 0.0f, 0.0f});
    }
}

// Finishes what begin_frame started. The target is used only with multisampling; otherwise the
// draws have already gone to the caller's framebuffer and only the buffers are left to unmap.
void RmlRenderInterface_Vaelo_impl::end_frame(RenderCommandList* list, RenderFramebuffer* target) {
    if (multisampling.sampleCount >= 2) {
        const RenderTextureBarrier to_resolve[] = {{msaa_target.get(), RenderTextureLayout::RESOLVE_SOURCE},
                                                   {resolve_target.get(), RenderTextureLayout::RESOLVE_DEST}};
        list->barriers(RenderBarrierStage::COPY, nullptr, 0, to_resolve, 2);
        list->resolveTexture(resolve_target.get(), msaa_target.get());
        const RenderTextureBarrier to_read = {resolve_target.get(), RenderTextureLayout::SHADER_READ};
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &to_read, 1);
        list->setFramebuffer(target);
        // The pipeline used for the draws expects a multisampled target, so the single-sample one
        // replaces it, and the layout and both sets are bound again with it.
        list->setPipeline(pipeline.get());
        list->setGraphicsPipelineLayout(pipeline_layout.get());
        list->setGraphicsDescriptorSet(sampler_set.get(), 0);
        list->setGraphicsDescriptorSet(screen_set.get(), 1);
        // The last draw may have left a small scissor on the list, which would clip the whole UI
        // to that rectangle.
        const RenderRect scissor = {0, 0, static_cast<std::int32_t>(frame_width),
                                    static_cast<std::int32_t>(frame_height)};
        list->setScissors(&scissor, 1);
        const RenderVertexBufferView view = {{screen_vertex_buffer.get(), 0}, sizeof(kScreenTriangle)};
        list->setVertexBuffers(0, &view, 1, &input_slot);
        // The triangle is already in clip space, so it needs neither projection nor translation.
        // Its corners reach past the screen: u runs from 0 at x = -1 to 2 at x = 3, which makes it
        // 1 at x = 1, the right edge, and v does the same downwards.
        push_constants(list, Rml::Matrix4f::Identity(), 0.0f, 0.0f);
        list->drawInstanced(3, 1, 0, 0);
    }
    for (DynamicBuffer* buffer : {&vertex_buffer, &index_buffer}) {
        if (buffer->mapped != nullptr)
            buffer->buffer->unmap();
        buffer->mapped = nullptr;
    }
    // From here RenderGeometry returns early until the next begin_frame.
    command_list = nullptr;
}

// Sends the matrix as 16 floats followed by the translation at bytes 64 and 68. The vertex
// shader's constant layout has to match this order.
void RmlRenderInterface_Vaelo_impl::push_constants(RenderCommandList* list, const Rml::Matrix4f& matrix, float tx,
                                                   float ty) {
    float constants[18];
    std::memcpy(constants, matrix.data(), 16 * sizeof(float));
    constants[16] = tx;
    constants[17] = ty;
    list->setGraphicsPushConstants(0, constants);
}

// Replaces the buffer with an empty one; the old contents are not copied. Draws already recorded
// keep their views of the old buffer, so only data appended from now on belongs in the new one.
void RmlRenderInterface_Vaelo_impl::resize_buffer(DynamicBuffer& buffer, std::uint64_t size, bool map_now) {
    if (buffer.buffer) {
        if (buffer.mapped != nullptr)
            buffer.buffer->unmap();
        // Earlier draws of this frame still read the old buffer.
        presentHookReleases().release(std::move(buffer.buffer));
    }
    RenderBufferDesc desc;
    desc.size = size;
    desc.heapType = RenderHeapType::UPLOAD;
    desc.flags = buffer.usage;
    buffer.buffer = device->createBuffer(desc);
    buffer.capacity = size;
    buffer.used = 0;
    buffer.mapped = map_now ? static_cast<std::uint8_t*>(buffer.buffer->map()) : nullptr;
}

// Copies the data behind what this frame has already stored and returns its byte offset. The call
// may swap the underlying buffer, so take the buffer pointer for a view only afterwards.
std::uint64_t RmlRenderInterface_Vaelo_impl::append(DynamicBuffer& buffer, const void* data, std::uint64_t bytes) {
    if (buffer.used + bytes > buffer.capacity) {
        // Growth leaves half as much again spare. With capacity 1000, 900 used and 300 to add,
        // needed is 1200 and the new buffer holds 1800; the data then lands at offset 0, since the
        // new buffer starts empty.
        const std::uint64_t needed = buffer.used + bytes;
        resize_buffer(buffer, needed + needed / 2, true);
    }
    const std::uint64_t offset = buffer.used;
    if (buffer.mapped != nullptr)
        std::memcpy(buffer.mapped + offset, data, bytes);
    buffer.used += bytes;
    return offset;
}

// Records one draw. The geometry is copied into the frame's buffers, so the caller's arrays are
// not needed after the return.
void RmlRenderInterface_Vaelo_impl::RenderGeometry(Rml::Vertex* vertices, int num_vertices, int* indices,
                                                   int num_indices, Rml::TextureHandle texture,
                                                   const Rml::Vector2f& translation) {
    if (command_list == nullptr || num_vertices <= 0 || num_indices <= 0)
        return;
    if (!texture_map.contains(texture)) {
        // The two built-in textures are made as single pixels when first drawn. LoadTexture and
        // GenerateTexture hand out these handles without creating anything.
        if (texture == kWhiteTexture || texture == kMissingTexture) {
            const std::uint32_t pixel = texture == kWhiteTexture ? kWhitePixel : kTransparentPixel;
            if (!create_texture_from_rgba(texture, reinterpret_cast<const std::uint8_t*>(&pixel), 1, 1))
                return;
        } else {
            // The toolkit only passes handles this interface issued; anything else is a fault
            // upstream, reported once rather than every frame.
            if (reported_unknown_handles.insert(texture).second) {
                std::fprintf(stderr, "[WARN] UI draw with unknown texture handle %llu skipped\n",
                             static_cast<unsigned long long>(texture));
            }
            return;
        }
    }
    const std::uint64_t vertex_bytes = kVertexBytes * static_cast<std::uint64_t>(num_vertices);
    const std::uint64_t index_bytes = kIndexBytes * static_cast<std::uint64_t>(num_indices);
    // Both appends come before the views are built, because either one can replace its buffer.
    const std::uint64_t vertex_offset = append(vertex_buffer, vertices, vertex_bytes);
    const std::uint64_t index_offset = append(index_buffer, indices, index_bytes);

    RenderCommandList* list = command_list;
    const RenderViewport viewport = {0.0f, 0.0f, static_cast<float>(frame_width), static_cast<float>(frame_height),
                                     0.0f, 1.0f};
    list->setViewports(&viewport, 1);
    RenderRect scissor = {0, 0, static_cast<std::int32_t>(frame_width), static_cast<std::int32_t>(frame_height)};
    // The toolkit gives a corner and a size while the rectangle wants edges: x 10, y 20, width
    // 100, height 50 becomes 10, 20, 110, 70.
    if (scissor_enabled) {
        scissor = {scissor_x, scissor_y, scissor_x + scissor_width, scissor_y + scissor_height};
    }
    list->setScissors(&scissor, 1);
    // Views carry 32-bit sizes: one draw of 4 GiB is beyond any UI, but never wraps silently.
    const RenderIndexBufferView index_view = {
        {index_buffer.buffer.get(), index_offset},
        static_cast<std::uint32_t>(std::min<std::uint64_t>(index_bytes, std::numeric_limits<std::uint32_t>::max())),
        RenderFormat::R32_UINT};
    list->setIndexBuffer(&index_view);
    const RenderVertexBufferView vertex_view = {
        {vertex_buffer.buffer.get(), vertex_offset},
        static_cast<std::uint32_t>(std::min<std::uint64_t>(vertex_bytes, std::numeric_limits<std::uint32_t>::max()))};
    list->setVertexBuffers(0, &vertex_view, 1, &input_slot);

    TextureEntry& entry = texture_map.at(texture);
    // create_texture_from_rgba leaves its texture in the COPY_DEST layout. The first draw moves it
    // to SHADER_READ on the graphics list, and the flag keeps later draws from repeating the
    // barrier.
    if (!entry.sampling_ready) {
        const RenderTextureBarrier barrier = {entry.texture.get(), RenderTextureLayout::SHADER_READ};
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
        entry.sampling_ready = true;
    }
    list->setGraphicsDescriptorSet(entry.set.get(), 1);
    push_constants(list, mvp, translation.x, translation.y);
    // First index and base vertex are both 0 because the views already start at this draw's data,
    // so the toolkit's indices, counted from its own first vertex, work unchanged.
    list->drawIndexedInstanced(static_cast<std::uint32_t>(num_indices), 1, 0, 0, 0);
}

void RmlRenderInterface_Vaelo_impl::EnableScissorRegion(bool enable) {
    scissor_enabled = enable;
}

// The rectangle is only stored. It takes effect at the next draw, and only if the region is
// enabled then, so the two calls can come in either order.
void RmlRenderInterface_Vaelo_impl::SetScissorRegion(int x, int y, int width, int height) {
    scissor_x = x;
    scissor_y = y;
    scissor_width = width;
    scissor_height = height;
}

// A null pointer means no transform. The change applies to later draws only, since each draw
// copies the matrix into its push constants.
void RmlRenderInterface_Vaelo_impl::SetTransform(const Rml::Matrix4f* new_transform) {
    transform = new_transform != nullptr ? *new_transform : Rml::Matrix4f::Identity();
    mvp = projection * transform;
}

// Called from other threads through the queue functions, so it touches only the queue and leaves
// the maps to the drain. The change is noted once the record is already queued.
void RmlRenderInterface_Vaelo_impl::enqueue_image(ImageFromBytes image) {
    image_queue.enqueue(std::move(image));
    plixoui::detail::note_ui_change();
}

// Moves all waiting records into image_map, and collects released names for begin_frame. Each
// reader of the map runs it first, so an image queued just before is found.
void RmlRenderInterface_Vaelo_impl::drain_image_queue() {
    ImageFromBytes image;
    // Records of different threads come out in no fixed order, so a release may be taken before
    // the image it follows; once the queue is empty every such image is in the map.
    std::vector<std::string> unmatched_releases;
    while (image_queue.try_dequeue(image)) {
        if (image.kind == ImageFromBytes::kRelease) {
            if (image_map.erase(image.name) == 0) {
                unmatched_releases.push_back(image.name);
            }
            // The name is only noted here. LoadTexture also drains, in the middle of a toolkit
            // call, so handing the name back to the toolkit waits for the start of the next frame.
            toolkit_releases.push_back(std::move(image.name));
            continue;
        }
        // The first record queued under a name is the one kept.
        std::string name = image.name;
        // The key is a separate copy because the record itself is moved into the map. If the name
        // is taken, try_emplace leaves the existing record as it is.
        image_map.try_emplace(std::move(name), std::move(image));
    }
    for (const std::string& name : unmatched_releases) {
        image_map.erase(name);
    }
}

// The pointer leads into image_map, so it holds only until a later drain takes a release of that
// name.
const ImageFromBytes* RmlRenderInterface_Vaelo_impl::find_queued_image(const std::string& name) {
    drain_image_queue();
    const auto found = image_map.find(name);
    return found == image_map.end() ? nullptr : &found->second;
}

// Blocks the calling thread until the GPU has run the copy list. Callers rely on this to reuse the
// list and to overwrite or free the upload memory right after.
void RmlRenderInterface_Vaelo_impl::submit_copy_and_wait() {
    const RenderCommandList* lists[] = {copy_command_list.get()};
    copy_queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, copy_fence.get());
    copy_queue->waitForCommandFence(copy_fence.get());
}

void RmlRenderInterface_Vaelo_impl::store_texture(Rml::TextureHandle handle, std::unique_ptr<RenderTexture> texture) {
    TextureEntry entry;
    entry.set = device->createDescriptorSet(texture_set_desc);
    // The descriptor is written before the texture is moved into the entry, while the local
    // pointer still owns it.
    entry.set->setTexture(texture_slot, texture.get(), RenderTextureLayout::SHADER_READ, nullptr);
    entry.texture = std::move(texture);
    texture_map[handle] = std::move(entry);
}

// Finds the queued image by name, uploads it and issues a handle. The record stays in image_map,
// so the same name can be loaded again until it is released.
bool RmlRenderInterface_Vaelo_impl::LoadTexture(Rml::TextureHandle& texture_handle, Rml::Vector2i& texture_dimensions,
                                                const Rml::String& source) {
    drain_image_queue();
    const auto found = image_map.find(source);
    // An unknown name counts as success: the toolkit gets a 1x1 texture that draws as a
    // transparent pixel, and no warning is printed.
    if (found == image_map.end()) {
        texture_handle = kMissingTexture;
        texture_dimensions = {1, 1};
        return true;
    }
    const ImageFromBytes& image = found->second;
    std::unique_ptr<Texture> loaded;
    // Declared outside the branches because the GPU reads from this buffer until
    // submit_copy_and_wait returns.
    std::unique_ptr<RenderBuffer> upload;
    std::string error;
    copy_command_list->begin();
    if (image.kind == ImageFromBytes::kEncodedFile) {
        loaded = TextureCache::loadTextureFromBytes(*device, *copy_command_list, image.bytes, upload, &error,
                                                    image.max_decoded_bytes != 0 ? image.max_decoded_bytes
                                                                                 : DefaultReplacementFileByteLimit);
    } else if (image.kind == ImageFromBytes::kRawRGBA32) {
        // Queued bytes are outside input: a record whose size disagrees with its dimensions
        // would be read past its end.
        const std::uint64_t expected = std::uint64_t{image.width} * image.height * 4;
        // The row stride is passed on as a 32-bit number, so width * 4 has to fit as well. A 16x16
        // image must carry exactly 16 * 16 * 4 = 1024 bytes.
        if (expected == image.bytes.size() &&
            std::uint64_t{image.width} * 4 <= std::numeric_limits<std::uint32_t>::max()) {
            loaded = std::make_unique<Texture>();
            if (!loaded->setRGBA32(*device, *copy_command_list, image.bytes.data(), image.width, image.height,
                                   image.width * 4, upload, &error)) {
                // Dropping the object lets the single check after the copy catch this failure too.
                loaded.reset();
            }
        } else {
            error = "pixel byte count does not match its width and height";
        }
    }
    copy_command_list->end();
    submit_copy_and_wait();
    // Checked only after the wait, so anything a failed load had recorded is finished before its
    // buffer and texture are destroyed.
    if (!loaded || !loaded->texture) {
        std::fprintf(stderr, "[WARN] UI image \"%s\" could not be loaded: %s\n", source.c_str(), error.c_str());
        return false;
    }
    texture_handle = next_texture_handle++;
    texture_dimensions = {static_cast<int>(loaded->width), static_cast<int>(loaded->height)};
    store_texture(texture_handle, std::move(loaded->texture));
    return true;
}

// Turns pixels supplied by the toolkit, four bytes each, into a texture. The handle is written
// back only on success, or for the white case below.
bool RmlRenderInterface_Vaelo_impl::GenerateTexture(Rml::TextureHandle& texture_handle, const std::uint8_t* source,
                                                    const Rml::Vector2i& source_dimensions) {
    // An empty image maps to the shared white pixel, and the source pointer is not read.
    if (source_dimensions.x == 0 || source_dimensions.y == 0) {
        texture_handle = kWhiteTexture;
        return true;
    }
    // A negative side would become a huge number in the unsigned casts below.
    if (source_dimensions.x < 0 || source_dimensions.y < 0)
        return false;
    // The number is used up even if creation fails, so handles can have gaps but are not given out
    // twice.
    const Rml::TextureHandle handle = next_texture_handle++;
    if (!create_texture_from_rgba(handle, source, static_cast<std::uint32_t>(source_dimensions.x),
                                  static_cast<std::uint32_t>(source_dimensions.y))) {
        return false;
    }
    texture_handle = handle;
    return true;
}

// Uploads tightly packed RGBA rows through a shared staging buffer and stores the result under the
// given handle. On failure nothing is stored under the handle.
bool RmlRenderInterface_Vaelo_impl::create_texture_from_rgba(Rml::TextureHandle handle, const std::uint8_t* pixels,
                                                             std::uint32_t width, std::uint32_t height) {
    const std::uint64_t max_side = maxTextureSide(*device);
    if (width > max_side || height > max_side)
        return false;

    std::unique_ptr<RenderTexture> texture =
        device->createTexture(texture_2d_desc(width, height, RenderFormat::R8G8B8A8_UNORM));
    if (!texture)
        return false;

    const std::uint64_t row_bytes = std::uint64_t{width} * 4;
    // Buffer-to-texture copies want each row to start on a 256-byte boundary. A width of 100 gives
    // 400 bytes, padded to 512; a width of 64 gives exactly 256 and needs no padding.
    const std::uint64_t row_pitch = alignUp(row_bytes, kRowPitchAlignment);
    const std::uint64_t needed = row_pitch * height;
    // The buffer is kept between uploads and grows by half again when too small. The old one can
    // go at once because the copy that last read it has been waited for.
    if (upload_buffer_capacity < needed) {
        upload_buffer.reset();
        const std::uint64_t size = needed + needed / 2;
        RenderBufferDesc buffer_desc;
        buffer_desc.size = size;
        buffer_desc.heapType = RenderHeapType::UPLOAD;
        upload_buffer = device->createBuffer(buffer_desc);
        upload_buffer_capacity = size;
    }
    auto* bytes = static_cast<std::uint8_t*>(upload_buffer->map());
    if (bytes == nullptr)
        return false;
    // Without padding the source and staging layouts are identical, so one copy does; otherwise
    // each row is placed at its padded start.
    if (row_pitch == row_bytes) {
        std::memcpy(bytes, pixels, needed);
    } else {
        for (std::uint64_t row = 0; row < height; ++row) {
            std::memcpy(bytes + row * row_pitch, pixels + row * row_bytes, row_bytes);
        }
    }
    upload_buffer->unmap();

    copy_command_list->begin();
    const RenderTextureBarrier barrier = {texture.get(), RenderTextureLayout::COPY_DEST};
    copy_command_list->barriers(RenderBarrierStage::COPY, nullptr, 0, &barrier, 1);
    // The footprint takes its row length in pixels, hence the division by 4: a 512-byte pitch is
    // passed as 128.
    copy_command_list->copyTextureRegion(
        RenderTextureCopyLocation::Subresource(texture.get(), 0),
        RenderTextureCopyLocation::PlacedFootprint(upload_buffer.get(), RenderFormat::R8G8B8A8_UNORM, width, height, 1,
                                                   static_cast<std::uint32_t>(row_pitch / 4), 0),
        0, 0, 0, nullptr);
    copy_command_list->end();
    submit_copy_and_wait();

    store_texture(handle, std::move(texture));
    return true;
}

// Built-in textures are shared by many draws and stay for the interface's lifetime; unknown
// handles are ignored.
void RmlRenderInterface_Vaelo_impl::ReleaseTexture(Rml::TextureHandle texture_handle) {
    if (texture_handle == kWhiteTexture || texture_handle == kMissingTexture)
        return;
    const auto found = texture_map.find(texture_handle);
    if (found == texture_map.end())
        return;
    // Draws recorded this frame, or a frame still on the GPU, may sample it.
    presentHookReleases().release(std::make_unique<TextureEntry>(std::move(found->second)));
    // The entry left behind has been emptied by the move. If it stayed, RenderGeometry would still
    // find the handle and bind a null texture.
    texture_map.erase(found);
}

// Queues an encoded image file under a name; decoding waits until LoadTexture asks for it. A
// max_decoded_bytes of 0 selects the default limit there.
void queue_image_from_bytes(const std::string& texture_name, std::vector<std::uint8_t> bytes,
                            std::uint64_t max_decoded_bytes) {
    std::lock_guard lock(live_interface_mutex);
    if (live_interface == nullptr)
        return;
    live_interface->enqueue_image(
        {ImageFromBytes::kEncodedFile, 0, 0, texture_name, std::move(bytes), max_decoded_bytes});
}

void queue_image_rgba32(const std::string& texture_name, std::vector<std::uint8_t> pixels, std::uint32_t width,
                        std::uint32_t height) {
    // The lock is held through the enqueue, not just the null check, so the interface cannot be
    // destroyed in between.
    std::lock_guard lock(live_interface_mutex);
    if (live_interface == nullptr)
        return;
    live_interface->enqueue_image({ImageFromBytes::kRawRGBA32, width, height, texture_name, std::move(pixels), 0});
}

// Travels through the same queue as the images, so it can be called from another thread; the
// texture itself goes at a later begin_frame.
void queue_image_release(const std::string& texture_name) {
    std::lock_guard lock(live_interface_mutex);
    if (live_interface == nullptr)
        return;
    live_interface->enqueue_image({ImageFromBytes::kRelease, 0, 0, texture_name, {}, 0});
}

// Unlike the queued release, this calls the toolkit directly and at once. begin_frame uses it for
// the names the drain has collected.
void release_named_texture(const std::string& texture_name) {
    Rml::ReleaseTexture(texture_name);
}

} // namespace plixoui
