/*
 * Collects descriptor ranges, sets and push-constant ranges in vectors between `begin` and `end`,
 * then publishes them as plain descriptions made of pointers and counts. The set builder numbers
 * descriptors as ranges are added, and the layout builder copies finished set descriptions into
 * one combined range array. The descriptions point into the builder's own memory, so the builder
 * has to stay alive and unchanged while they are in use. Immutable sampler arrays are copied into
 * storage kept by each builder.
 */
#include "vaelo/descriptor_set_builder.h"

#include <cassert>

namespace Vaelo {

// Copies `count` sampler pointers into a new array and returns the address of that copy. The
// caller's array may then go away, but the samplers themselves are not copied and must outlive
// their use.
const RenderSampler* const* ImmutableSamplerStorage::store(const RenderSampler* const* samplers, std::uint32_t count) {
    return arrays_.emplace_front(samplers, samplers + count).data();
}

// Clearing the ranges and sampler arrays invalidates the pointers in an earlier `desc`, so a
// builder must not be restarted while its old description is still needed.
void RenderDescriptorSetBuilder::begin() {
    samplerStorage.clear();
    ranges.clear();
    desc = {};
    open = true;
    descriptorCount = 0;
}

// Returns the index of the range's first descriptor, counted over the descriptors added so far; it
// is neither the binding nor the number of the range. Ranges of 1, 4 and 1 descriptors return 0, 1
// and 5.
std::uint32_t RenderDescriptorSetBuilder::addRange(RenderDescriptorRangeType type, std::uint32_t binding,
                                                   std::uint32_t count, const RenderSampler* const* immutableSamplers) {
    assert(open && "descriptor ranges are added between begin and end");
    // The range takes its count before its binding, the reverse of this method's parameters.
    ranges.push_back({type, count, binding, immutableSamplers});
    const std::uint32_t first = descriptorCount;
    descriptorCount += count;
    return first;
}

std::uint32_t RenderDescriptorSetBuilder::addConstantBuffer(std::uint32_t binding, std::uint32_t count) {
    return addRange(RenderDescriptorRangeType::CONSTANT_BUFFER, binding, count, nullptr);
}

std::uint32_t RenderDescriptorSetBuilder::addFormattedBuffer(std::uint32_t binding, std::uint32_t count) {
    return addRange(RenderDescriptorRangeType::FORMATTED_BUFFER, binding, count, nullptr);
}

std::uint32_t RenderDescriptorSetBuilder::addReadWriteFormattedBuffer(std::uint32_t binding, std::uint32_t count) {
    return addRange(RenderDescriptorRangeType::READ_WRITE_FORMATTED_BUFFER, binding, count, nullptr);
}

std::uint32_t RenderDescriptorSetBuilder::addTexture(std::uint32_t binding, std::uint32_t count) {
    return addRange(RenderDescriptorRangeType::TEXTURE, binding, count, nullptr);
}

std::uint32_t RenderDescriptorSetBuilder::addReadWriteTexture(std::uint32_t binding, std::uint32_t count) {
    return addRange(RenderDescriptorRangeType::READ_WRITE_TEXTURE, binding, count, nullptr);
}

std::uint32_t RenderDescriptorSetBuilder::addStructuredBuffer(std::uint32_t binding, std::uint32_t count) {
    return addRange(RenderDescriptorRangeType::STRUCTURED_BUFFER, binding, count, nullptr);
}

std::uint32_t RenderDescriptorSetBuilder::addReadWriteStructuredBuffer(std::uint32_t binding, std::uint32_t count) {
    return addRange(RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, binding, count, nullptr);
}

std::uint32_t RenderDescriptorSetBuilder::addByteAddressBuffer(std::uint32_t binding, std::uint32_t count) {
    return addRange(RenderDescriptorRangeType::BYTE_ADDRESS_BUFFER, binding, count, nullptr);
}

std::uint32_t RenderDescriptorSetBuilder::addReadWriteByteAddressBuffer(std::uint32_t binding, std::uint32_t count) {
    return addRange(RenderDescriptorRangeType::READ_WRITE_BYTE_ADDRESS_BUFFER, binding, count, nullptr);
}

std::uint32_t RenderDescriptorSetBuilder::addAccelerationStructure(std::uint32_t binding, std::uint32_t count) {
    return addRange(RenderDescriptorRangeType::ACCELERATION_STRUCTURE, binding, count, nullptr);
}

// `samplers` must point to at least `count` entries. The range refers to the stored copy, which
// lasts until the next `begin`.
std::uint32_t RenderDescriptorSetBuilder::addImmutableSampler(std::uint32_t binding,
                                                              const RenderSampler* const* samplers,
                                                              std::uint32_t count) {
    return addRange(RenderDescriptorRangeType::SAMPLER, binding, count, samplerStorage.store(samplers, count));
}

// The address of the ranges is taken only here because each added range may have moved the vector.
// An empty set gets a null pointer and a count of 0.
void RenderDescriptorSetBuilder::end(bool lastRangeIsBoundless, std::uint32_t boundlessRangeSize) {
    desc.descriptorRanges = ranges.empty() ? nullptr : ranges.data();
    desc.descriptorRangesCount = static_cast<std::uint32_t>(ranges.size());
    desc.lastRangeIsBoundless = lastRangeIsBoundless;
    desc.boundlessRangeSize = boundlessRangeSize;
    open = false;
}

void RenderPipelineLayoutBuilder::begin() {
    pushConstantRanges.clear();
    descriptorSetDescs.clear();
    descriptorRanges.clear();
    descriptorRangeIndexPerSet.clear();
    samplerStorage.clear();
    open = true;
    layoutDesc = {};
}

void RenderPipelineLayoutBuilder::addPushConstant(std::uint32_t binding, std::uint32_t set, std::uint32_t size,
                                                  RenderShaderStageFlags stageFlags) {
    assert(open && "push-constant ranges are added between begin and end");
    // The third field is fixed at 0; callers have no parameter for it.
    pushConstantRanges.push_back({binding, set, 0, size, stageFlags});
}

// Copies the description, its ranges and their sampler arrays, so the source builder may be reused
// afterwards. Returns the position of the set in the layout, starting at 0.
std::uint32_t RenderPipelineLayoutBuilder::addDescriptorSet(const RenderDescriptorSetDesc& desc) {
    assert(open && "descriptor sets are added between begin and end");
    // Remembers where the set's ranges start as an index, which stays right when the array grows.
    // Sets of 3 and 2 ranges start at 0 and 3.
    descriptorRangeIndexPerSet.push_back(static_cast<std::uint32_t>(descriptorRanges.size()));
    descriptorSetDescs.push_back(desc);
    for (std::uint32_t i = 0; i < desc.descriptorRangesCount; ++i) {
        RenderDescriptorRange range = desc.descriptorRanges[i];
        if (range.immutableSampler != nullptr) {
            range.immutableSampler = samplerStorage.store(range.immutableSampler, range.count);
        }
        descriptorRanges.push_back(range);
    }
    return static_cast<std::uint32_t>(descriptorSetDescs.size() - 1);
}

void RenderPipelineLayoutBuilder::end(bool isLocal, bool allowInputLayout) {
    // The combined array may have moved while it grew: point each set at its ranges only now.
    for (std::size_t i = 0; i < descriptorSetDescs.size(); ++i) {
        RenderDescriptorSetDesc& set = descriptorSetDescs[i];
        // A set without ranges gets null: its start index can equal the size of the array, where
        // indexing would be out of bounds.
        set.descriptorRanges =
            set.descriptorRangesCount > 0 ? &descriptorRanges[descriptorRangeIndexPerSet[i]] : nullptr;
    }
    // From here `layoutDesc` refers to this builder's vectors, and the next `begin` invalidates
    // it.
    layoutDesc.pushConstantRanges = pushConstantRanges.empty() ? nullptr : pushConstantRanges.data();
    layoutDesc.pushConstantRangesCount = static_cast<std::uint32_t>(pushConstantRanges.size());
    layoutDesc.descriptorSetDescs = descriptorSetDescs.empty() ? nullptr : descriptorSetDescs.data();
    layoutDesc.descriptorSetDescsCount = static_cast<std::uint32_t>(descriptorSetDescs.size());
    layoutDesc.isLocal = isLocal;
    layoutDesc.allowInputLayout = allowInputLayout;
    open = false;
}

} // namespace Vaelo
