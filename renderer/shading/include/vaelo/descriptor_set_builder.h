#pragma once

// Builders of descriptor-set and pipeline-layout descriptions, and the base of every
// descriptor-set class of the renderer.
//
// A description handed to the device points into its builder: the ranges, and for each range
// of immutable samplers an array of sampler pointers. Both builders keep their own copies of
// every sampler array they were given, in nodes that never move, so a pipeline layout built
// from set classes that are gone since still names the right samplers.

#include <cstdint>
#include <forward_list>
#include <memory>
#include <vector>

#include "vaelo/render_device.h"

namespace Vaelo {

// Arrays of immutable-sampler pointers whose addresses stay put while the storage lives.
class ImmutableSamplerStorage {
public:
    // A copy of the `count` pointers at `samplers`; its address is valid until `clear`.
    const RenderSampler* const* store(const RenderSampler* const* samplers, std::uint32_t count);
    void clear() { arrays_.clear(); }

private:
    std::forward_list<std::vector<const RenderSampler*>> arrays_;
};

class RenderDescriptorSetBuilder {
public:
    RenderDescriptorSetBuilder() = default;
    // The description points into the builder itself.
    RenderDescriptorSetBuilder(const RenderDescriptorSetBuilder&) = delete;
    RenderDescriptorSetBuilder& operator=(const RenderDescriptorSetBuilder&) = delete;

    void begin();
    // Each appends one range and returns the index of its first descriptor in the set.
    std::uint32_t addConstantBuffer(std::uint32_t binding, std::uint32_t count = 1);
    std::uint32_t addFormattedBuffer(std::uint32_t binding, std::uint32_t count = 1);
    std::uint32_t addReadWriteFormattedBuffer(std::uint32_t binding, std::uint32_t count = 1);
    std::uint32_t addTexture(std::uint32_t binding, std::uint32_t count = 1);
    std::uint32_t addReadWriteTexture(std::uint32_t binding, std::uint32_t count = 1);
    std::uint32_t addStructuredBuffer(std::uint32_t binding, std::uint32_t count = 1);
    std::uint32_t addReadWriteStructuredBuffer(std::uint32_t binding, std::uint32_t count = 1);
    std::uint32_t addByteAddressBuffer(std::uint32_t binding, std::uint32_t count = 1);
    std::uint32_t addReadWriteByteAddressBuffer(std::uint32_t binding, std::uint32_t count = 1);
    std::uint32_t addAccelerationStructure(std::uint32_t binding, std::uint32_t count = 1);
    // A sampler range whose `count` samplers are fixed in the layout; the pointers are copied.
    std::uint32_t addImmutableSampler(std::uint32_t binding, const RenderSampler* const* samplers, std::uint32_t count);
    std::uint32_t addImmutableSampler(std::uint32_t binding, const RenderSampler* sampler) {
        return addImmutableSampler(binding, &sampler, 1);
    }
    void end(bool lastRangeIsBoundless = false, std::uint32_t boundlessRangeSize = 0);

    std::unique_ptr<RenderDescriptorSet> create(RenderDevice* device) const {
        return device->createDescriptorSet(desc);
    }

    const std::vector<RenderDescriptorRange>& getRanges() const { return ranges; }
    const RenderDescriptorSetDesc& getDesc() const { return desc; }
    bool isOpen() const { return open; }
    std::uint32_t getDescriptorCount() const { return descriptorCount; }

private:
    std::uint32_t addRange(RenderDescriptorRangeType type, std::uint32_t binding, std::uint32_t count,
                           const RenderSampler* const* immutableSamplers);

    ImmutableSamplerStorage samplerStorage;
    std::vector<RenderDescriptorRange> ranges;
    RenderDescriptorSetDesc desc;
    bool open = false;
    std::uint32_t descriptorCount = 0;
};

// A descriptor-set class: its description, and in the form built with a device the set
// itself. Derived classes hold the first descriptor index of each of their ranges.
class RenderDescriptorSetBase {
public:
    RenderDescriptorSetBase() = default;
    RenderDescriptorSetBase(const RenderDescriptorSetBase&) = delete;
    RenderDescriptorSetBase& operator=(const RenderDescriptorSetBase&) = delete;
    // The set goes before the description it was made from.
    virtual ~RenderDescriptorSetBase() = default;

    const RenderDescriptorSetDesc& getDesc() const { return builder.getDesc(); }
    // Creates the set from the description, releasing any previous one.
    void createDescriptorSet(RenderDevice* device) { descriptorSet = builder.create(device); }

    RenderDescriptorSetBuilder builder;
    // Null in the layout-only form.
    std::unique_ptr<RenderDescriptorSet> descriptorSet;
};

class RenderPipelineLayoutBuilder {
public:
    RenderPipelineLayoutBuilder() = default;
    RenderPipelineLayoutBuilder(const RenderPipelineLayoutBuilder&) = delete;
    RenderPipelineLayoutBuilder& operator=(const RenderPipelineLayoutBuilder&) = delete;

    void begin();
    void addPushConstant(std::uint32_t binding, std::uint32_t set, std::uint32_t size,
                         RenderShaderStageFlags stageFlags);
    // Copies the description with its ranges and sampler arrays; returns the set's index.
    std::uint32_t addDescriptorSet(const RenderDescriptorSetDesc& desc);
    std::uint32_t addDescriptorSet(const RenderDescriptorSetBase& set) { return addDescriptorSet(set.getDesc()); }
    void end(bool isLocal = false, bool allowInputLayout = false);

    std::unique_ptr<RenderPipelineLayout> create(RenderDevice* device) const {
        return device->createPipelineLayout(layoutDesc);
    }

    const RenderPipelineLayoutDesc& getDesc() const { return layoutDesc; }
    bool isOpen() const { return open; }

private:
    std::vector<RenderPushConstantRange> pushConstantRanges;
    std::vector<RenderDescriptorSetDesc> descriptorSetDescs;
    std::vector<RenderDescriptorRange> descriptorRanges;
    std::vector<std::uint32_t> descriptorRangeIndexPerSet;
    ImmutableSamplerStorage samplerStorage;
    bool open = false;
    RenderPipelineLayoutDesc layoutDesc;
};

} // namespace Vaelo
