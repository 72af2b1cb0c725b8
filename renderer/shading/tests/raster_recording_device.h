#pragma once

// A device for the raster pipeline tests on the recording mock: every call goes to a mock
// device, and the shaders, layouts and graphics pipelines asked for are kept with their
// descriptions. Graphics-pipeline creation can be held back or made to fail, from any thread.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vaelo/render_device.h"
#include "vaelo/shader_library.h"
#include "vaelo/testing/forwarding_render_device.h"
#include "vaelo/testing/mock_render_device.h"

namespace Vaelo::testing {

class RasterRecordingDevice final : public ForwardingRenderDevice {
public:
    struct Shader {
        const void* data = nullptr;
        std::uint64_t size = 0;
        std::string entryPoint;
        RenderShaderFormat format = RenderShaderFormat::UNKNOWN;
    };
    struct Layout {
        std::vector<RenderPushConstantRange> pushConstants;
        std::vector<std::vector<RenderDescriptorRange>> sets;
        bool isLocal = true;
        bool allowInputLayout = false;
    };
    struct Pipeline {
        // The description with its pointers to arrays copied below; shader and layout pointers
        // stay as they were handed in.
        RenderGraphicsPipelineDesc desc;
        std::vector<RenderInputSlot> inputSlots;
        std::vector<RenderInputElement> inputElements;
        std::vector<std::string> semanticNames;
        std::vector<RenderSpecConstant> specConstants;
        // The shaders as they were created; their objects may be gone and their addresses reused.
        Shader vertexShader;
        Shader pixelShader;
        // What the device returned (null for a failed creation).
        const RenderPipeline* result = nullptr;
    };

    explicit RasterRecordingDevice(MockRenderDevice& mock) : ForwardingRenderDevice(mock) {}

    // Called before each graphics-pipeline creation, on the creating thread: false fails it.
    std::function<bool(const RenderGraphicsPipelineDesc&)> beforePipeline;

    std::unique_ptr<RenderShader> createShader(const void* data, std::uint64_t size, const char* entryPointName,
                                               RenderShaderFormat format) override {
        auto shader = inner_.createShader(data, size, entryPointName, format);
        std::lock_guard lock(mutex_);
        shaders_[shader.get()] = {data, size, entryPointName == nullptr ? "" : entryPointName, format};
        return shader;
    }
    std::unique_ptr<RenderPipelineLayout> createPipelineLayout(const RenderPipelineLayoutDesc& desc) override {
        auto layout = inner_.createPipelineLayout(desc);
        Layout capture;
        capture.pushConstants.assign(desc.pushConstantRanges, desc.pushConstantRanges + desc.pushConstantRangesCount);
        for (std::uint32_t i = 0; i < desc.descriptorSetDescsCount; ++i) {
            const RenderDescriptorSetDesc& set = desc.descriptorSetDescs[i];
            capture.sets.emplace_back(set.descriptorRanges, set.descriptorRanges + set.descriptorRangesCount);
        }
        capture.isLocal = desc.isLocal;
        capture.allowInputLayout = desc.allowInputLayout;
        std::lock_guard lock(mutex_);
        layouts_[layout.get()] = capture;
        return layout;
    }
    std::unique_ptr<RenderPipeline> createGraphicsPipeline(const RenderGraphicsPipelineDesc& desc) override {
        Pipeline capture;
        capture.desc = desc;
        capture.inputSlots.assign(desc.inputSlots, desc.inputSlots + desc.inputSlotsCount);
        capture.inputElements.assign(desc.inputElements, desc.inputElements + desc.inputElementsCount);
        for (RenderInputElement& element : capture.inputElements) {
            capture.semanticNames.emplace_back(element.semanticName);
            element.semanticName = nullptr;
        }
        capture.specConstants.assign(desc.specConstants, desc.specConstants + desc.specConstantsCount);
        capture.desc.inputSlots = nullptr;
        capture.desc.inputElements = nullptr;
        capture.desc.specConstants = nullptr;
        const bool create = !beforePipeline || beforePipeline(desc);
        std::unique_ptr<RenderPipeline> pipeline = create ? inner_.createGraphicsPipeline(desc) : nullptr;
        capture.result = pipeline.get();
        std::lock_guard lock(mutex_);
        const auto shaderOf = [this](const RenderShader* shader) {
            const auto found = shaders_.find(shader);
            return found != shaders_.end() ? found->second : Shader();
        };
        capture.vertexShader = shaderOf(desc.vertexShader);
        capture.pixelShader = shaderOf(desc.pixelShader);
        pipelines_.push_back(std::move(capture));
        return pipeline;
    }

    // Copies, safe to take while other threads create. Shaders are keyed by their object, whose
    // address a later shader may take over.
    std::map<const RenderShader*, Shader> shaders() const {
        std::lock_guard lock(mutex_);
        return shaders_;
    }
    std::map<const RenderPipelineLayout*, Layout> layouts() const {
        std::lock_guard lock(mutex_);
        return layouts_;
    }
    // In the order the creations finished.
    std::vector<Pipeline> pipelines() const {
        std::lock_guard lock(mutex_);
        return pipelines_;
    }

private:
    mutable std::mutex mutex_;
    std::map<const RenderShader*, Shader> shaders_;
    std::map<const RenderPipelineLayout*, Layout> layouts_;
    std::vector<Pipeline> pipelines_;
};

// A recording device on a mock back end, with the shader library's samplers that the raster
// layout embeds; the back end must have seen no misuse at the end.
struct RasterMockFixture {
    MockRenderInterface renderInterface;
    std::unique_ptr<RenderDevice> mockDevice = renderInterface.createDevice();
    RasterRecordingDevice device{static_cast<MockRenderDevice&>(*mockDevice)};
    ShaderLibrary library;

    explicit RasterMockFixture(bool usesHDR = false) : library(usesHDR, false) {
        createSamplerSet(&device, library.nearestSamplers, RenderFilter::NEAREST, false);
        createSamplerSet(&device, library.linearSamplers, RenderFilter::LINEAR, true);
    }
    ~RasterMockFixture() { EXPECT_TRUE(renderInterface.breaches().empty()); }
};

// A gate that threads wait at until the test opens it.
class Gate {
public:
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

} // namespace Vaelo::testing
