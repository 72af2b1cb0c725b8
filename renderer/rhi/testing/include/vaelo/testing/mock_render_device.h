#pragma once

// A recording back end of the render hardware interface, for logic tests without a GPU.
//
// Every object of one mock back end writes its calls into one shared log, one line per call:
// the object's name (kind and number, "buffer#2"), the operation and its arguments, and for a
// create operation "-> " and the new object's name:
//
//     device#1 createBuffer size=256 heap=UPLOAD flags=0x0 -> buffer#1
//     list#1 drawInstanced 3 1 0 0
//     queue#1 executeCommandLists [list#1] wait=[] signal=[] fence=fence#1
//     buffer#1 destroyed
//
// Queries (capabilities, sizes, counts) are not logged. The log keeps every call until it is
// cleared: a long run whose calls no test reads (a soak of many frames or pack loads) turns it off
// with `log().keep(false)`, or it grows by a line or more for each upload. Breaking a rule of the
// interface, logged or not, fails the running test with a message beginning "render interface
// misuse: " and is kept in `breaches()`: a child destroyed after its parent, recording into a
// closed list, `begin` on a recording list, executing a recording list or another queue's list,
// waiting on a fence that no execution signalled since the last wait, drawing or clearing without
// a framebuffer, mapping GPU-local memory, a descriptor index past the set's storage.
//
// Upload and readback buffers map to host memory of their size. Nothing is executed: copies,
// draws and dispatches are only logged; barriers update the state each buffer and texture
// reports.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vaelo/render_device.h"
#include "vaelo/testing/call_log.h"

namespace Vaelo::testing {

// The log, the breaches and the live objects that all objects of one mock back end share.
class MockRenderRegistry;

class MockObject {
public:
    MockObject(const MockObject&) = delete;
    MockObject& operator=(const MockObject&) = delete;

    // "buffer#2": the kind and its number within the back end, counted from 1.
    const std::string& mockName() const { return name_; }
    // The shared log of the back end this object belongs to.
    CallLog& log() const;
    // The breaches seen so far, in order.
    std::vector<std::string> breaches() const;

protected:
    MockObject(std::shared_ptr<MockRenderRegistry> registry, const char* kind, const MockObject* parent);
    // Reports the object's live children as a breach, then logs "<name> destroyed".
    ~MockObject();

    void record(const std::string& call) const;
    void breach(const std::string& what) const;
    const std::shared_ptr<MockRenderRegistry>& registry() const { return registry_; }

private:
    std::shared_ptr<MockRenderRegistry> registry_;
    std::uint64_t key_ = 0;
    std::string name_;
};

// The mock's name of an object a mock back end created ("pipeline#3"), "null" for none and
// "foreign" for an object of another back end.
template <typename T> std::string mockNameOf(const T* object) {
    if (object == nullptr) {
        return "null";
    }
    const auto* mock = dynamic_cast<const MockObject*>(object);
    return mock != nullptr ? mock->mockName() : "foreign";
}

// What a mock device reports and how it behaves; the interface hands its copy to every device
// it creates.
struct MockDeviceSettings {
    RenderDeviceCapabilities capabilities;
    RenderDeviceDescription description;
    // Formats without an entry support one sample.
    std::map<RenderFormat, RenderSampleCounts> sampleCounts;
    // Every object created from now on stands for one whose API creation failed: it is
    // returned all the same, but it is inert (map gives null, writes into it are dropped).
    bool failCreations = false;
    // What getTextureAllocationSize reports; without it the device cannot tell (0).
    std::function<std::uint64_t(const RenderTextureDesc&)> textureAllocationSize;
    // The client size of the window swap chains are created for.
    std::uint32_t windowWidth = 640;
    std::uint32_t windowHeight = 480;
    std::uint32_t refreshRate = 60;
};

class MockRenderInterface final : public RenderInterface, public MockObject {
public:
    MockRenderInterface();
    ~MockRenderInterface() override;

    std::unique_ptr<RenderDevice> createDevice() override;
    const RenderInterfaceCapabilities& getCapabilities() const override { return capabilities; }

