/*
 * Each override passes its arguments on unchanged and returns what the wrapped device gives back,
 * so the objects a caller receives are the inner device's own and carry no trace of this layer.
 * The one piece of state is the reference to that device. A derived class sees a call only when it
 * is made through the wrapper: what the inner device, or an object it created, does by itself does
 * not come back here.
 */
#pragma once

// A device that hands every call to another device. Tests that watch a few kinds of creation
// derive from it, override just those, and leave the rest to the recording mock.

#include <cstdint>
#include <memory>

#include "vaelo/render_device.h"

namespace Vaelo::testing {

class ForwardingRenderDevice : public RenderDevice {
public:
    // The device is borrowed, not owned: it has to outlive this wrapper, whose destructor leaves
    // it alone.
    explicit ForwardingRenderDevice(RenderDevice& inner) : inner_(inner) {}

    std::unique_ptr<RenderDescriptorSet> createDescriptorSet(const RenderDescriptorSetDesc& desc) override {
        return inner_.createDescriptorSet(desc);
    }
    std::unique_ptr<RenderShader> createShader(const void* data, std::uint64_t size, const char* entryPointName,
                                               RenderShaderFormat format) override {
        return inner_.createShader(data, size, entryPointName, format);
    }
    std::unique_ptr<RenderSampler> createSampler(const RenderSamplerDesc& desc) override {
        return inner_.createSampler(desc);
    }
    std::unique_ptr<RenderPipeline> createComputePipeline(const RenderComputePipelineDesc& desc) override {
        return inner_.createComputePipeline(desc);
    }
    std::unique_ptr<RenderPipeline> createGraphicsPipeline(const RenderGraphicsPipelineDesc& desc) override {
        return inner_.createGraphicsPipeline(desc);
    }
    // `previousPipeline` reaches the inner device as the caller gave it. That fits because
    // pipelines are returned unwrapped: over the mock, `mockNameOf` still finds a MockObject
    // behind the pointer instead of answering "foreign".
    std::unique_ptr<RenderPipeline> createRaytracingPipeline(const RenderRaytracingPipelineDesc& desc,
                                                             const RenderPipeline* previousPipeline) override {
        return inner_.createRaytracingPipeline(desc, previousPipeline);
    }
    // Command lists and swap chains are made by the returned queue, so an override in a derived
    // device does not see them being created.
    std::unique_ptr<RenderCommandQueue> createCommandQueue(RenderCommandListType type) override {
        return inner_.createCommandQueue(type);
    }
    std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) override {
        return inner_.createBuffer(desc);
    }
    std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) override {
        return inner_.createTexture(desc);
    }
    // Over a MockRenderDevice this is 0 until its `textureAllocationSize` function is set.
    std::uint64_t getTextureAllocationSize(const RenderTextureDesc& desc) override {
        return inner_.getTextureAllocationSize(desc);
    }
    std::unique_ptr<RenderAccelerationStructure>
    createAccelerationStructure(const RenderAccelerationStructureDesc& desc) override {
        return inner_.createAccelerationStructure(desc);
    }
    // The pool has `createBuffer` and `createTexture` of its own. A test that overrides the
    // device's versions to count creations misses those made from a pool, unless it overrides this
    // one too.
    std::unique_ptr<RenderPool> createPool(const RenderPoolDesc& desc) override { return inner_.createPool(desc); }
    std::unique_ptr<RenderPipelineLayout> createPipelineLayout(const RenderPipelineLayoutDesc& desc) override {
        return inner_.createPipelineLayout(desc);
    }
    std::unique_ptr<RenderCommandFence> createCommandFence() override { return inner_.createCommandFence(); }
    std::unique_ptr<RenderCommandSemaphore> createCommandSemaphore() override {
        return inner_.createCommandSemaphore();
    }
    std::unique_ptr<RenderFramebuffer> createFramebuffer(const RenderFramebufferDesc& desc) override {
        return inner_.createFramebuffer(desc);
    }
    // The result comes back through `buildInfo`, the caller's own object, handed on by reference.
    void setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo& buildInfo, const RenderBottomLevelASMesh* meshes,
                                   std::uint32_t meshCount, bool preferFastBuild, bool preferFastTrace) override {
        inner_.setBottomLevelASBuildInfo(buildInfo, meshes, meshCount, preferFastBuild, preferFastTrace);
    }
    void setTopLevelASBuildInfo(RenderTopLevelASBuildInfo& buildInfo, const RenderTopLevelASInstance* instances,
                                std::uint32_t instanceCount, bool preferFastBuild, bool preferFastTrace) override {
        inner_.setTopLevelASBuildInfo(buildInfo, instances, instanceCount, preferFastBuild, preferFastTrace);
    }
    void setShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo, const RenderShaderBindingGroups& groups,
                                   const RenderPipeline* pipeline,
                                   RenderDescriptorSet* const* descriptorSets) override {
        inner_.setShaderBindingTableInfo(tableInfo, groups, pipeline, descriptorSets);
    }
    // The reference is the one the inner device returns, not a copy, so over the mock a test's
    // later change to `capabilities` shows here as well.
    const RenderDeviceCapabilities& getCapabilities() const override { return inner_.getCapabilities(); }
    const RenderDeviceDescription& getDescription() const override { return inner_.getDescription(); }
    RenderSampleCounts getSampleCountsSupported(RenderFormat format) const override {
        return inner_.getSampleCountsSupported(format);
    }
    bool firstOptionalQuery() override { return inner_.firstOptionalQuery(); }
    bool secondOptionalQuery() override { return inner_.secondOptionalQuery(); }

protected:
    // Open to derived classes so that an override can note the call and then finish it with, say,
    // `inner_.createBuffer(desc)`. Calling its own `createBuffer` there instead would recurse
    // without end.
    RenderDevice& inner_;
};

} // namespace Vaelo::testing
