/*
 * Feeds hand-filled Vulkan property, feature, memory and queue-family structures to the selection
 * code and compares its answers with tables of expected results, so no test here creates a Vulkan
 * instance or device. The checks follow the path of device creation: a device is chosen, its
 * extensions are selected, a feature query chain is prepared from them, and a creation chain and
 * the capabilities are built from the answers. The VulkanDeviceFeatures object carries the state
 * between those last steps, with the tests writing into it what a driver would report. Failure
 * cases also compare the exact text sent to stderr.
 */
#include "vaelo/vulkan_device_selection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Vaelo::VulkanDeviceFeatures;
using Vaelo::VulkanExtensionSelection;

VkPhysicalDeviceProperties device(VkPhysicalDeviceType type, const char* name = "device") {
    VkPhysicalDeviceProperties properties = {};
    properties.deviceType = type;
    // Copying at most one byte less than the array leaves the last byte at the zero set by the
    // initialiser, so even an overlong name stays terminated.
    std::strncpy(properties.deviceName, name, sizeof(properties.deviceName) - 1);
    return properties;
}

// Device tests hand this list back as what a device reports when extensions are not the point of
// the case. If the selection code comes to require another device extension, it has to be added
// here too, or the choices that should succeed will fail.
std::vector<std::string> everyRequiredExtension() {
    return {"VK_KHR_swapchain", "VK_EXT_scalar_block_layout"};
}

// Builds a selection directly instead of going through selectVulkanExtensions, so a test can
// enable any combination. Optional names go into both the full name list and the enabledOptional
// set, while the required ones go into the list alone.
VulkanExtensionSelection enabled(std::vector<std::string> optional) {
    VulkanExtensionSelection selection;
    selection.names = everyRequiredExtension();
    for (const std::string& name : optional) {
        selection.names.push_back(name);
        selection.enabledOptional.insert(name);
    }
    return selection;
}

// The structure types along a pNext chain.
std::vector<VkStructureType> chainTypes(const void* chain) {
    std::vector<VkStructureType> types;
    // Extensible Vulkan structures begin with sType and pNext, which is what makes reading them
    // through VkBaseInStructure valid. A null chain skips the loop and gives an empty vector, and
    // the creation chain cases with nothing to enable rely on that.
    for (auto* next = static_cast<const VkBaseInStructure*>(chain); next != nullptr; next = next->pNext) {
        types.push_back(next->sType);
    }
    return types;
}

// Each row lists device types in enumeration order and the index that must win. The rows put
// discrete above integrated, virtual above CPU and CPU above OTHER; position only settles ties. In
// the second row the discrete GPUs sit at 2 and 3, so 2 is chosen although a CPU and an integrated
// GPU come first.
TEST(VulkanDeviceChoice, FirstDeviceOfTheBestTypeWins) {
    struct Case {
        std::vector<VkPhysicalDeviceType> types;
        std::uint32_t chosen;
    };
    const Case cases[] = {
        // Two discrete GPUs: the first enumerated.
        {{VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU}, 0},
        {{VK_PHYSICAL_DEVICE_TYPE_CPU, VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU,
          VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU},
         2},
        {{VK_PHYSICAL_DEVICE_TYPE_OTHER, VK_PHYSICAL_DEVICE_TYPE_CPU, VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU}, 2},
        {{VK_PHYSICAL_DEVICE_TYPE_OTHER, VK_PHYSICAL_DEVICE_TYPE_CPU}, 1},
        // Types this code does not know are passed over.
        {{static_cast<VkPhysicalDeviceType>(9), VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU}, 1},
    };
    for (const Case& c : cases) {
        std::vector<VkPhysicalDeviceProperties> devices;
        for (VkPhysicalDeviceType type : c.types) {
            devices.push_back(device(type));
        }
        // Records every index whose extensions are requested. Comparing it with a one-element list
        // below proves that the callback runs once, for the winner, and not for the devices that
        // were passed over.
        std::vector<std::uint32_t> asked;
        const auto choice = Vaelo::chooseVulkanDevice(devices, [&](std::uint32_t index) {
            asked.push_back(index);
            return everyRequiredExtension();
        });
        // Has to be an ASSERT, because the next line dereferences the optional.
        ASSERT_TRUE(choice.has_value());
        EXPECT_EQ(choice->index, c.chosen);
        EXPECT_EQ(asked, std::vector<std::uint32_t>{c.chosen});
    }
}

