/*
 * Decides which Vulkan extensions, physical device, queue families and features the renderer uses,
 * working on data the caller passes in rather than calling Vulkan itself. Extension selection
 * comes first, since the chosen names steer which feature structures are chained. prepareQuery
 * links those structures for the driver to fill, and buildCreationChain then relinks the same
 * objects for device creation, so the order of the two matters. The filled structures and the
 * selection are finally condensed into the renderer's capabilities. Queue families are picked per
 * command list type and then turned into one creation request per family used.
 */
#include "vaelo/vulkan_device_selection.h"

#include <algorithm>
#include <bit>
#include <cstdio>

namespace Vaelo {

const VulkanExtensionSet RequiredInstanceExtensions = {
    VK_KHR_SURFACE_EXTENSION_NAME,
#if defined(_WIN32)
    "VK_KHR_win32_surface",
#endif
};

// The window system's surface extension is whichever of these the loader offers: SDL picks
// the one matching its video driver when it makes the surface.
const VulkanExtensionSet OptionalInstanceExtensions = {
#if !defined(_WIN32)
    "VK_KHR_xlib_surface",
    "VK_KHR_xcb_surface",
    "VK_KHR_wayland_surface",
#endif
};

// Lacking one of these makes chooseVulkanDevice return nothing.
const VulkanExtensionSet RequiredDeviceExtensions = {
    VK_KHR_SWAPCHAIN_EXTENSION_NAME,
    VK_EXT_SCALAR_BLOCK_LAYOUT_EXTENSION_NAME,
};

// Absent names are simply left out of the selection. Code further down asks isEnabled before
// relying on one, so a name removed here switches off the capability tied to it.
const VulkanExtensionSet OptionalDeviceExtensions = {
    VK_EXT_DESCRIPTOR_INDEXING_EXTENSION_NAME,
    VK_KHR_ACCELERATION_STRUCTURE_EXTENSION_NAME,
    VK_KHR_RAY_TRACING_PIPELINE_EXTENSION_NAME,
    VK_KHR_PIPELINE_LIBRARY_EXTENSION_NAME,
    VK_KHR_DEFERRED_HOST_OPERATIONS_EXTENSION_NAME,
    VK_EXT_SAMPLE_LOCATIONS_EXTENSION_NAME,
    "VK_EXT_load_store_op_none",
    "VK_KHR_present_id",
    "VK_KHR_present_wait",
    VK_GOOGLE_DISPLAY_TIMING_EXTENSION_NAME,
    "VK_EXT_layer_settings",
    VK_EXT_INDEX_TYPE_UINT8_EXTENSION_NAME,
};

// Searches required and enabled optional names alike, by exact spelling.
bool VulkanExtensionSelection::isEnabled(const std::string& name) const {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Strikes every reported name off a copy of the required set; whatever remains is missing and
// fails the selection. The names come out sorted, required ones first, so the result does not
// depend on the order of the sets or of the report: required B and A, optional D and C, with C, B
// and A reported, give A, B, C.
std::optional<VulkanExtensionSelection> selectVulkanExtensions(const VulkanExtensionSet& required,
                                                               const VulkanExtensionSet& optional,
                                                               std::span<const std::string> reported,
                                                               VulkanExtensionScope scope) {
    VulkanExtensionSet missing = required;
    VulkanExtensionSelection selection;
    for (const std::string& name : reported) {
        missing.erase(name);
        if (optional.count(name) != 0) {
            selection.enabledOptional.insert(name);
        }
    }
    if (!missing.empty()) {
        // Sorted so that the messages come in the same order on every run.
        std::vector<std::string> sorted(missing.begin(), missing.end());
        std::sort(sorted.begin(), sorted.end());
        for (const std::string& name : sorted) {
            std::fprintf(stderr, "Missing required extension: %s.\n", name.c_str());
        }
        std::fputs(scope == VulkanExtensionScope::Instance
                       ? "Unable to create instance. Required extensions are missing.\n"
                       : "Unable to create device. Required extensions are missing.\n",
                   stderr);
        return std::nullopt;
    }
    std::vector<std::string> requiredNames(required.begin(), required.end());
    std::vector<std::string> optionalNames(selection.enabledOptional.begin(), selection.enabledOptional.end());
    std::sort(requiredNames.begin(), requiredNames.end());
    std::sort(optionalNames.begin(), optionalNames.end());
    selection.names = std::move(requiredNames);
    selection.names.insert(selection.names.end(), optionalNames.begin(), optionalNames.end());
    return selection;
}

namespace {

// Ranks device types by preference. A score of 0 can never beat the starting score in
// chooseVulkanDevice, so types that fall to the default are not chosen at all.
int deviceTypeScore(VkPhysicalDeviceType type) {
    switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
        return 4;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
        return 3;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
        return 2;
    case VK_PHYSICAL_DEVICE_TYPE_CPU:
        return 1;
    default:
        return 0;
    }
}

} // namespace

// Picks by device type alone, then checks extensions for the winner only, so a winner without a
// required extension ends the choice instead of passing it to the next device. An empty list, no
// rated type and missing extensions all return nothing, each after a message.
std::optional<VulkanDeviceChoice>
chooseVulkanDevice(std::span<const VkPhysicalDeviceProperties> devices,
                   const std::function<std::vector<std::string>(std::uint32_t index)>& extensionsOf) {
    if (devices.empty()) {
        std::fputs("Unable to find devices that support Vulkan.\n", stderr);
        return std::nullopt;
    }
    std::optional<std::uint32_t> chosen;
    int bestScore = 0;
    for (std::uint32_t i = 0; i < devices.size(); ++i) {
        if (devices[i].deviceType > VK_PHYSICAL_DEVICE_TYPE_CPU) {
            continue;
        }
        const int score = deviceTypeScore(devices[i].deviceType);
        // Strictly greater, so the first of equals wins: integrated, discrete, discrete score 3,
        // 4, 4 and index 1 is chosen.
        if (score > bestScore) {
            bestScore = score;
            chosen = i;
        }
    }
    if (!chosen) {
        std::fputs("Unable to find a device with the required features.\n", stderr);
        return std::nullopt;
    }
    const std::vector<std::string> reported = extensionsOf(*chosen);
    std::optional<VulkanExtensionSelection> extensions = selectVulkanExtensions(
        RequiredDeviceExtensions, OptionalDeviceExtensions, reported, VulkanExtensionScope::Device);
    if (!extensions) {
        return std::nullopt;
    }
    return VulkanDeviceChoice{*chosen, std::move(*extensions)};
}

// The result holds the graphics, compute and copy family in that order. Take family 0 with
// graphics, compute and transfer, family 1 with transfer only and family 2 with compute and
// transfer: the result is 0, 2, 1. One family may serve several types.
VulkanQueueFamilyIndices chooseVulkanQueueFamilies(std::span<const VkQueueFamilyProperties> families) {
    constexpr VkQueueFlags requiredBits[3] = {
        VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT,
        VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT,
        VK_QUEUE_TRANSFER_BIT,
    };
    VulkanQueueFamilyIndices indices = {0, 0, 0};
    for (std::size_t type = 0; type < 3; ++type) {
        std::optional<std::uint32_t> best;
        for (std::uint32_t i = 0; i < families.size(); ++i) {
            const VkQueueFamilyProperties& family = families[i];
            // A family must have all the bits of the type; extra ones are allowed here and only
            // count against it in the comparison below.
            if ((family.queueFlags & requiredBits[type]) != requiredBits[type]) {
                continue;
            }
            if (!best) {
                best = i;
                continue;
            }
            // The most specialised family first: a dedicated copy or compute family runs
            // beside the graphics queue instead of queueing behind it.
            const int bits = std::popcount(family.queueFlags);
            const int bestBits = std::popcount(families[*best].queueFlags);
            if (bits < bestBits || (bits == bestBits && family.queueCount > families[*best].queueCount)) {
                best = i;
            }
        }
        // Falls back to family 0 when no family has all the bits.
        indices[type] = best.value_or(0);
    }
    return indices;
}

// The positions follow the order of requiredBits in chooseVulkanQueueFamilies; changing one means
// changing the other. Any type other than copy and compute goes to the graphics family.
std::uint32_t vulkanQueueFamilyIndex(const VulkanQueueFamilyIndices& indices, RenderCommandListType type) {
    switch (type) {
    case RenderCommandListType::COPY:
        return indices[2];
    case RenderCommandListType::COMPUTE:
        return indices[1];
    default:
        return indices[0];
    }
}

// Walks the families instead of the three indices, so a family shared by several types yields one
// request; Vulkan does not accept two plain requests for the same family. Indices 0, 0, 1 with 16
// and 2 queues give 4 queues of family 0 and 2 of family 1.
std::vector<VulkanQueueRequest> planVulkanQueues(std::span<const VkQueueFamilyProperties> families,
                                                 const VulkanQueueFamilyIndices& indices) {
    // The renderer's virtual queues share these; four per family spread the load enough.
    constexpr std::uint32_t MaxQueuesPerFamily = 4;
    std::vector<VulkanQueueRequest> requests;
    for (std::uint32_t i = 0; i < families.size(); ++i) {
        if (std::find(indices.begin(), indices.end(), i) != indices.end()) {
            requests.push_back({i, std::min(families[i].queueCount, MaxQueuesPerFamily)});
        }
    }
    return requests;
}

// Links the feature structures so that one features query fills them all. Structures of extensions
// that are not enabled stay out of the chain. The returned pointer and all links lead into this
// object, so it must not move before the query is done.
VkPhysicalDeviceFeatures2* VulkanDeviceFeatures::prepareQuery(const VulkanExtensionSelection& extensions) {
    features.pNext = &descriptorIndexing;
    descriptorIndexing.pNext = &scalarBlockLayout;
    scalarBlockLayout.pNext = nullptr;
    // Points at the pNext to fill next, so the index type structure attaches after presentWait
    // when that pair is chained and directly after scalarBlockLayout when it is not.
    void** tail = &scalarBlockLayout.pNext;
    if (extensions.isEnabled("VK_KHR_present_id") && extensions.isEnabled("VK_KHR_present_wait")) {
        *tail = &presentId;
        presentId.pNext = &presentWait;
        presentWait.pNext = nullptr;
        tail = &presentWait.pNext;
    }
    if (extensions.isEnabled(VK_EXT_INDEX_TYPE_UINT8_EXTENSION_NAME)) {
        *tail = &indexTypeUint8;
        indexTypeUint8.pNext = nullptr;
    }
    return &features;
}

// Call this after the query has filled the structures, since it decides by their flags and
// overwrites their links. Each supported structure is put in front of the chain so far, so the
// last one added is the head: with everything supported the order is indexTypeUint8, presentWait,
// presentId, scalarBlockLayout, descriptorIndexing, then the three ray tracing structures. With
// nothing supported the result is null.
void* VulkanDeviceFeatures::buildCreationChain(const VulkanExtensionSelection& extensions) {
    void* chain = nullptr;
    if (extensions.isEnabled(VK_KHR_RAY_TRACING_PIPELINE_EXTENSION_NAME)) {
        // These three are not part of the query, so they are started afresh and only the flag
        // needed in each is set, on the strength of the enabled extension.
        accelerationStructure = vulkanStruct<decltype(accelerationStructure)>(
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_FEATURES_KHR);
        accelerationStructure.accelerationStructure = VK_TRUE;
        bufferDeviceAddress = vulkanStruct<decltype(bufferDeviceAddress)>(
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_BUFFER_DEVICE_ADDRESS_FEATURES);
        bufferDeviceAddress.bufferDeviceAddress = VK_TRUE;
        rayTracingPipeline = vulkanStruct<decltype(rayTracingPipeline)>(
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_FEATURES_KHR);
        rayTracingPipeline.rayTracingPipeline = VK_TRUE;
        accelerationStructure.pNext = &bufferDeviceAddress;
        bufferDeviceAddress.pNext = &rayTracingPipeline;
        chain = &accelerationStructure;
    }
    if (descriptorIndexingSupported()) {
        // The structure goes in as the driver filled it, so every descriptor indexing feature it
        // reported is requested, not just the ones tested.
        descriptorIndexing.pNext = chain;
        chain = &descriptorIndexing;
    }
    if (scalarBlockLayout.scalarBlockLayout) {
        scalarBlockLayout.pNext = chain;
        chain = &scalarBlockLayout;
    }
    if (presentWaitSupported()) {
        presentId.pNext = chain;
        presentWait.pNext = &presentId;
        chain = &presentWait;
    }
    if (indexTypeUint8Supported(extensions)) {
        indexTypeUint8.pNext = chain;
        chain = &indexTypeUint8;
    }
    // Cuts features loose from the query links, which the steps above have rewritten; the creation
    // chain is handed over through the return value instead.
    features.pNext = nullptr;
    return chain;
}

// The first two flags are the ones the descriptor set layout builder puts on a boundless binding;
// the third lets shaders declare arrays without a size. One missing flag turns the whole
// capability off.
bool VulkanDeviceFeatures::descriptorIndexingSupported() const {
    return descriptorIndexing.descriptorBindingPartiallyBound &&
           descriptorIndexing.descriptorBindingVariableDescriptorCount && descriptorIndexing.runtimeDescriptorArray;
}

// Waiting for a present names it by its id, so either feature is of no use without the other.
bool VulkanDeviceFeatures::presentWaitSupported() const {
    return presentId.presentId && presentWait.presentWait;
}

// The extension is tested first because prepareQuery chains indexTypeUint8 only when it is
// enabled, and otherwise the driver never filled the flag.
bool VulkanDeviceFeatures::indexTypeUint8Supported(const VulkanExtensionSelection& extensions) const {
    return extensions.isEnabled(VK_EXT_INDEX_TYPE_UINT8_EXTENSION_NAME) && indexTypeUint8.indexTypeUint8;
}

// Takes the largest device-local heap, not the sum: device-local heaps of 8 GiB and 256 MiB beside
// a 16 GiB host heap give 8 GiB. Without a device-local heap the result is 0.
std::uint64_t vulkanDedicatedVideoMemory(const VkPhysicalDeviceMemoryProperties& memoryProperties) {
    std::uint64_t largest = 0;
    for (std::uint32_t i = 0; i < memoryProperties.memoryHeapCount && i < VK_MAX_MEMORY_HEAPS; ++i) {
        const VkMemoryHeap& heap = memoryProperties.memoryHeaps[i];
        if ((heap.flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) != 0) {
            largest = std::max<std::uint64_t>(largest, heap.size);
        }
    }
    return largest;
}

// Expects features to have been through the query already. Some capabilities follow from an
// enabled extension alone, others from the flags the driver filled in.
RenderDeviceCapabilities makeVulkanDeviceCapabilities(const VulkanExtensionSelection& extensions,
                                                      const VulkanDeviceFeatures& features,
                                                      const VkPhysicalDeviceLimits& limits,
                                                      std::uint64_t dedicatedVideoMemory) {
    constexpr std::uint64_t HDRMemoryThreshold = 512ull * 1024 * 1024;
    RenderDeviceCapabilities capabilities;
    capabilities.raytracing = extensions.isEnabled(VK_KHR_RAY_TRACING_PIPELINE_EXTENSION_NAME);
    capabilities.raytracingStateUpdate = false;
    capabilities.sampleLocations = extensions.isEnabled(VK_EXT_SAMPLE_LOCATIONS_EXTENSION_NAME);
    capabilities.descriptorIndexing = features.descriptorIndexingSupported();
    capabilities.scalarBlockLayout = features.scalarBlockLayout.scalarBlockLayout != VK_FALSE;
    capabilities.presentWait = features.presentWaitSupported();
    capabilities.displayTiming = extensions.isEnabled(VK_GOOGLE_DISPLAY_TIMING_EXTENSION_NAME);
    capabilities.maxTextureSize = limits.maxImageDimension2D;
    // Strictly above the threshold, so a device with exactly 512 MiB does not prefer HDR.
    capabilities.preferHDR = dedicatedVideoMemory > HDRMemoryThreshold;
    return capabilities;
}

// Only Mesa's llvmpipe, a software rasteriser, answers false; any other driver id is taken to
// cope.
bool vulkanDriverSamplesDynamicallyIndexedTextures(VkDriverId driver) {
    return driver != VK_DRIVER_ID_MESA_LLVMPIPE;
}

// The result is a bit mask in which each bit's value is the sample count it stands for: 13, which
// is 1 + 4 + 8, means 1, 4 and 8 samples. Formats other than the two depth ones named here get the
// colour limits.
RenderSampleCounts vulkanSampleCounts(const VkPhysicalDeviceLimits& limits, RenderFormat format) {
    if (format == RenderFormat::D32_FLOAT || format == RenderFormat::D16_UNORM) {
        return limits.framebufferDepthSampleCounts;
    }
    return limits.framebufferColorSampleCounts;
}

} // namespace Vaelo
