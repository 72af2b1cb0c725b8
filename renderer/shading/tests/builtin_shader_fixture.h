#pragma once

// What the GPU tests of the built-in shaders share: a device with a direct queue and the shader
// library's samplers, pipelines made from the generated shader headers on layouts built from the
// descriptor-set classes, buffers and textures made and filled in one call, and a dispatch or a
// fullscreen draw in a list of its own that is waited for, so the results can be read back.
//
//     BuiltinShaderGpu gpu;
//     BoxFilterDescriptorSet set(&gpu.device());
//     auto layout = gpu.createLayout({&set}, sizeof(BoxFilterCB), RenderShaderStageFlag::COMPUTE);
//     auto pipeline = gpu.createComputePipeline(*layout, VAELO_COMPUTE_SHADER(BoxFilterCS));
//     gpu.dispatch(*pipeline, *layout, {&set}, &constants, groupsX, groupsY);

#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include "builtin_shader_reference.h"
#include "vaelo/descriptor_set_builder.h"
#include "vaelo/render_device.h"
#include "vaelo/shader_library.h"
#include "vaelo/testing/texture_readback.h"
#include "vaelo/testing/vulkan_validation.h"

namespace Vaelo::testing {

// One shader of the build step: its SPIR-V module and entry point.
struct ShaderBlob {
    const std::uint32_t* code = nullptr;
    std::uint64_t size = 0;
    const char* entryPoint = nullptr;
};

// The blob of the generated header "shaders/<name>.h"; the entry point follows from the stage.
#define VAELO_SHADER_BLOB(name, entryPoint)                                                                            \
    ::Vaelo::testing::ShaderBlob {                                                                                     \
        name##BlobSPIRV, name##BlobSPIRVSize, entryPoint                                                               \
    }
#define VAELO_COMPUTE_SHADER(name) VAELO_SHADER_BLOB(name, "CSMain")
#define VAELO_PIXEL_SHADER(name) VAELO_SHADER_BLOB(name, "PSMain")

// The shader library's sampler sets, in the argument order of the other helpers here.
inline void createLibrarySamplers(SamplerSet& samplers, RenderDevice& device, RenderFilter filter, bool anisotropy) {
    createSamplerSet(&device, samplers, filter, anisotropy);
}

RenderTextureDesc textureDesc1D(std::uint32_t width, RenderFormat format,
                                RenderTextureFlags flags = RenderTextureFlag::NONE);
RenderTextureDesc textureDesc2D(std::uint32_t width, std::uint32_t height, RenderFormat format,
                                RenderTextureFlags flags = RenderTextureFlag::NONE, std::uint32_t sampleCount = 1);
// Flags of a texture that compute shaders write.
inline constexpr RenderTextureFlags StorageTextureFlags =
    RenderTextureFlag::STORAGE | RenderTextureFlag::UNORDERED_ACCESS;

// The states of the library's graphics pipelines besides the pixel shader: the fullscreen
// vertex shader, one target, no depth unless a depth format is given (then tested and written,
// always passing), blending off unless alpha blending is asked for.
struct FullscreenTargets {
    RenderFormat colorFormat = RenderFormat::R8G8B8A8_UNORM;
    RenderFormat depthFormat = RenderFormat::UNKNOWN;
    std::uint32_t sampleCount = 1;
    bool alphaBlend = false;
};

// What one fullscreen draw renders into; both textures sized width x height.
struct DrawTarget {
    DrawTarget(RenderTexture* color, std::uint32_t width, std::uint32_t height, RenderTexture* depth = nullptr)
        : color(color), depth(depth), width(width), height(height) {}

    RenderTexture* color = nullptr;
    RenderTexture* depth = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    RenderColor clearColor;
    float clearDepth = 1.0f;
};

class BuiltinShaderGpu {
public:
    // The library's two sampler sets exist, made as its set-up makes them; its records stay empty. `usesHDR` is the
    // library's colour-format choice.
    explicit BuiltinShaderGpu(bool usesHDR = false);
    ~BuiltinShaderGpu();
    BuiltinShaderGpu(const BuiltinShaderGpu&) = delete;
    BuiltinShaderGpu& operator=(const BuiltinShaderGpu&) = delete;

    explicit operator bool() const { return queue_ != nullptr; }
    RenderDevice& device() { return *vulkan_.device; }
    RenderCommandQueue& queue() { return *queue_; }
    ShaderLibrary& library() { return *library_; }