TEST(VulkanDeviceChoice, NoUsableDeviceSaysWhy) {
    // Reaching this callback is itself a failure, since extensions are to be requested only after
    // a device has been picked. The empty return merely satisfies the expected return type.
    const auto noExtensions = [](std::uint32_t) {
        ADD_FAILURE() << "extensions asked without a chosen device";
        return std::vector<std::string>{};
    };
    // OTHER ranks as unusable even when it is the sole device, and this gives a different message
    // from the empty device list tested below.
    const VkPhysicalDeviceProperties other[] = {device(VK_PHYSICAL_DEVICE_TYPE_OTHER)};
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(Vaelo::chooseVulkanDevice(other, noExtensions).has_value());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Unable to find a device with the required features.\n");

    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(Vaelo::chooseVulkanDevice({}, noExtensions).has_value());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Unable to find devices that support Vulkan.\n");
}

TEST(VulkanDeviceChoice, MissingRequiredExtensionEndsTheChoiceWithoutTryingAnotherDevice) {
    const VkPhysicalDeviceProperties devices[] = {device(VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU),
                                                  device(VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU)};
    std::vector<std::uint32_t> asked;
    ::testing::internal::CaptureStderr();
    const auto choice = Vaelo::chooseVulkanDevice(devices, [&](std::uint32_t index) {
        asked.push_back(index);
        // Device 0 is discrete and wins on type, but reports one extension that is not among the
        // required ones. Device 1 would pass, so a fallback to it would show up both as a value in
        // choice and as a second entry in asked.
        return index == 0 ? std::vector<std::string>{"VK_KHR_present_id"} : everyRequiredExtension();
    });
    // One line appears per missing extension, EXT before KHR in sorted order, and the summary
    // comes last. Changing the order in which missing names are visited breaks this comparison.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Missing required extension: VK_EXT_scalar_block_layout.\n"
                                                        "Missing required extension: VK_KHR_swapchain.\n"
                                                        "Unable to create device. Required extensions are missing.\n");
    EXPECT_FALSE(choice.has_value());
    EXPECT_EQ(asked, std::vector<std::uint32_t>{0});
}

// The reported lists are deliberately out of order and contain VK_KHR_display, which must not be
// selected. The expected result starts with the required names, and optional ones follow in sorted
// rather than reported order: off Windows, xlib is reported first but lands after wayland.
TEST(VulkanExtensions, RequiredNamesThenTheOptionalOnesReported) {
#ifdef _WIN32
    // Windows has one window system, whose surface is required.
    const std::vector<std::string> reported = {"VK_KHR_win32_surface", "VK_KHR_display", "VK_KHR_surface",
                                               "VK_KHR_xlib_surface"};
    const std::vector<std::string> selected = {"VK_KHR_surface", "VK_KHR_win32_surface"};
    const char* reportedWindowSystem = "VK_KHR_win32_surface";
    // Two names are missing here because the win32 surface is required on this platform, whereas
    // the other branch requires VK_KHR_surface alone.
    const char* missing = "Missing required extension: VK_KHR_surface.\n"
                          "Missing required extension: VK_KHR_win32_surface.\n";
#else
    const std::vector<std::string> reported = {"VK_KHR_xlib_surface", "VK_KHR_display", "VK_KHR_surface",
                                               "VK_KHR_wayland_surface"};
    const std::vector<std::string> selected = {"VK_KHR_surface", "VK_KHR_wayland_surface", "VK_KHR_xlib_surface"};
    const char* reportedWindowSystem = "VK_KHR_xlib_surface";
    const char* missing = "Missing required extension: VK_KHR_surface.\n";
#endif
    const auto selection =
        Vaelo::selectVulkanExtensions(Vaelo::RequiredInstanceExtensions, Vaelo::OptionalInstanceExtensions, reported,
                                      Vaelo::VulkanExtensionScope::Instance);
    ASSERT_TRUE(selection.has_value());
    EXPECT_EQ(selection->names, selected);
    EXPECT_TRUE(selection->isEnabled(reportedWindowSystem));
    // One name was never reported and the other was reported but not selected; isEnabled must say
    // no to both.
    EXPECT_FALSE(selection->isEnabled("VK_KHR_xcb_surface"));
    EXPECT_FALSE(selection->isEnabled("VK_KHR_display"));

    ::testing::internal::CaptureStderr();
    // A window system surface without VK_KHR_surface is not enough, so the result is empty. The
    // Instance scope shows up in the word "instance" in the summary line, where the device path
    // prints "device".
    EXPECT_FALSE(Vaelo::selectVulkanExtensions(Vaelo::RequiredInstanceExtensions, Vaelo::OptionalInstanceExtensions,
                                               std::vector<std::string>{"VK_KHR_xcb_surface"},
                                               Vaelo::VulkanExtensionScope::Instance)
                     .has_value());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              std::string(missing) + "Unable to create instance. Required extensions are missing.\n");
}

