/*
 * Turns a description of shader libraries and hit groups into a Vulkan ray tracing pipeline and a
 * map from names to shader group numbers. The builder makes one stage per symbol and collects the
 * groups, keeping in its own vectors the arrays that the create info points to. The pipeline
 * constructor takes over the name map, adds the layout and makes the Vulkan call while the builder
 * is still alive. The group numbers returned by getProgram are what shader binding tables use to
 * pick handles.
 */
#include <cstdio>
#include <span>

#include "described_array.h"
#include "vaelo/vulkan_descriptor_set.h"
#include "vaelo/vulkan_interface.h"
#include "vaelo/vulkan_pipeline.h"
#include "vaelo/vulkan_shader.h"
#include "vaelo/vulkan_struct.h"
#include "vaelo/vulkan_translation.h"
#include "vulkan_failure.h"

namespace Vaelo {

namespace {

// Constructing a std::string from a null pointer is undefined, so a missing name becomes an empty
// one.
std::string nameOf(const char* name) {
    return name != nullptr ? name : "";
}

// The name a symbol is found under.
const char* symbolName(const RenderRaytracingPipelineLibrarySymbol& symbol) {
    return symbol.exportName != nullptr ? symbol.exportName : symbol.importName;
}

// Every slot starts as unused because 0 is a valid stage index: a slot left at 0 would refer to
// the first stage.
VkRayTracingShaderGroupCreateInfoKHR shaderGroup(VkRayTracingShaderGroupTypeKHR type) {
    VkRayTracingShaderGroupCreateInfoKHR group =
        vulkanStruct<VkRayTracingShaderGroupCreateInfoKHR>(VK_STRUCTURE_TYPE_RAY_TRACING_SHADER_GROUP_CREATE_INFO_KHR);
    group.type = type;
    group.generalShader = VK_SHADER_UNUSED_KHR;
    group.closestHitShader = VK_SHADER_UNUSED_KHR;
    group.anyHitShader = VK_SHADER_UNUSED_KHR;
    group.intersectionShader = VK_SHADER_UNUSED_KHR;
    return group;
}

} // namespace

VulkanRaytracingPipelineBuilder::VulkanRaytracingPipelineBuilder(const RenderRaytracingPipelineDesc& desc)
    : createInfo(
          vulkanStruct<VkRayTracingPipelineCreateInfoKHR>(VK_STRUCTURE_TYPE_RAY_TRACING_PIPELINE_CREATE_INFO_KHR)) {
    const std::span<const RenderRaytracingPipelineLibrary> libraries =
        describedArray(desc.libraries, desc.librariesCount);

    // The specialisation lists are sized first: stages point into them.
    std::size_t constantCount = 0;
    std::size_t specializedCount = 0;
    for (const RenderRaytracingPipelineLibrary& library : libraries) {
        for (const RenderRaytracingPipelineLibrarySymbol& symbol :
             describedArray(library.symbols, library.symbolsCount)) {
            // The filling loop below repeats this same test. Both must select the same symbols, or
            // the positions would run past the sized lists.
            if (symbol.specConstants != nullptr && symbol.specConstantsCount > 0) {
                constantCount += symbol.specConstantsCount;
                ++specializedCount;
            }
        }
    }
    specEntries_.resize(constantCount);
    specData_.resize(constantCount);
    specInfos_.resize(specializedCount);

    // Stage indices by symbol name, for the hit groups.
    std::unordered_map<std::string, std::uint32_t> stageIndices;
    std::size_t constantPosition = 0;
    std::size_t specializedPosition = 0;
    for (const RenderRaytracingPipelineLibrary& library : libraries) {
        const auto* shader = static_cast<const VulkanShader*>(library.shader);
        for (const RenderRaytracingPipelineLibrarySymbol& symbol :
             describedArray(library.symbols, library.symbolsCount)) {
            const std::string name = nameOf(symbolName(symbol));
            const auto stageIndex = static_cast<std::uint32_t>(stages.size());
            // Ray generation and miss shaders each form a group of their own and can be looked up
            // by name at once. The map stores the group number, not the stage number; the two
            // drift apart as soon as a symbol adds a stage without a group.
            if (symbol.shaderType == RenderRaytracingShaderType::RAY_GENERATION ||
                symbol.shaderType == RenderRaytracingShaderType::MISS) {
                nameProgramMap[name] = static_cast<std::uint32_t>(groups.size());
                VkRayTracingShaderGroupCreateInfoKHR group = shaderGroup(VK_RAY_TRACING_SHADER_GROUP_TYPE_GENERAL_KHR);
                group.generalShader = stageIndex;
                groups.push_back(group);
            }
            // If two symbols share a name, the later one wins for the hit groups.
            stageIndices[name] = stageIndex;

            VkPipelineShaderStageCreateInfo stage =
                vulkanStruct<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
            stage.stage = toVkShaderStage(symbol.shaderType);
            stage.module = shader != nullptr ? shader->shaderModule : VK_NULL_HANDLE;
            // The module is entered by its import name, while the export name serves only for
            // lookups here. The pointer is the caller's string, which must live until the pipeline
            // has been created.
            stage.pName = symbol.importName;
            if (symbol.specConstants != nullptr && symbol.specConstantsCount > 0) {
                VkSpecializationInfo& specInfo = specInfos_[specializedPosition++];
                // Each symbol gets its own slice of the shared lists. With symbols of 2 and 3
                // constants, the lists hold 5 entries and the slices start at 0 and 2.
                fillSpecializationInfo(symbol.specConstants, symbol.specConstantsCount, specInfo,
                                       specEntries_.data() + constantPosition, specData_.data() + constantPosition);
                constantPosition += symbol.specConstantsCount;
                stage.pSpecializationInfo = &specInfo;
            }
            stages.push_back(stage);
        }
    }

    // Runs after all libraries have been read, so a hit group can combine shaders from different
    // ones.
    for (const RenderRaytracingPipelineHitGroup& hitGroup : describedArray(desc.hitGroups, desc.hitGroupsCount)) {
        const std::string groupName = nameOf(hitGroup.hitGroupName);
        // A member no symbol exports would otherwise run whatever stage 0 is.
        const auto stageIndexByName = [&](const char* name) -> std::uint32_t {
            if (name == nullptr) {
                return VK_SHADER_UNUSED_KHR;
            }
            const auto found = stageIndices.find(name);
            if (found == stageIndices.end()) {
                std::fprintf(stderr, "Hit group %s names %s, which no library exports; it is left unused.\n",
                             groupName.c_str(), name);
                return VK_SHADER_UNUSED_KHR;
            }
            return found->second;
        };
        VkRayTracingShaderGroupCreateInfoKHR group =
            shaderGroup(VK_RAY_TRACING_SHADER_GROUP_TYPE_TRIANGLES_HIT_GROUP_KHR);
        group.closestHitShader = stageIndexByName(hitGroup.closestHitName);
        group.anyHitShader = stageIndexByName(hitGroup.anyHitName);
        group.intersectionShader = stageIndexByName(hitGroup.intersectionName);
        // Numbering continues after the general groups: with one ray generation and two miss
        // shaders, the first hit group is 3. All groups share one map, so a hit group replaces an
        // earlier entry of the same name.
        nameProgramMap[groupName] = static_cast<std::uint32_t>(groups.size());
        groups.push_back(group);
    }

    // The pointers are taken only now that both vectors have stopped growing; taken earlier, they
    // could dangle after a reallocation.
    createInfo.stageCount = static_cast<std::uint32_t>(stages.size());
    createInfo.pStages = stages.empty() ? nullptr : stages.data();
    createInfo.groupCount = static_cast<std::uint32_t>(groups.size());
    createInfo.pGroups = groups.empty() ? nullptr : groups.data();
    createInfo.maxPipelineRayRecursionDepth = desc.maxRecursionDepth;
    // No base pipeline is named to derive from.
    createInfo.basePipelineIndex = -1;
}

VulkanRaytracingPipeline::VulkanRaytracingPipeline(VulkanDevice* device, const RenderRaytracingPipelineDesc& desc)
    : VulkanPipeline(device, VulkanPipelineType::RAYTRACING) {
    VulkanRaytracingPipelineBuilder builder(desc);
    // Moved out before any early return, so getProgram can resolve names even when no Vulkan
    // pipeline gets created.
    nameProgramMap = std::move(builder.nameProgramMap);
    const auto* layout = static_cast<const VulkanPipelineLayout*>(desc.pipelineLayout);
    if (layout != nullptr) {
        descriptorSetCount = static_cast<std::uint32_t>(layout->descriptorSetLayouts.size());
    }
    // Without ray tracing the entry point was never loaded: calling it would jump to nothing.
    if (!device->capabilities.raytracing) {
        printVulkanFailure("vkCreateRayTracingPipelinesKHR", VK_ERROR_EXTENSION_NOT_PRESENT);
        return;
    }
    if (layout == nullptr || layout->pipelineLayout == VK_NULL_HANDLE) {
        return;
    }
    // One stage without a shader module is enough to give up the whole pipeline, because Vulkan
    // needs a valid module for every stage.
    for (const VkPipelineShaderStageCreateInfo& stage : builder.stages) {
        if (stage.module == VK_NULL_HANDLE) {
            return;
        }
    }
    builder.createInfo.layout = layout->pipelineLayout;
    // No deferred operation is passed, so creation is finished when the call returns and the
    // builder's arrays may then go away.
    const VkResult result = vkCreateRayTracingPipelinesKHR(device->device, VK_NULL_HANDLE, VK_NULL_HANDLE, 1,
                                                           &builder.createInfo, nullptr, &pipeline);
    if (result != VK_SUCCESS) {
        printVulkanFailure("vkCreateRayTracingPipelinesKHR", result);
        pipeline = VK_NULL_HANDLE;
        return;
    }
    // Set only on success; setShaderBindingTableInfo sizes its handle request from it.
    groupCount = builder.createInfo.groupCount;
}

VulkanRaytracingPipeline::~VulkanRaytracingPipeline() {
    if (pipeline != VK_NULL_HANDLE) {
        vkDestroyPipeline(device->device, pipeline, nullptr);
    }
}

// The value is the shader group number within this pipeline, so it means nothing for another
// pipeline.
RenderPipelineProgram VulkanRaytracingPipeline::getProgram(const std::string& name) const {
    const auto found = nameProgramMap.find(name);
    if (found == nameProgramMap.end()) {
        return {RenderPipelineProgram::NotFound};
    }
    return {found->second};
}

} // namespace Vaelo
