#pragma once

// The toolkit's render interface on the renderer: draws the toolkit's geometry into the present
// command list over the game image, and turns images queued by name (encoded image files or raw
// RGBA32 pixels) into textures when the toolkit loads them.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <concurrentqueue/concurrentqueue.h>

#include "ui_toolkit/render_interface.h"
#include "vaelo/render_device.h"

namespace plixoui {

// An image queued by name for the render interface.
struct ImageFromBytes {
    static constexpr std::uint32_t kEncodedFile = 0;
    static constexpr std::uint32_t kRawRGBA32 = 1;
    // No image: the bytes queued under the name are dropped (see queue_image_release).
    static constexpr std::uint32_t kRelease = 2;

    std::uint32_t kind = kEncodedFile;
    // Used for raw pixels only.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string name;
    std::vector<std::uint8_t> bytes;
    // Encoded files only: the most the decoded image may take, or 0 for the renderer's limit
    // of any image file.
    std::uint64_t max_decoded_bytes = 0;
};

// Any thread: queue an image for the live render interface; dropped while the UI is down. An
// encoded file whose image would decode to more than `max_decoded_bytes` (0: the renderer's
// limit of any image file) does not load.
void queue_image_from_bytes(const std::string& texture_name, std::vector<std::uint8_t> bytes,
                            std::uint64_t max_decoded_bytes = 0);
void queue_image_rgba32(const std::string& texture_name, std::vector<std::uint8_t> pixels, std::uint32_t width,
                        std::uint32_t height);
// Any thread: the render interface drops the bytes queued under `texture_name`, and at its next
// frame the toolkit releases the texture it loaded from them (release_named_texture), so the
// name shows nothing from then on. Ordered after the images the same thread queued before.
void queue_image_release(const std::string& texture_name);
// Asks the toolkit to release the texture it loaded from `texture_name`; the queued bytes stay,
// so a later load of the name uploads them again. Runs toolkit code: call it where the toolkit
// may be used (the present thread, or under ui_mutex).
void release_named_texture(const std::string& texture_name);

class RmlRenderInterface_Vaelo_impl : public Rml::RenderInterfaceCompatibility {
public:
    // Growable upload-heap geometry buffer, persistently mapped during a frame.
    struct DynamicBuffer {
        std::unique_ptr<Vaelo::RenderBuffer> buffer;
        // Bytes; 64-bit so that growth of a large frame cannot wrap.
        std::uint64_t capacity = 0;
        std::uint64_t used = 0;
        std::uint8_t* mapped = nullptr;
        Vaelo::RenderBufferFlags usage = Vaelo::RenderBufferFlag::NONE;
    };

    struct TextureEntry {
        std::unique_ptr<Vaelo::RenderTexture> texture;
        // Declared after the texture so that it goes first.
        std::unique_ptr<Vaelo::RenderDescriptorSet> set;
        bool sampling_ready = false;
    };

    static constexpr std::uint64_t kInitialVertexBytes = 10240;
    static constexpr std::uint64_t kInitialIndexBytes = 4096;
    static constexpr std::uint32_t kPushConstantBytes = 72;
    static constexpr Rml::TextureHandle kWhiteTexture = 0;
    static constexpr Rml::TextureHandle kMissingTexture = 1;

    // Both borrowed; they outlive the interface.
    RmlRenderInterface_Vaelo_impl(Vaelo::RenderInterface* rhi, Vaelo::RenderDevice* device);
    ~RmlRenderInterface_Vaelo_impl() override;
    RmlRenderInterface_Vaelo_impl(const RmlRenderInterface_Vaelo_impl&) = delete;
    RmlRenderInterface_Vaelo_impl& operator=(const RmlRenderInterface_Vaelo_impl&) = delete;

    void begin_frame(Vaelo::RenderCommandList* list, std::uint32_t width, std::uint32_t height);
    void end_frame(Vaelo::RenderCommandList* list, Vaelo::RenderFramebuffer* target);

    void RenderGeometry(Rml::Vertex* vertices, int num_vertices, int* indices, int num_indices,
                        Rml::TextureHandle texture, const Rml::Vector2f& translation) override;
    void EnableScissorRegion(bool enable) override;
    void SetScissorRegion(int x, int y, int width, int height) override;
    bool LoadTexture(Rml::TextureHandle& texture_handle, Rml::Vector2i& texture_dimensions,
                     const Rml::String& source) override;
    bool GenerateTexture(Rml::TextureHandle& texture_handle, const std::uint8_t* source,
                         const Rml::Vector2i& source_dimensions) override;
    void ReleaseTexture(Rml::TextureHandle texture_handle) override;
    void SetTransform(const Rml::Matrix4f* transform) override;