TEST(VulkanDeviceFeatures, QueryChainFollowsTheEnabledExtensions) {
    // One object is prepared three times in this test, so each call has to link the chain afresh.
    // Appending to the links of the previous call would change the counts of 3, 3 and 6.
    VulkanDeviceFeatures features;
    EXPECT_EQ(chainTypes(features.prepareQuery(enabled({}))),
              (std::vector<VkStructureType>{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2,
                                            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DESCRIPTOR_INDEXING_FEATURES,
                                            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SCALAR_BLOCK_LAYOUT_FEATURES}));
    // Present wait alone is not asked about: it needs present ids.
    EXPECT_EQ(chainTypes(features.prepareQuery(enabled({"VK_KHR_present_wait"}))).size(), 3u);
    // Wait is enabled before id here, yet id comes first in the expected chain: the order of the
    // structures is fixed by the code and does not follow the order of the extension names.
    EXPECT_EQ(chainTypes(features.prepareQuery(
                  enabled({"VK_KHR_present_wait", "VK_KHR_present_id", "VK_EXT_index_type_uint8"}))),
              (std::vector<VkStructureType>{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2,
                                            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DESCRIPTOR_INDEXING_FEATURES,
                                            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SCALAR_BLOCK_LAYOUT_FEATURES,
                                            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_ID_FEATURES_KHR,
                                            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_WAIT_FEATURES_KHR,
                                            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_INDEX_TYPE_UINT8_FEATURES_EXT}));
}