    RenderInterfaceCapabilities capabilities = {RenderShaderFormat::SPIRV};
    // When false, createDevice finds no usable device and returns null.
    bool deviceAvailable = true;
    MockDeviceSettings deviceSettings;
};

class MockRenderDevice final : public RenderDevice, public MockObject, public MockDeviceSettings {
public:
    // A device of a back end of its own, without an interface.
    MockRenderDevice();
    MockRenderDevice(std::shared_ptr<MockRenderRegistry> registry, const MockObject* parent,
                     const MockDeviceSettings& settings);
    ~MockRenderDevice() override;

    std::unique_ptr<RenderDescriptorSet> createDescriptorSet(const RenderDescriptorSetDesc& desc) override;
    std::unique_ptr<RenderShader> createShader(const void* data, std::uint64_t size, const char* entryPointName,
                                               RenderShaderFormat format) override;
    std::unique_ptr<RenderSampler> createSampler(const RenderSamplerDesc& desc) override;
    std::unique_ptr<RenderPipeline> createComputePipeline(const RenderComputePipelineDesc& desc) override;
    std::unique_ptr<RenderPipeline> createGraphicsPipeline(const RenderGraphicsPipelineDesc& desc) override;
    std::unique_ptr<RenderPipeline> createRaytracingPipeline(const RenderRaytracingPipelineDesc& desc,
                                                             const RenderPipeline* previousPipeline) override;
    std::unique_ptr<RenderCommandQueue> createCommandQueue(RenderCommandListType type) override;
    std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) override;
    std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) override;
    std::uint64_t getTextureAllocationSize(const RenderTextureDesc& desc) override {
        return textureAllocationSize ? textureAllocationSize(desc) : 0;
    }
    std::unique_ptr<RenderAccelerationStructure>
    createAccelerationStructure(const RenderAccelerationStructureDesc& desc) override;
    std::unique_ptr<RenderPool> createPool(const RenderPoolDesc& desc) override;
    std::unique_ptr<RenderPipelineLayout> createPipelineLayout(const RenderPipelineLayoutDesc& desc) override;
    std::unique_ptr<RenderCommandFence> createCommandFence() override;
    std::unique_ptr<RenderCommandSemaphore> createCommandSemaphore() override;
    std::unique_ptr<RenderFramebuffer> createFramebuffer(const RenderFramebufferDesc& desc) override;
    void setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo& buildInfo, const RenderBottomLevelASMesh* meshes,
                                   std::uint32_t meshCount, bool preferFastBuild, bool preferFastTrace) override;
    void setTopLevelASBuildInfo(RenderTopLevelASBuildInfo& buildInfo, const RenderTopLevelASInstance* instances,
                                std::uint32_t instanceCount, bool preferFastBuild, bool preferFastTrace) override;
    void setShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo, const RenderShaderBindingGroups& groups,
                                   const RenderPipeline* pipeline, RenderDescriptorSet* const* descriptorSets) override;
    const RenderDeviceCapabilities& getCapabilities() const override { return capabilities; }
    const RenderDeviceDescription& getDescription() const override { return description; }
    RenderSampleCounts getSampleCountsSupported(RenderFormat format) const override;
    bool firstOptionalQuery() override { return false; }
    bool secondOptionalQuery() override { return false; }
};

class MockRenderBuffer final : public RenderBuffer, public MockObject {
public:
    MockRenderBuffer(std::shared_ptr<MockRenderRegistry> registry, const MockObject* parent,
                     const RenderBufferDesc& desc, bool inert);

    void* map(std::uint32_t subresource, const RenderRange* readRange) override;
    void unmap(std::uint32_t subresource, const RenderRange* writtenRange) override;
    std::unique_ptr<RenderBufferFormattedView> createBufferFormattedView(RenderFormat format) override;
    void setName(const std::string& name) override;

    const RenderBufferDesc& desc() const { return desc_; }
    bool inert() const { return inert_; }
    // The host memory behind an upload or readback buffer; empty for the others.
    std::span<std::uint8_t> bytes() { return bytes_; }
    // The access of the last barrier recorded for the buffer.
    RenderBufferAccess access() const { return access_; }
    const std::string& debugName() const { return debugName_; }

private:
    friend class MockRenderCommandList;

    RenderBufferDesc desc_;
    bool inert_;
    std::vector<std::uint8_t> bytes_;
    RenderBufferAccess access_ = RenderBufferAccess::UNKNOWN;
    std::string debugName_;
};

class MockRenderTexture final : public RenderTexture, public MockObject {
public:
    MockRenderTexture(std::shared_ptr<MockRenderRegistry> registry, const MockObject* parent,
                      const RenderTextureDesc& desc, bool inert);