    // Push constants (none when `pushConstantSize` is 0) for `stages` at binding 0, set 0, then
    // the sets in order, as the shader library lays out its records.
    std::unique_ptr<RenderPipelineLayout> createLayout(std::initializer_list<const RenderDescriptorSetBase*> sets,
                                                       std::uint32_t pushConstantSize = 0,
                                                       RenderShaderStageFlags stages = RenderShaderStageFlag::COMPUTE);
    std::unique_ptr<RenderPipeline> createComputePipeline(const RenderPipelineLayout& layout, const ShaderBlob& shader);
    // The fullscreen vertex shader before `pixelShader`.
    std::unique_ptr<RenderPipeline> createFullscreenPipeline(const RenderPipelineLayout& layout,
                                                             const ShaderBlob& pixelShader,
                                                             const FullscreenTargets& targets = {});

    // A buffer in device memory holding `size` bytes of `data` (zeros without data), ready to be
    // read or written by shaders.
    std::unique_ptr<RenderBuffer> createBuffer(std::uint64_t size, RenderBufferFlags flags, const void* data = nullptr);
    template <typename T>
    std::unique_ptr<RenderBuffer> createBuffer(const std::vector<T>& elements, RenderBufferFlags flags) {
        return createBuffer(elements.size() * sizeof(T), flags, elements.data());
    }
    // A texture of `desc`, its level 0 filled with tightly packed texels when given (one-sample
    // textures only), then moved to `layout`.
    std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc, RenderTextureLayout layout,
                                                 const void* texels = nullptr);
    void transition(RenderTexture& texture, RenderTextureLayout layout);

    // Records with `record` into a list of its own, executes it and waits.
    void run(const std::function<void(RenderCommandList& list)>& record);
    // One dispatch of x × y × z groups; the sets are bound as sets 0, 1, ... in order.
    void dispatch(const RenderPipeline& pipeline, const RenderPipelineLayout& layout,
                  std::initializer_list<RenderDescriptorSetBase*> sets, const void* pushConstants, std::uint32_t x,
                  std::uint32_t y = 1, std::uint32_t z = 1);
    // Moves the target's textures to their write layouts, binds them with a viewport and scissor
    // over the target and clears them; the framebuffer must outlive the list's recording.
    std::unique_ptr<RenderFramebuffer> beginTarget(RenderCommandList& list, const DrawTarget& target);
    // One fullscreen triangle into the cleared target.
    void draw(const RenderPipeline& pipeline, const RenderPipelineLayout& layout,
              std::initializer_list<RenderDescriptorSetBase*> sets, const void* pushConstants,
              const DrawTarget& target);

    // Gives sample i of every pixel of the multisampled target the colour and depth of
    // samples[i] (the test shader TestSampleWriterPS, one draw per sample).
    struct SampleValue {
        RenderColor color;
        float depth = 1.0f;
    };
    void writeSamples(const DrawTarget& target, const FullscreenTargets& formats,
                      const std::vector<SampleValue>& samples);

    TexturePixels read(RenderTexture& texture, const RenderTextureDesc& desc, std::uint32_t mipLevel = 0) {
        return readTexture(device(), *queue_, texture, desc, mipLevel);
    }
    std::vector<std::uint8_t> read(RenderBuffer& buffer, std::uint64_t size) {
        return readBuffer(device(), *queue_, buffer, size);
    }
    template <typename T> std::vector<T> readElements(RenderBuffer& buffer, std::size_t count) {
        const std::vector<std::uint8_t> bytes = read(buffer, count * sizeof(T));
        std::vector<T> elements(bytes.size() / sizeof(T));
        if (!elements.empty()) {
            std::memcpy(elements.data(), bytes.data(), elements.size() * sizeof(T));
        }
        return elements;
    }

private:
    VulkanTestDevice vulkan_;
    std::unique_ptr<RenderCommandQueue> queue_;
    std::unique_ptr<ShaderLibrary> library_;
};

struct Float4 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 0.0f;
};
// Random words and bytes of a fixed seed, for test inputs.
std::vector<std::uint32_t> randomWords(std::size_t count, std::uint32_t seed);
std::vector<std::uint8_t> randomBytes(std::size_t count, std::uint32_t seed);
// Texels of R8G8B8A8_UNORM and R16G16B16A16_UNORM as the shaders read them.
reference::Color unorm8Color(std::uint32_t texel);
reference::Color unorm16Color(std::uint64_t texel);
// Each channel within `tolerance`, scaled by the largest expected magnitude above 1.
void expectColor(const Float4& actual, const reference::Color& expected, float tolerance, const char* what,
                 std::uint32_t x, std::uint32_t y);

// A read-back texel as the shaders see it, for the float and unorm formats of one to four
// channels that the tests read (32-bit float, 16- and 8-bit unorm); missing channels are 0.
Float4 texelAt(const TexturePixels& pixels, RenderFormat format, std::uint32_t x, std::uint32_t y);

} // namespace Vaelo::testing