// Each row pairs the feature bits a device reports and the enabled extensions with the structures
// that must reach device creation. Descriptor indexing is chained only when its three bits are all
// set, present id only together with present wait, and 8-bit indices only with their extension.
// Supported structures appear in the reverse of the query order, and the ray tracing ones follow
// at the end, as in PW, PI, SC, DI, AS, BDA, RT.
TEST(VulkanDeviceFeatures, CreationChainHoldsWhatTheDeviceSupports) {
    struct Case {
        const char* name;
        bool partiallyBound, variableCount, runtimeArray, scalar, presentId, presentWait, uint8;
        std::vector<std::string> extensions;
        std::vector<VkStructureType> chain;
    };
    const auto DI = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DESCRIPTOR_INDEXING_FEATURES;
    const auto SC = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SCALAR_BLOCK_LAYOUT_FEATURES;
    const auto PI = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_ID_FEATURES_KHR;
    const auto PW = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_WAIT_FEATURES_KHR;
    const auto U8 = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_INDEX_TYPE_UINT8_FEATURES_EXT;
    const auto AS = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_FEATURES_KHR;
    const auto BDA = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_BUFFER_DEVICE_ADDRESS_FEATURES;
    const auto RT = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_FEATURES_KHR;
    const Case cases[] = {
        {"nothing", false, false, false, false, false, false, false, {}, {}},
        {"lavapipe", false, false, false, true, false, false, true, {"VK_EXT_index_type_uint8"}, {U8, SC}},
        {"two of three indexing features", true, true, false, true, false, false, false, {}, {SC}},
        {"all indexing features", true, true, true, true, false, false, false, {}, {SC, DI}},
        {"present id without wait",
         false,
         false,
         false,
         false,
         true,
         false,
         false,
         {"VK_KHR_present_id", "VK_KHR_present_wait"},
         {}},
        {"present id and wait",
         false,
         false,
         false,
         false,
         true,
         true,
         false,
         {"VK_KHR_present_id", "VK_KHR_present_wait"},
         {PW, PI}},
        {"8-bit indices without the extension", false, false, false, false, false, false, true, {}, {}},
        {"ray tracing",
         true,
         true,
         true,
         true,
         true,
         true,
         false,
         {"VK_KHR_ray_tracing_pipeline", "VK_KHR_present_id", "VK_KHR_present_wait"},
         {PW, PI, SC, DI, AS, BDA, RT}},
    };
    for (const Case& c : cases) {
        // A fresh object per row keeps feature bits from one case out of the next.
        VulkanDeviceFeatures features;
        const VulkanExtensionSelection extensions = enabled(c.extensions);
        features.prepareQuery(extensions);
        // What a device query would have written.
        features.descriptorIndexing.descriptorBindingPartiallyBound = c.partiallyBound;
        features.descriptorIndexing.descriptorBindingVariableDescriptorCount = c.variableCount;
        features.descriptorIndexing.runtimeDescriptorArray = c.runtimeArray;
        features.scalarBlockLayout.scalarBlockLayout = c.scalar;
        features.presentId.presentId = c.presentId;
        features.presentWait.presentWait = c.presentWait;
        features.indexTypeUint8.indexTypeUint8 = c.uint8;
        // An empty expected chain means that buildCreationChain returned null, not a structure
        // with its features switched off.
        EXPECT_EQ(chainTypes(features.buildCreationChain(extensions)), c.chain) << c.name;
        // Capabilities are derived from the same features and must agree with the chain, or the
        // renderer would use a feature that was not enabled at creation. Limits and video memory
        // are zero because this loop does not look at them.
        const auto capabilities = Vaelo::makeVulkanDeviceCapabilities(extensions, features, {}, 0);
        EXPECT_EQ(capabilities.descriptorIndexing, c.partiallyBound && c.variableCount && c.runtimeArray) << c.name;
        EXPECT_EQ(capabilities.presentWait, c.presentId && c.presentWait) << c.name;
        EXPECT_EQ(capabilities.scalarBlockLayout, c.scalar) << c.name;
        // Testing for a non-empty list is enough in this table: of the two rows with the uint8 bit
        // set, one lists VK_EXT_index_type_uint8 and the other lists nothing. A new row with that
        // bit and some other extension would need a real lookup here.
        EXPECT_EQ(features.indexTypeUint8Supported(extensions), c.uint8 && !c.extensions.empty()) << c.name;
    }
    // Only llvmpipe takes the texel-by-texel path for run-time-indexed textures.
    EXPECT_FALSE(Vaelo::vulkanDriverSamplesDynamicallyIndexedTextures(VK_DRIVER_ID_MESA_LLVMPIPE));
    EXPECT_TRUE(Vaelo::vulkanDriverSamplesDynamicallyIndexedTextures(VK_DRIVER_ID_MESA_RADV));
    EXPECT_TRUE(Vaelo::vulkanDriverSamplesDynamicallyIndexedTextures(VK_DRIVER_ID_NVIDIA_PROPRIETARY));
}