    std::unique_ptr<RenderTextureView> createTextureView(const RenderTextureViewDesc& desc) override;
    void setName(const std::string& name) override;

    // The texture's copy of its description; the clear value pointer in it is null, since the
    // caller's clear value is read at creation only (see `clearValue`).
    const RenderTextureDesc& desc() const { return desc_; }
    const std::optional<RenderClearValue>& clearValue() const { return clearValue_; }
    bool inert() const { return inert_; }
    // The layout of the last barrier recorded for the texture.
    RenderTextureLayout layout() const { return layout_; }
    const std::string& debugName() const { return debugName_; }

private:
    friend class MockRenderCommandList;

    RenderTextureDesc desc_;
    std::optional<RenderClearValue> clearValue_;
    bool inert_;
    RenderTextureLayout layout_ = RenderTextureLayout::UNKNOWN;
    std::string debugName_;
};

class MockRenderCommandFence final : public RenderCommandFence, public MockObject {
public:
    MockRenderCommandFence(std::shared_ptr<MockRenderRegistry> registry, const MockObject* parent);

    // An execution signalled the fence and nobody has waited for it since.
    bool signalPending() const { return signalPending_; }

private:
    friend class MockRenderCommandQueue;

    std::atomic<bool> signalPending_ = false;
};

class MockRenderCommandList final : public RenderCommandList, public MockObject {
public:
    MockRenderCommandList(std::shared_ptr<MockRenderRegistry> registry, const MockObject* queue,
                          RenderCommandListType type);

    void begin() override;
    void end() override;
    void barriers(RenderBarrierStages stages, const RenderBufferBarrier* bufferBarriers,
                  std::uint32_t bufferBarrierCount, const RenderTextureBarrier* textureBarriers,
                  std::uint32_t textureBarrierCount) override;
    void dispatch(std::uint32_t x, std::uint32_t y, std::uint32_t z) override;
    void traceRays(std::uint32_t width, std::uint32_t height, std::uint32_t depth,
                   RenderBufferReference shaderBindingTable, const RenderShaderBindingGroupsInfo& groupsInfo) override;
    void drawInstanced(std::uint32_t vertexCountPerInstance, std::uint32_t instanceCount,
                       std::uint32_t startVertexLocation, std::uint32_t startInstanceLocation) override;
    void drawIndexedInstanced(std::uint32_t indexCountPerInstance, std::uint32_t instanceCount,
                              std::uint32_t startIndexLocation, std::int32_t baseVertexLocation,
                              std::uint32_t startInstanceLocation) override;
    void setPipeline(const RenderPipeline* pipeline) override;
    void setComputePipelineLayout(const RenderPipelineLayout* pipelineLayout) override;
    void setComputePushConstants(std::uint32_t rangeIndex, const void* data) override;
    void setComputeDescriptorSet(RenderDescriptorSet* descriptorSet, std::uint32_t setIndex) override;
    void setGraphicsPipelineLayout(const RenderPipelineLayout* pipelineLayout) override;
    void setGraphicsPushConstants(std::uint32_t rangeIndex, const void* data) override;
    void setGraphicsDescriptorSet(RenderDescriptorSet* descriptorSet, std::uint32_t setIndex) override;
    void setRaytracingPipelineLayout(const RenderPipelineLayout* pipelineLayout) override;
    void setRaytracingPushConstants(std::uint32_t rangeIndex, const void* data) override;
    void setRaytracingDescriptorSet(RenderDescriptorSet* descriptorSet, std::uint32_t setIndex) override;
    void setIndexBuffer(const RenderIndexBufferView* view) override;
    void setVertexBuffers(std::uint32_t startSlot, const RenderVertexBufferView* views, std::uint32_t viewCount,
                          const RenderInputSlot* inputSlots) override;
    void setViewports(const RenderViewport* viewports, std::uint32_t count) override;
    void setScissors(const RenderRect* scissorRects, std::uint32_t count) override;
    void setFramebuffer(const RenderFramebuffer* framebuffer) override;
    void clearColor(std::uint32_t attachmentIndex, const RenderColor& color, const RenderRect* clearRects,
                    std::uint32_t clearRectCount) override;
    void clearDepth(bool clearDepth, float depthValue, const RenderRect* clearRects,
                    std::uint32_t clearRectCount) override;
    void copyBufferRegion(RenderBufferReference dstBuffer, RenderBufferReference srcBuffer,
                          std::uint64_t size) override;
    void copyTextureRegion(const RenderTextureCopyLocation& dstLocation, const RenderTextureCopyLocation& srcLocation,
                           std::uint32_t dstX, std::uint32_t dstY, std::uint32_t dstZ,
                           const RenderBox* srcBox) override;
    void copyBuffer(const RenderBuffer* dstBuffer, const RenderBuffer* srcBuffer) override;
    void copyTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) override;
    void resolveTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) override;
    void resolveTextureRegion(const RenderTexture* dstTexture, std::uint32_t dstX, std::uint32_t dstY,
                              const RenderTexture* srcTexture, const RenderRect* srcRect) override;
    void buildBottomLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                            RenderBufferReference scratchBuffer,
                            const RenderBottomLevelASBuildInfo& buildInfo) override;
    void buildTopLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                         RenderBufferReference scratchBuffer, RenderBufferReference instancesBuffer,
                         const RenderTopLevelASBuildInfo& buildInfo) override;

    RenderCommandListType type() const { return type_; }
    bool recording() const { return recording_; }
    // The queue that made the list; only it may execute the list.
    const MockObject* queue() const { return queue_; }