    // Any thread.
    void enqueue_image(ImageFromBytes image);

    // For tests and the inspector.
    std::uint32_t sample_count() const { return multisampling.sampleCount; }
    const DynamicBuffer& vertex_dynamic_buffer() const { return vertex_buffer; }
    const DynamicBuffer& index_dynamic_buffer() const { return index_buffer; }
    const Rml::Matrix4f& current_transform() const { return transform; }
    const Rml::Matrix4f& current_mvp() const { return mvp; }
    bool has_texture(Rml::TextureHandle handle) const { return texture_map.contains(handle); }
    const Vaelo::RenderTexture* texture_of(Rml::TextureHandle handle) const;
    // Takes the queued records in, then the one kept under the name; null when there is none.
    const ImageFromBytes* find_queued_image(const std::string& name);

private:
    void drain_image_queue();
    bool create_texture_from_rgba(Rml::TextureHandle handle, const std::uint8_t* pixels, std::uint32_t width,
                                  std::uint32_t height);
    void store_texture(Rml::TextureHandle handle, std::unique_ptr<Vaelo::RenderTexture> texture);
    void resize_buffer(DynamicBuffer& buffer, std::uint64_t size, bool map_now);
    // Copies `bytes` into the buffer, growing it first when full; returns the offset written.
    std::uint64_t append(DynamicBuffer& buffer, const void* data, std::uint64_t bytes);
    void submit_copy_and_wait();
    void push_constants(Vaelo::RenderCommandList* list, const Rml::Matrix4f& matrix, float tx, float ty);

    Vaelo::RenderInterface* rhi;
    Vaelo::RenderDevice* device;
    std::int32_t scissor_x = 0;
    std::int32_t scissor_y = 0;
    std::int32_t scissor_width = 0;
    std::int32_t scissor_height = 0;
    std::uint32_t frame_width = 0;
    std::uint32_t frame_height = 0;
    Vaelo::RenderMultisampling multisampling;
    Rml::Matrix4f projection = Rml::Matrix4f::Identity();
    Rml::Matrix4f transform = Rml::Matrix4f::Identity();
    Rml::Matrix4f mvp = Rml::Matrix4f::Identity();
    std::unordered_map<Rml::TextureHandle, TextureEntry> texture_map;
    Rml::TextureHandle next_texture_handle = 2;
    DynamicBuffer vertex_buffer;
    DynamicBuffer index_buffer;
    std::unique_ptr<Vaelo::RenderSampler> sampler;
    std::unique_ptr<Vaelo::RenderShader> vertex_shader;
    std::unique_ptr<Vaelo::RenderShader> pixel_shader;
    std::unique_ptr<Vaelo::RenderDescriptorSet> sampler_set;
    std::vector<Vaelo::RenderDescriptorRange> texture_set_ranges;
    Vaelo::RenderDescriptorSetDesc texture_set_desc;
    std::uint32_t texture_slot = 0;
    std::unique_ptr<Vaelo::RenderPipelineLayout> pipeline_layout;
    std::unique_ptr<Vaelo::RenderPipeline> pipeline;
    std::unique_ptr<Vaelo::RenderPipeline> msaa_pipeline;
    std::unique_ptr<Vaelo::RenderTexture> msaa_target;
    std::unique_ptr<Vaelo::RenderTexture> resolve_target;
    std::unique_ptr<Vaelo::RenderFramebuffer> msaa_framebuffer;
    std::unique_ptr<Vaelo::RenderDescriptorSet> screen_set;
    std::unique_ptr<Vaelo::RenderBuffer> screen_vertex_buffer;
    std::unique_ptr<Vaelo::RenderCommandQueue> copy_queue;
    std::unique_ptr<Vaelo::RenderCommandList> copy_command_list;
    std::unique_ptr<Vaelo::RenderCommandFence> copy_fence;
    std::unique_ptr<Vaelo::RenderBuffer> upload_buffer;
    std::uint64_t upload_buffer_capacity = 0;
    Vaelo::RenderInputSlot input_slot;
    Vaelo::RenderCommandList* command_list = nullptr;
    bool scissor_enabled = false;
    moodycamel::ConcurrentQueue<ImageFromBytes> image_queue;
    std::unordered_map<std::string, ImageFromBytes> image_map;
    // Names whose toolkit textures go at the start of the next frame, when the previous frame's
    // draws are complete and none of this frame's are recorded yet.
    std::vector<std::string> toolkit_releases;
    // Handles drawn that this interface never issued, each reported once.
    std::unordered_set<Rml::TextureHandle> reported_unknown_handles;
};

} // namespace plixoui