TEST(VulkanDeviceFeatures, RayTracingStructuresAskForTheirOneFeatureEach) {
    VulkanDeviceFeatures features;
    const VulkanExtensionSelection extensions = enabled({"VK_KHR_ray_tracing_pipeline"});
    features.prepareQuery(extensions);
    // Plays a device that also supports capture and replay. The bit must be gone after the chain
    // is built, because device creation is to request just the one main feature of each structure.
    features.accelerationStructure.accelerationStructureCaptureReplay = VK_TRUE;
    features.buildCreationChain(extensions);
    // The test never sets this bit or the two other main bits, so they become true without a
    // device answer. Enabling the ray tracing extension is what asks for them.
    EXPECT_TRUE(features.accelerationStructure.accelerationStructure);
    EXPECT_FALSE(features.accelerationStructure.accelerationStructureCaptureReplay);
    EXPECT_TRUE(features.bufferDeviceAddress.bufferDeviceAddress);
    EXPECT_FALSE(features.bufferDeviceAddress.bufferDeviceAddressCaptureReplay);
    EXPECT_TRUE(features.rayTracingPipeline.rayTracingPipeline);
    EXPECT_FALSE(features.rayTracingPipeline.rayTracingPipelineTraceRaysIndirect);
}

// Each row gives queue families, the expected direct, compute and copy indices in that order, and
// the expected queue requests as pairs of family index and queue count.
TEST(VulkanQueueFamilies, MostSpecialisedFamilyThenMostQueuesThenLowestIndex) {
    constexpr VkQueueFlags G = VK_QUEUE_GRAPHICS_BIT, C = VK_QUEUE_COMPUTE_BIT, T = VK_QUEUE_TRANSFER_BIT,
                           S = VK_QUEUE_SPARSE_BINDING_BIT;
    struct Case {
        const char* name;
        std::vector<VkQueueFamilyProperties> families;
        Vaelo::VulkanQueueFamilyIndices indices;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> requests;
    };
    const auto family = [](VkQueueFlags flags, std::uint32_t count) {
        VkQueueFamilyProperties properties = {};
        properties.queueFlags = flags;
        properties.queueCount = count;
        return properties;
    };
    // In the "fewest flag bits" row copies could go to any family, with 4, 2, 2 and 1 bits, so
    // family 3 wins; compute has 4 against 2 bits and takes family 1. The sparse bit counts like
    // the others. In the last row graphics alone does not qualify family 1 for direct work, and
    // the indices stay at 0.
    const Case cases[] = {
        {"one family for everything", {family(G | C | T, 1)}, {0, 0, 0}, {{0, 1}}},
        {"sixteen queues", {family(G | C | T, 16)}, {0, 0, 0}, {{0, 4}}},
        {"a transfer-only family takes copies", {family(G | C | T, 16), family(T, 2)}, {0, 0, 1}, {{0, 4}, {1, 2}}},
        {"fewest flag bits",
         {family(G | C | T | S, 1), family(C | T, 2), family(T | S, 1), family(T, 1)},
         {0, 1, 3},
         {{0, 1}, {1, 2}, {3, 1}}},
        {"then most queues", {family(G | C | T, 1), family(T, 1), family(T, 2)}, {0, 0, 2}, {{0, 1}, {2, 2}}},
        {"then lowest index", {family(G | C | T, 1), family(T, 2), family(T, 2)}, {0, 0, 1}, {{0, 1}, {1, 2}}},
        {"nothing qualifies", {family(S, 1), family(G, 3)}, {0, 0, 0}, {{0, 1}}},
    };
    for (const Case& c : cases) {
        const auto indices = Vaelo::chooseVulkanQueueFamilies(c.families);
        EXPECT_EQ(indices, c.indices) << c.name;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> requests;
        // Requests come once per distinct family in ascending order, even when several list types
        // share it. The count is what the family offers up to four: 16 queues give 4, while 2 give
        // 2.
        for (const auto& request : Vaelo::planVulkanQueues(c.families, indices)) {
            requests.emplace_back(request.familyIndex, request.queueCount);
        }
        EXPECT_EQ(requests, c.requests) << c.name;
    }
    // Three different values make a mix-up between list types visible. UNKNOWN shares the direct
    // family.
    const Vaelo::VulkanQueueFamilyIndices indices = {5, 6, 7};
    EXPECT_EQ(Vaelo::vulkanQueueFamilyIndex(indices, Vaelo::RenderCommandListType::UNKNOWN), 5u);
    EXPECT_EQ(Vaelo::vulkanQueueFamilyIndex(indices, Vaelo::RenderCommandListType::DIRECT), 5u);
    EXPECT_EQ(Vaelo::vulkanQueueFamilyIndex(indices, Vaelo::RenderCommandListType::COMPUTE), 6u);
    EXPECT_EQ(Vaelo::vulkanQueueFamilyIndex(indices, Vaelo::RenderCommandListType::COPY), 7u);
}

