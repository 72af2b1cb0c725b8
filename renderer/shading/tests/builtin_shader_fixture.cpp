/*
 * Creates the GPU resources and pipelines that shader tests use, records and submits their work,
 * and turns texels read back into colours that can be compared with expected ones. Uploads, layout
 * changes, dispatches and draws all go through run, which blocks until the queue has finished, so
 * staging buffers and framebuffers can be freed as soon as it returns. A pipeline layout built by
 * createLayout fixes the set numbering that dispatch and draw later rely on, so descriptor sets
 * must be listed in the same order in both places. The free functions at the end hold no state and
 * need no device.
 */
#include "builtin_shader_fixture.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "shaders/FullScreenVS.h"
#include "shaders/TestSampleWriterPS.h"

namespace Vaelo::testing {

RenderTextureDesc textureDesc1D(std::uint32_t width, RenderFormat format, RenderTextureFlags flags) {
    RenderTextureDesc desc;
    desc.dimension = RenderTextureDimension::TEXTURE_1D;
    desc.width = width;
    desc.height = 1;
    desc.depth = 1;
    desc.mipLevels = 1;
    desc.format = format;
    desc.flags = flags;
    return desc;
}

// Starts from the 1D description so that depth and mip level count stay 1 in both, then replaces
// the dimension, height and sample count.
RenderTextureDesc textureDesc2D(std::uint32_t width, std::uint32_t height, RenderFormat format,
                                RenderTextureFlags flags, std::uint32_t sampleCount) {
    RenderTextureDesc desc = textureDesc1D(width, format, flags);
    desc.dimension = RenderTextureDimension::TEXTURE_2D;
    desc.height = height;
    desc.multisampling.sampleCount = sampleCount;
    return desc;
}

BuiltinShaderGpu::BuiltinShaderGpu(bool usesHDR) : library_(std::make_unique<ShaderLibrary>(usesHDR, false)) {
    // Without a device the queue stays null, which is what operator bool reports. The library
    // object exists even then, but its sampler sets are not filled, so test the fixture before
    // calling anything that uses the device or the queue.
    if (!vulkan_) {
        return;
    }
    createSamplerSet(&device(), library_->nearestSamplers, RenderFilter::NEAREST, false);
    createSamplerSet(&device(), library_->linearSamplers, RenderFilter::LINEAR, true);
    queue_ = device().createCommandQueue(RenderCommandListType::DIRECT);
}

// The library's samplers go before the device.
BuiltinShaderGpu::~BuiltinShaderGpu() {
    // vulkan_ is the first member declared and so the last destroyed, which keeps the device alive
    // through both resets. Moving its declaration below the others would break that.
    queue_.reset();
    library_.reset();
}

std::unique_ptr<RenderPipelineLayout>
BuiltinShaderGpu::createLayout(std::initializer_list<const RenderDescriptorSetBase*> sets,
                               std::uint32_t pushConstantSize, RenderShaderStageFlags stages) {
    RenderPipelineLayoutBuilder builder;
    builder.begin();
    if (pushConstantSize > 0) {
        builder.addPushConstant(0, 0, pushConstantSize, stages);
    }
    // A set's position in this list becomes its set number. With {&a, &b}, a is set 0 and b is set
    // 1, and dispatch and draw count the same way when they bind.
    for (const RenderDescriptorSetBase* set : sets) {
        builder.addDescriptorSet(*set);
    }
    builder.end();
    return builder.create(&device());
}

std::unique_ptr<RenderPipeline> BuiltinShaderGpu::createComputePipeline(const RenderPipelineLayout& layout,
                                                                        const ShaderBlob& shader) {
    // The module is freed on return. A Vulkan pipeline no longer needs its shader modules once it
    // has been created, so the caller has to keep the blob's pipeline but not the module.
    const std::unique_ptr<RenderShader> module =
        device().createShader(shader.code, shader.size, shader.entryPoint, RenderShaderFormat::SPIRV);
    RenderComputePipelineDesc desc;
    desc.pipelineLayout = &layout;
    desc.computeShader = module.get();
    return device().createComputePipeline(desc);
}

std::unique_ptr<RenderPipeline> BuiltinShaderGpu::createFullscreenPipeline(const RenderPipelineLayout& layout,
                                                                           const ShaderBlob& pixelShader,
                                                                           const FullscreenTargets& targets) {
    const std::unique_ptr<RenderShader> vertex =
        device().createShader(FullScreenVSBlobSPIRV, FullScreenVSBlobSPIRVSize, "VSMain", RenderShaderFormat::SPIRV);
    const std::unique_ptr<RenderShader> pixel =
        device().createShader(pixelShader.code, pixelShader.size, pixelShader.entryPoint, RenderShaderFormat::SPIRV);
    RenderGraphicsPipelineDesc desc;
    desc.pipelineLayout = &layout;
    desc.vertexShader = vertex.get();
    desc.pixelShader = pixel.get();
    // The sample count and the formats are baked into the pipeline, so they must match the
    // textures of the DrawTarget it is later used with.
    desc.multisampling.sampleCount = targets.sampleCount;
    desc.primitiveTopology = RenderPrimitiveTopology::TRIANGLE_LIST;
    desc.cullMode = RenderCullMode::NONE;
    desc.renderTargetFormat[0] = targets.colorFormat;
    // All entries of the array get a defined state, although one target is used. With blending
    // off, the shader's output replaces the target's value, and 0xF lets all four channels be
    // written.
    for (RenderBlendDesc& blend : desc.renderTargetBlend) {
        blend = {false,
                 RenderBlend::ONE,
                 RenderBlend::ZERO,
                 RenderBlendOperation::ADD,
                 RenderBlend::ONE,
                 RenderBlend::ZERO,
                 RenderBlendOperation::ADD,
                 0xF};
    }
    // Colour is mixed by source alpha, while alpha accumulates. Source alpha 0.25 over a target
    // alpha of 0.5 gives 0.25 × source + 0.75 × target for colour and 0.25 + 0.5 × 0.75 = 0.625
    // for alpha.
    if (targets.alphaBlend) {
        desc.renderTargetBlend[0] = {true,
                                     RenderBlend::SRC_ALPHA,
                                     RenderBlend::INV_SRC_ALPHA,
                                     RenderBlendOperation::ADD,
                                     RenderBlend::ONE,
                                     RenderBlend::INV_SRC_ALPHA,
                                     RenderBlendOperation::ADD,
                                     0xF};
    }
    desc.renderTargetCount = 1;
    desc.logicOp = RenderLogicOperation::NOOP;
    desc.depthTargetFormat = targets.depthFormat;
    // Vulkan writes depth only while the depth test is enabled, so the test is switched on with a
    // function that passes every fragment. The shader's depth then always reaches the target.
    if (targets.depthFormat != RenderFormat::UNKNOWN) {
        desc.depthEnabled = true;
        desc.depthWriteEnabled = true;
        desc.depthFunction = RenderComparisonFunction::ALWAYS;
    } else {
        desc.depthFunction = RenderComparisonFunction::NEVER;
    }
    return device().createGraphicsPipeline(desc);
}

// Fills the buffer through a second one in the upload heap, because the CPU writes through a
// mapped pointer and the result lives in the default heap. When data is given it must point to at
// least `size` readable bytes.
std::unique_ptr<RenderBuffer> BuiltinShaderGpu::createBuffer(std::uint64_t size, RenderBufferFlags flags,
                                                             const void* data) {
    RenderBufferDesc desc;
    desc.size = size;
    desc.heapType = RenderHeapType::DEFAULT;
    desc.flags = flags;
    std::unique_ptr<RenderBuffer> buffer = device().createBuffer(desc);
    // The description is reused, so the staging buffer keeps the same size but drops the caller's
    // usage flags, which matter only for the final buffer.
    desc.heapType = RenderHeapType::UPLOAD;
    desc.flags = RenderBufferFlag::NONE;
    const std::unique_ptr<RenderBuffer> upload = device().createBuffer(desc);
    void* mapped = upload->map();
    if (mapped != nullptr) {
        if (data != nullptr) {
            std::memcpy(mapped, data, size);
        } else {
            std::memset(mapped, 0, size);
        }
        upload->unmap();
    }
    run([&](RenderCommandList& list) {
        const RenderBufferBarrier toCopy[] = {{upload.get(), RenderBufferAccess::READ},
                                              {buffer.get(), RenderBufferAccess::WRITE}};
        list.barriers(RenderBarrierStage::COPY, toCopy, 2, nullptr, 0);
        list.copyBufferRegion({buffer.get(), 0}, {upload.get(), 0}, size);
        // Makes the copied bytes visible to compute and graphics shaders in lists submitted later.
        const RenderBufferBarrier toShaders = {buffer.get(), RenderBufferAccess::READ};
        list.barriers(RenderBarrierStage::COMPUTE | RenderBarrierStage::GRAPHICS, &toShaders, 1, nullptr, 0);
    });
    return buffer;
}

std::unique_ptr<RenderTexture> BuiltinShaderGpu::createTexture(const RenderTextureDesc& desc,
                                                               RenderTextureLayout layout, const void* texels) {
    std::unique_ptr<RenderTexture> texture = device().createTexture(desc);
    // Declared outside the recording lambda because the copy reads it while the list executes. It
    // is released after run has waited.
    std::unique_ptr<RenderBuffer> upload;
    const std::uint32_t texelSize = RenderFormatSize(desc.format);
    if (texels != nullptr) {
        RenderBufferDesc bufferDesc;
        // Widening the width first keeps the product in 64 bits. A 4 × 2 texture with 4-byte
        // texels needs 32 bytes, with no padding between rows, and the texel pointer must cover
        // them all.
        bufferDesc.size = std::uint64_t{desc.width} * desc.height * texelSize;
        bufferDesc.heapType = RenderHeapType::UPLOAD;
        upload = device().createBuffer(bufferDesc);
        void* mapped = upload->map();
        if (mapped != nullptr) {
            std::memcpy(mapped, texels, bufferDesc.size);
            upload->unmap();
        }
    }
    run([&](RenderCommandList& list) {
        if (upload != nullptr) {
            const RenderTextureBarrier toCopy = {texture.get(), RenderTextureLayout::COPY_DEST};
            list.barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
            // The last footprint argument is the row length in texels. Giving the texture's own
            // width tells the copy that the rows are tightly packed, as the memcpy above left
            // them.
            list.copyTextureRegion(RenderTextureCopyLocation::Subresource(texture.get()),
                                   RenderTextureCopyLocation::PlacedFootprint(upload.get(), desc.format, desc.width,
                                                                              desc.height, 1, desc.width),
                                   0, 0, 0, nullptr);
        }
        // Runs with or without an upload. A texture made without texels reaches the requested
        // layout too, but its contents are undefined until something writes them.
        const RenderTextureBarrier toLayout = {texture.get(), layout};
        list.barriers(RenderBarrierStage::COMPUTE | RenderBarrierStage::GRAPHICS, nullptr, 0, &toLayout, 1);
    });
    return texture;
}

void BuiltinShaderGpu::transition(RenderTexture& texture, RenderTextureLayout layout) {
    run([&](RenderCommandList& list) {
        const RenderTextureBarrier barrier = {&texture, layout};
        list.barriers(RenderBarrierStage::COMPUTE | RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
    });
}

// Since this returns after the work is done, the record callbacks may capture locals by reference,
// and resources used by the list need to live no longer than the call.
void BuiltinShaderGpu::run(const std::function<void(RenderCommandList& list)>& record) {
    executeAndWait(device(), *queue_, record);
}

void BuiltinShaderGpu::dispatch(const RenderPipeline& pipeline, const RenderPipelineLayout& layout,
                                std::initializer_list<RenderDescriptorSetBase*> sets, const void* pushConstants,
                                std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    run([&](RenderCommandList& list) {
        list.setPipeline(&pipeline);
        list.setComputePipelineLayout(&layout);
        // No size is passed, so the pointer must refer to a block as large as the push constant
        // size given to createLayout. Pass null for a layout that has no push constants.
        if (pushConstants != nullptr) {
            list.setComputePushConstants(0, pushConstants);
        }
        std::uint32_t setIndex = 0;
        for (RenderDescriptorSetBase* set : sets) {
            list.setComputeDescriptorSet(set->descriptorSet.get(), setIndex++);
        }
        list.dispatch(x, y, z);
    });
}

std::unique_ptr<RenderFramebuffer> BuiltinShaderGpu::beginTarget(RenderCommandList& list, const DrawTarget& target) {
    std::vector<RenderTextureBarrier> barriers = {{target.color, RenderTextureLayout::COLOR_WRITE}};
    if (target.depth != nullptr) {
        barriers.push_back({target.depth, RenderTextureLayout::DEPTH_WRITE});
    }
    // The textures must be in their write layouts before the framebuffer is bound and cleared.
    // Nothing moves them back afterwards, so a shader that reads them next needs a transition
    // first.
    list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, barriers.data(), std::uint32_t(barriers.size()));
    const RenderTexture* colors[] = {target.color};
    RenderFramebufferDesc desc;
    desc.colorAttachments = colors;
    desc.colorAttachmentsCount = 1;
    desc.depthAttachment = target.depth;
    std::unique_ptr<RenderFramebuffer> framebuffer = device().createFramebuffer(desc);
    list.setFramebuffer(framebuffer.get());
    const RenderViewport viewport = {0.0f, 0.0f, float(target.width), float(target.height), 0.0f, 1.0f};
    const RenderRect scissor = {0, 0, std::int32_t(target.width), std::int32_t(target.height)};
    list.setViewports(&viewport, 1);
    list.setScissors(&scissor, 1);
    // Clears act on the bound framebuffer, so they have to follow setFramebuffer.
    list.clearColor(0, target.clearColor);
    if (target.depth != nullptr) {
        list.clearDepth(true, target.clearDepth);
    }
    return framebuffer;
}

void BuiltinShaderGpu::draw(const RenderPipeline& pipeline, const RenderPipelineLayout& layout,
                            std::initializer_list<RenderDescriptorSetBase*> sets, const void* pushConstants,
                            const DrawTarget& target) {
    // Held outside the lambda so that it survives until the GPU has finished. A local inside the
    // lambda would be destroyed when recording ends, before the list executes.
    std::unique_ptr<RenderFramebuffer> framebuffer;
    run([&](RenderCommandList& list) {
        framebuffer = beginTarget(list, target);
        list.setPipeline(&pipeline);
        list.setGraphicsPipelineLayout(&layout);
        if (pushConstants != nullptr) {
            list.setGraphicsPushConstants(0, pushConstants);
        }
        std::uint32_t setIndex = 0;
        for (RenderDescriptorSetBase* set : sets) {
            list.setGraphicsDescriptorSet(set->descriptorSet.get(), setIndex++);
        }
        // No vertex buffer is bound, so the vertex shader has to derive the three corners from the
        // vertex index.
        list.drawInstanced(3, 1, 0, 0);
        // Unbinding ends the render pass, which Vulkan requires before a command buffer is closed.
        list.setFramebuffer(nullptr);
    });
}

void BuiltinShaderGpu::writeSamples(const DrawTarget& target, const FullscreenTargets& formats,
                                    const std::vector<SampleValue>& samples) {
    // The members sit at offsets 0, 16 and 20, 24 bytes in all, and must match the push constant
    // block that the test shader declares.
    struct SampleWrite {
        float color[4];
        std::uint32_t sampleIndex;
        float depth;
    };
    const auto layout = createLayout({}, sizeof(SampleWrite), RenderShaderStageFlag::PIXEL);
    const auto pipeline = createFullscreenPipeline(*layout, VAELO_PIXEL_SHADER(TestSampleWriterPS), formats);
    std::unique_ptr<RenderFramebuffer> framebuffer;
    run([&](RenderCommandList& list) {
        // The target is cleared once, before the loop, so the draws add to one another. Samples
        // with no entry in the vector keep the clear values.
        framebuffer = beginTarget(list, target);
        list.setPipeline(pipeline.get());
        list.setGraphicsPipelineLayout(layout.get());
        for (std::uint32_t i = 0; i < samples.size(); ++i) {
            const RenderColor& color = samples[i].color;
            const SampleWrite write = {{color.r, color.g, color.b, color.a}, i, samples[i].depth};
            // Push constants are recorded into the list, so each draw keeps its own colour, index
            // and depth even though the same local is refilled. The formats should leave alpha
            // blending off, or the colours would mix with the clear colour.
            list.setGraphicsPushConstants(0, &write);
            list.drawInstanced(3, 1, 0, 0);
        }
        list.setFramebuffer(nullptr);
    });
}

// The C++ standard fixes the output sequence of std::mt19937, so a seed gives the same words on
// every platform. A smaller count yields a prefix of a larger one.
std::vector<std::uint32_t> randomWords(std::size_t count, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::uint32_t> words(count);
    for (std::uint32_t& word : words) {
        word = random();
    }
    return words;
}

std::vector<std::uint8_t> randomBytes(std::size_t count, std::uint32_t seed) {
    const std::vector<std::uint32_t> words = randomWords(count, seed);
    // Each word is narrowed to its low 8 bits, so 0x12345678 becomes 0x78. Byte i therefore comes
    // from word i of randomWords with the same seed.
    return std::vector<std::uint8_t>(words.begin(), words.end());
}

// Red is the lowest byte, the reverse of reference::rgba32ToColor, which takes it from the
// highest. For 0x80FF0033 the result is red 51/255 = 0.2, green 0, blue 1 and alpha 128/255, about
// 0.502.
reference::Color unorm8Color(std::uint32_t texel) {
    return {float(texel & 0xFF) / 255.0f, float((texel >> 8) & 0xFF) / 255.0f, float((texel >> 16) & 0xFF) / 255.0f,
            float(texel >> 24) / 255.0f};
}

// Red is in the lowest 16 bits and alpha in the highest, which need no mask because the shift
// leaves nothing above them.
reference::Color unorm16Color(std::uint64_t texel) {
    return {float(texel & 0xFFFF) / 65535.0f, float((texel >> 16) & 0xFFFF) / 65535.0f,
            float((texel >> 32) & 0xFFFF) / 65535.0f, float(texel >> 48) / 65535.0f};
}

void expectColor(const Float4& actual, const reference::Color& expected, float tolerance, const char* what,
                 std::uint32_t x, std::uint32_t y) {
    // One scale serves all four channels. With expected (4, 0.5, 0, 1) and tolerance 0.01 each
    // channel may differ by 0.04, while colours within 0 to 1 use the tolerance unchanged. The
    // checks are non-fatal, so one call can report several wrong channels.
    const float scale =
        std::max({1.0f, std::fabs(expected.r), std::fabs(expected.g), std::fabs(expected.b), std::fabs(expected.a)});
    EXPECT_NEAR(actual.x, expected.r, tolerance * scale) << what << " red at " << x << ", " << y;
    EXPECT_NEAR(actual.y, expected.g, tolerance * scale) << what << " green at " << x << ", " << y;
    EXPECT_NEAR(actual.z, expected.b, tolerance * scale) << what << " blue at " << x << ", " << y;
    EXPECT_NEAR(actual.w, expected.a, tolerance * scale) << what << " alpha at " << x << ", " << y;
}

Float4 texelAt(const TexturePixels& pixels, RenderFormat format, std::uint32_t x, std::uint32_t y) {
    float channels[4] = {};
    // Rows are taken as tightly packed. For x = 3, y = 2, a width of 8 and 4-byte texels the
    // offset is (2 × 8 + 3) × 4 = 76. The coordinates are not checked, so they must lie inside the
    // texture.
    const std::uint8_t* texel = pixels.bytes.data() + (std::size_t{y} * pixels.width + x) * pixels.texelSize;
    switch (format) {
    case RenderFormat::R32G32B32A32_FLOAT:
    case RenderFormat::R32G32_FLOAT:
    case RenderFormat::R32_FLOAT:
    case RenderFormat::D32_FLOAT:
        // The texel size decides how many floats are filled: 4 bytes set the first channel, 16 set
        // all four. The format passed in must be the one the pixels were read with.
        std::memcpy(channels, texel, pixels.texelSize);
        break;
    case RenderFormat::R16G16B16A16_UNORM:
    case RenderFormat::R16_UNORM:
        for (std::uint32_t c = 0; c < pixels.texelSize / 2; ++c) {
            std::uint16_t value = 0;
            // Copied rather than read through a cast pointer, since the byte array gives no
            // alignment guarantee for 16-bit values.
            std::memcpy(&value, texel + c * 2, 2);
            channels[c] = float(value) / 65535.0f;
        }
        break;
    case RenderFormat::R8G8B8A8_UNORM:
    case RenderFormat::R8_UNORM:
        for (std::uint32_t c = 0; c < pixels.texelSize; ++c) {
            channels[c] = float(texel[c]) / 255.0f;
        }
        break;
    case RenderFormat::B8G8R8A8_UNORM:
        for (std::uint32_t c = 0; c < 4; ++c) {
            // Memory order is blue, green, red, alpha, so channels 0, 1 and 2 read bytes 2, 1 and
            // 0, and alpha stays at byte 3.
            channels[c] = float(texel[c == 3 ? 3 : 2 - c]) / 255.0f;
        }
        break;
    default:
        // Marks the test as failed but lets it go on, and the function then returns four zeros.
        ADD_FAILURE() << "texelAt reads no " << renderFormatName(format);
        break;
    }
    return {channels[0], channels[1], channels[2], channels[3]};
}

} // namespace Vaelo::testing