private:
    // Logs a recorded command, or reports it as a breach while the list is closed.
    void command(const std::string& call);
    void drawCommand(const std::string& call);

    const MockObject* queue_;
    RenderCommandListType type_;
    bool recording_ = false;
    const RenderFramebuffer* framebuffer_ = nullptr;
};

class MockRenderSwapChain final : public RenderSwapChain, public MockObject {
public:
    MockRenderSwapChain(std::shared_ptr<MockRenderRegistry> registry, const MockObject* queue, RenderWindow window,
                        std::uint32_t textureCount, RenderFormat format, const MockDeviceSettings& settings);
    ~MockRenderSwapChain() override;

    bool present(std::uint32_t textureIndex, RenderCommandSemaphore* const* waitSemaphores,
                 std::uint32_t waitSemaphoreCount) override;
    void wait() override;
    bool resize() override;
    bool needsResize() override;
    void setVsyncEnabled(bool vsyncEnabled) override;
    bool isVsyncEnabled() const override { return vsyncEnabled_; }
    std::uint32_t getWidth() const override { return width_; }
    std::uint32_t getHeight() const override { return height_; }
    RenderTexture* getTexture(std::uint32_t textureIndex) override;
    std::uint32_t getTextureCount() const override { return static_cast<std::uint32_t>(textures_.size()); }
    bool acquireTexture(RenderCommandSemaphore* signalSemaphore, std::uint32_t* textureIndex) override;
    RenderWindow getWindow() const override { return window_; }
    bool isEmpty() const override { return width_ == 0 || height_ == 0; }
    std::uint32_t getRefreshRate() const override { return refreshRate_; }

    // The window's client size as the platform would report it: a minimised window has 0 x 0.
    void setWindowSize(std::uint32_t width, std::uint32_t height);

private:
    void buildTextures();

    RenderWindow window_;
    std::uint32_t textureCount_;
    RenderFormat format_;
    std::uint32_t windowWidth_;
    std::uint32_t windowHeight_;
    std::uint32_t refreshRate_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    bool vsyncEnabled_ = true;
    std::uint32_t nextTexture_ = 0;
    std::vector<std::unique_ptr<MockRenderTexture>> textures_;
};

class MockRenderCommandQueue final : public RenderCommandQueue, public MockObject {
public:
    MockRenderCommandQueue(std::shared_ptr<MockRenderRegistry> registry, const MockObject* device,
                           RenderCommandListType type, const MockDeviceSettings& settings);

    std::unique_ptr<RenderCommandList> createCommandList(RenderCommandListType type) override;
    std::unique_ptr<RenderSwapChain> createSwapChain(RenderWindow renderWindow, std::uint32_t textureCount,
                                                     RenderFormat format) override;
    void executeCommandLists(const RenderCommandList* const* commandLists, std::uint32_t commandListCount,
                             RenderCommandSemaphore* const* waitSemaphores, std::uint32_t waitSemaphoreCount,
                             RenderCommandSemaphore* const* signalSemaphores, std::uint32_t signalSemaphoreCount,
                             RenderCommandFence* signalFence) override;
    void waitForCommandFence(RenderCommandFence* fence) override;