TEST(VulkanDeviceCapabilities, MemoryAndLimits) {
    constexpr std::uint64_t MiB = 1024 * 1024;
    VkPhysicalDeviceMemoryProperties memory = {};
    memory.memoryHeapCount = 3;
    // The largest heap has no device-local flag and must be ignored. Of the two local ones the
    // bigger counts, giving 512 MiB rather than their sum of 768.
    memory.memoryHeaps[0] = {4096 * MiB, 0};
    memory.memoryHeaps[1] = {512 * MiB, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
    memory.memoryHeaps[2] = {256 * MiB, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
    EXPECT_EQ(Vaelo::vulkanDedicatedVideoMemory(memory), 512 * MiB);

    VkPhysicalDeviceLimits limits = {};
    limits.maxImageDimension2D = 16384;
    limits.framebufferColorSampleCounts = VK_SAMPLE_COUNT_1_BIT | VK_SAMPLE_COUNT_4_BIT | VK_SAMPLE_COUNT_8_BIT;
    limits.framebufferDepthSampleCounts = VK_SAMPLE_COUNT_1_BIT | VK_SAMPLE_COUNT_4_BIT;
    // Left without any feature bits, so the ray tracing capability below is shown to follow from
    // the extension alone.
    VulkanDeviceFeatures features;
    const VulkanExtensionSelection extensions =
        enabled({"VK_EXT_sample_locations", "VK_GOOGLE_display_timing", "VK_KHR_ray_tracing_pipeline"});
    auto capabilities = Vaelo::makeVulkanDeviceCapabilities(extensions, features, limits, 512 * MiB);
    EXPECT_FALSE(capabilities.preferHDR);
    EXPECT_EQ(capabilities.maxTextureSize, 16384u);
    EXPECT_TRUE(capabilities.sampleLocations);
    EXPECT_TRUE(capabilities.displayTiming);
    EXPECT_TRUE(capabilities.raytracing);
    EXPECT_FALSE(capabilities.raytracingStateUpdate);
    // HDR is preferred strictly above 512 MiB: exactly that amount gave false above, and one byte
    // more gives true. Dropping the extensions at the same time turns off the three capabilities
    // that depend on them.
    capabilities = Vaelo::makeVulkanDeviceCapabilities(enabled({}), features, limits, 512 * MiB + 1);
    EXPECT_TRUE(capabilities.preferHDR);
    EXPECT_FALSE(capabilities.sampleLocations || capabilities.displayTiming || capabilities.raytracing);

    // Sample count bits equal the counts they stand for, so 1 and 4 make 0x5, and 1, 4 and 8 make
    // 0xD. Depth formats read the depth limit and colour formats the colour limit; the two limits
    // differ so that a swap would be noticed.
    EXPECT_EQ(Vaelo::vulkanSampleCounts(limits, Vaelo::RenderFormat::D32_FLOAT), 0x5u);
    EXPECT_EQ(Vaelo::vulkanSampleCounts(limits, Vaelo::RenderFormat::D16_UNORM), 0x5u);
    EXPECT_EQ(Vaelo::vulkanSampleCounts(limits, Vaelo::RenderFormat::R8G8B8A8_UNORM), 0xDu);
    EXPECT_EQ(Vaelo::vulkanSampleCounts(limits, Vaelo::RenderFormat::R32_FLOAT), 0xDu);
}

} // namespace