    RenderCommandListType type() const { return type_; }

private:
    RenderCommandListType type_;
    const MockDeviceSettings& settings_;
};

class MockRenderDescriptorSet final : public RenderDescriptorSet, public MockObject {
public:
    MockRenderDescriptorSet(std::shared_ptr<MockRenderRegistry> registry, const MockObject* parent,
                            const RenderDescriptorSetDesc& desc, bool inert);

    void setBuffer(std::uint32_t descriptorIndex, const RenderBuffer* buffer, std::uint64_t bufferSize,
                   const RenderBufferStructuredView* structuredView,
                   const RenderBufferFormattedView* formattedView) override;
    void setTexture(std::uint32_t descriptorIndex, const RenderTexture* texture, RenderTextureLayout layout,
                    const RenderTextureView* view) override;
    void setSampler(std::uint32_t descriptorIndex, const RenderSampler* sampler) override;
    void setAccelerationStructure(std::uint32_t descriptorIndex,
                                  const RenderAccelerationStructure* accelerationStructure) override;

    // Descriptors the set has storage for; 0 when inert.
    std::uint32_t descriptorCount() const { return descriptorCount_; }

private:
    // Logs a write, drops it when the set is inert, reports an index past the storage.
    void write(std::uint32_t descriptorIndex, const std::string& call);

    std::uint32_t descriptorCount_;
    bool inert_;
};

class MockRenderShader final : public RenderShader, public MockObject {
public:
    MockRenderShader(std::shared_ptr<MockRenderRegistry> registry, const MockObject* parent, const void* data,
                     std::uint64_t size, const char* entryPointName, RenderShaderFormat format);

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    const std::string& entryPointName() const { return entryPointName_; }
    RenderShaderFormat format() const { return format_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::string entryPointName_;
    RenderShaderFormat format_;
};

class MockRenderPipeline final : public RenderPipeline, public MockObject {
public:
    // A compute or graphics pipeline.
    MockRenderPipeline(std::shared_ptr<MockRenderRegistry> registry, const MockObject* parent);
    // A ray-tracing pipeline: its programs are the library symbols (under their export name,
    // else their import name) and then the hit groups, numbered in that order.
    MockRenderPipeline(std::shared_ptr<MockRenderRegistry> registry, const MockObject* parent,
                       const RenderRaytracingPipelineDesc& desc);

    RenderPipelineProgram getProgram(const std::string& name) const override;

private:
    std::map<std::string, std::uint32_t> programs_;
};

class MockRenderFramebuffer final : public RenderFramebuffer, public MockObject {
public:
    MockRenderFramebuffer(std::shared_ptr<MockRenderRegistry> registry, const MockObject* parent,
                          const RenderFramebufferDesc& desc);

    std::uint32_t getWidth() const override { return width_; }
    std::uint32_t getHeight() const override { return height_; }

private:
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
};

class MockRenderPool final : public RenderPool, public MockObject {
public:
    MockRenderPool(std::shared_ptr<MockRenderRegistry> registry, const MockObject* parent, const RenderPoolDesc& desc,
                   const MockDeviceSettings& settings);

    std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) override;
    std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) override;

    const RenderPoolDesc& desc() const { return desc_; }

private:
    RenderPoolDesc desc_;
    const MockDeviceSettings& settings_;
};

// The objects that only exist to be named and destroyed in order.
template <typename Base> class MockRenderLeaf final : public Base, public MockObject {
public:
    MockRenderLeaf(std::shared_ptr<MockRenderRegistry> registry, const char* kind, const MockObject* parent)
        : MockObject(std::move(registry), kind, parent) {}
};

using MockRenderCommandSemaphore = MockRenderLeaf<RenderCommandSemaphore>;
using MockRenderPipelineLayout = MockRenderLeaf<RenderPipelineLayout>;
using MockRenderSampler = MockRenderLeaf<RenderSampler>;
using MockRenderBufferFormattedView = MockRenderLeaf<RenderBufferFormattedView>;
using MockRenderTextureView = MockRenderLeaf<RenderTextureView>;
using MockRenderAccelerationStructure = MockRenderLeaf<RenderAccelerationStructure>;

} // namespace Vaelo::testing
