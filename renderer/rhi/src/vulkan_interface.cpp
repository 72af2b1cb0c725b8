/*
 * Brings up Vulkan and hands out the renderer's GPU objects. The VulkanInterface constructor loads
 * the Vulkan functions, selects instance extensions and creates the instance; createDevice then
 * builds a VulkanDevice, whose create method picks a physical device, reads its features, plans
 * queues and makes the logical device with its memory allocator. Constructors cannot return an
 * error, so a failed one leaves its Vulkan handle null, and createVulkanInterface and createDevice
 * turn that into a null pointer. The device uses the interface's instance through a raw pointer,
 * so it must be destroyed before the interface. The remaining create methods pass the device on to
 * the constructor of the requested object.
 */
#include "vaelo/vulkan_interface.h"

#include <algorithm>
#include <string>
#include <vector>

#include "vaelo/vulkan_command_queue.h"
#include "vaelo/vulkan_descriptor_set.h"
#include "vaelo/vulkan_device_selection.h"
#include "vaelo/vulkan_framebuffer.h"
#include "vaelo/vulkan_pipeline.h"
#include "vaelo/vulkan_pool.h"
#include "vaelo/vulkan_resources.h"
#include "vaelo/vulkan_sampler.h"
#include "vaelo/vulkan_shader.h"
#include "vulkan_failure.h"

namespace Vaelo {

namespace {

// Copies the fixed-size name arrays into strings of their own, in the same order, so the result
// does not depend on the property list staying alive.
std::vector<std::string> extensionNames(const std::vector<VkExtensionProperties>& properties) {
    std::vector<std::string> names;
    names.reserve(properties.size());
    for (const VkExtensionProperties& extension : properties) {
        names.emplace_back(extension.extensionName);
    }
    return names;
}

// The pointers borrow from `names`: that vector must stay alive and unchanged until the Vulkan
// call reading them has returned. Passing a temporary would leave them dangling.
std::vector<const char*> namePointers(const std::vector<std::string>& names) {
    std::vector<const char*> pointers;
    pointers.reserve(names.size());
    for (const std::string& name : names) {
        pointers.push_back(name.c_str());
    }
    return pointers;
}

} // namespace

std::unique_ptr<RenderInterface> createVulkanInterface() {
    auto renderInterface = std::make_unique<VulkanInterface>();
    // A null instance is how the constructor reports failure. The half-built object is then
    // destroyed on return, which its destructor allows for.
    if (renderInterface->instance == VK_NULL_HANDLE) {
        return nullptr;
    }
    return renderInterface;
}

VulkanInterface::VulkanInterface() {
    // This has to come first: volk finds the Vulkan loader here and fills in the function pointers
    // that the vkEnumerate and vkCreateInstance calls below go through.
    VkResult result = volkInitialize();
    if (result != VK_SUCCESS) {
        printVulkanFailure("volkInitialize", result);
        return;
    }

    appInfo = vulkanStruct<decltype(appInfo)>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
    appInfo.pApplicationName = "Vaelo";
    appInfo.applicationVersion = VK_MAKE_VERSION(1, 0, 0);
    appInfo.pEngineName = "Vaelo";
    appInfo.engineVersion = VK_MAKE_VERSION(1, 0, 0);
    appInfo.apiVersion = VK_API_VERSION_1_2;

    std::uint32_t count = 0;
    // The first call asks for the count and the second fills the array and writes back how many
    // entries it wrote. The resize drops a tail left blank if the list shrank in between: with 12
    // counted and 11 written, 11 names go on.
    vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr);
    std::vector<VkExtensionProperties> available(count);
    vkEnumerateInstanceExtensionProperties(nullptr, &count, available.data());
    available.resize(count);
    const std::vector<std::string> reported = extensionNames(available);
    const std::optional<VulkanExtensionSelection> extensions = selectVulkanExtensions(
        RequiredInstanceExtensions, OptionalInstanceExtensions, reported, VulkanExtensionScope::Instance);
    // No selection ends the constructor before an instance exists, so the caller gets a null
    // interface.
    if (!extensions) {
        return;
    }
    // These pointers refer to the strings inside `extensions`, which stays in scope until
    // vkCreateInstance has read them.
    const std::vector<const char*> names = namePointers(extensions->names);

    VkInstanceCreateInfo createInfo = vulkanStruct<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
    createInfo.pApplicationInfo = &appInfo;
    createInfo.enabledExtensionCount = static_cast<std::uint32_t>(names.size());
    createInfo.ppEnabledExtensionNames = names.data();
    VkInstance created = VK_NULL_HANDLE;
    result = vkCreateInstance(&createInfo, nullptr, &created);
    if (result != VK_SUCCESS) {
        printVulkanFailure("vkCreateInstance", result);
        return;
    }
    // The member is set after success alone, so a non-null handle means there is an instance to
    // use and to destroy.
    instance = created;
    // Loads the functions that need an instance, among them vkEnumeratePhysicalDevices and
    // vkDestroyInstance. VulkanDevice::create calls such functions and so depends on this step.
    volkLoadInstance(instance);
    capabilities.shaderFormat = RenderShaderFormat::SPIRV;
}

VulkanInterface::~VulkanInterface() {
    // The check matters for more than the handle: if the constructor gave up early,
    // volkLoadInstance never ran and the vkDestroyInstance pointer may not be loaded.
    if (instance != VK_NULL_HANDLE) {
        vkDestroyInstance(instance, nullptr);
    }
}

std::unique_ptr<RenderDevice> VulkanInterface::createDevice() {
    auto device = std::make_unique<VulkanDevice>(this);
    // The same convention as for the interface: a null handle after construction means that some
    // step of create failed, and the caller gets null instead of the object.
    if (device->device == VK_NULL_HANDLE) {
        return nullptr;
    }
    return device;
}

const RenderInterfaceCapabilities& VulkanInterface::getCapabilities() const {
    return capabilities;
}

VulkanDevice::VulkanDevice(VulkanInterface* renderInterface) : renderInterface(renderInterface) {
    create();
}

// Runs from the constructor and returns early at the first failure. The physical device and the
// description may be filled in by then, so `device` alone tells whether the object is usable.
void VulkanDevice::create() {
    const VkInstance instance = renderInterface->instance;
    if (instance == VK_NULL_HANDLE) {
        return;
    }
    std::uint32_t count = 0;
    vkEnumeratePhysicalDevices(instance, &count, nullptr);
    std::vector<VkPhysicalDevice> physicalDevices(count);
    vkEnumeratePhysicalDevices(instance, &count, physicalDevices.data());
    physicalDevices.resize(count);
    // Kept parallel to physicalDevices, so the index that chooseVulkanDevice returns is valid for
    // both arrays.
    std::vector<VkPhysicalDeviceProperties> properties(physicalDevices.size());
    for (std::size_t i = 0; i < physicalDevices.size(); ++i) {
        vkGetPhysicalDeviceProperties(physicalDevices[i], &properties[i]);
    }
    // Handed to chooseVulkanDevice as a callback that lists a device's extensions by its index in
    // physicalDevices. It captures local variables by reference and must not be kept beyond this
    // method.
    const auto extensionsOf = [&](std::uint32_t index) {
        std::uint32_t extensionCount = 0;
        vkEnumerateDeviceExtensionProperties(physicalDevices[index], nullptr, &extensionCount, nullptr);
        std::vector<VkExtensionProperties> available(extensionCount);
        vkEnumerateDeviceExtensionProperties(physicalDevices[index], nullptr, &extensionCount, available.data());
        available.resize(extensionCount);
        return extensionNames(available);
    };
    std::optional<VulkanDeviceChoice> choice = chooseVulkanDevice(properties, extensionsOf);
    if (!choice) {
        return;
    }
    physicalDevice = physicalDevices[choice->index];
    description.name = properties[choice->index].deviceName;
    description.vendorId = properties[choice->index].vendorID;
    description.driverVersion = properties[choice->index].driverVersion;
    // Refers into `choice`, which lives to the end of the method. The same selection steers the
    // feature chain, the enabled names and the capabilities, so these cannot disagree.
    const VulkanExtensionSelection& extensions = choice->extensions;

    vkGetPhysicalDeviceProperties(physicalDevice, &physicalDeviceProperties);

    VulkanDeviceFeatures features;
    // The driver fills `features` here, and buildCreationChain below works on the filled result,
    // so the query has to come first. `features` must also outlive vkCreateDevice, since
    // createInfo points into it.
    vkGetPhysicalDeviceFeatures2(physicalDevice, features.prepareQuery(extensions));

    const bool rayTracing = extensions.isEnabled(VK_KHR_RAY_TRACING_PIPELINE_EXTENSION_NAME);
    // The structure belongs to the ray-tracing pipeline extension, so it is chained only when that
    // extension is enabled. Its pNext is null while the driver walks the chain, which makes it the
    // last link.
    if (rayTracing) {
        VkPhysicalDeviceProperties2 properties2 =
            vulkanStruct<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2);
        rtPipelineProperties.pNext = nullptr;
        properties2.pNext = &rtPipelineProperties;
        vkGetPhysicalDeviceProperties2(physicalDevice, &properties2);
        rtPipelineProperties.pNext = nullptr;
    }
    if (extensions.isEnabled(VK_EXT_SAMPLE_LOCATIONS_EXTENSION_NAME)) {
        VkPhysicalDeviceProperties2 properties2 =
            vulkanStruct<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2);
        sampleLocationProperties.pNext = nullptr;
        properties2.pNext = &sampleLocationProperties;
        vkGetPhysicalDeviceProperties2(physicalDevice, &properties2);
        sampleLocationProperties.pNext = nullptr;
    }
    void* creationChain = features.buildCreationChain(extensions);

    std::uint32_t familyCount = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice, &familyCount, nullptr);
    std::vector<VkQueueFamilyProperties> families(familyCount);
    vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice, &familyCount, families.data());
    families.resize(familyCount);
    queueFamilyIndices = chooseVulkanQueueFamilies(families);
    // One entry for each family the GPU reports, so a family index can be used directly as a
    // subscript. Families without a request keep an empty queue list.
    queueFamilies.resize(families.size());
    // All requests share this array, and Vulkan reads queueCount floats from it. A request may
    // therefore ask for at most four queues; a larger plan needs a longer array.
    const float priorities[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    std::vector<VkDeviceQueueCreateInfo> queueInfos;
    for (const VulkanQueueRequest& request : planVulkanQueues(families, queueFamilyIndices)) {
        VkDeviceQueueCreateInfo queueInfo =
            vulkanStruct<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
        queueInfo.queueFamilyIndex = request.familyIndex;
        queueInfo.queueCount = request.queueCount;
        queueInfo.pQueuePriorities = priorities;
        queueInfos.push_back(queueInfo);
        queueFamilies[request.familyIndex].queues.resize(request.queueCount);
    }

    // Like the instance names, these point into strings owned by `extensions` and must stay valid
    // through vkCreateDevice.
    const std::vector<const char*> names = namePointers(extensions.names);
    VkDeviceCreateInfo createInfo = vulkanStruct<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
    createInfo.pNext = creationChain;
    createInfo.queueCreateInfoCount = static_cast<std::uint32_t>(queueInfos.size());
    createInfo.pQueueCreateInfos = queueInfos.data();
    createInfo.enabledExtensionCount = static_cast<std::uint32_t>(names.size());
    createInfo.ppEnabledExtensionNames = names.data();
    // Every core feature the device has is switched on.
    createInfo.pEnabledFeatures = &features.features.features;
    // Held in a local until the memory allocator exists as well. A failure before that leaves the
    // member null, so the destructor has no device to destroy.
    VkDevice created = VK_NULL_HANDLE;
    VkResult result = vkCreateDevice(physicalDevice, &createInfo, nullptr, &created);
    if (result != VK_SUCCESS) {
        printVulkanFailure("vkCreateDevice", result);
        return;
    }

    // The list sizes were set from the requested counts, so each index asked for exists. A family
    // with two queues is asked for 0 and 1; a family without a request is skipped.
    for (std::uint32_t family = 0; family < queueFamilies.size(); ++family) {
        std::vector<VulkanQueue>& queues = queueFamilies[family].queues;
        for (std::uint32_t index = 0; index < queues.size(); ++index) {
            vkGetDeviceQueue(created, family, index, &queues[index].queue);
        }
    }

    VulkanMemoryDesc memoryDesc;
    memoryDesc.device = created;
    vkGetPhysicalDeviceMemoryProperties(physicalDevice, &memoryDesc.memoryProperties);
    // The granularity keeps linear and optimal resources off shared pages when they are placed,
    // and the atom size sets the rounding of flush and invalidate ranges.
    memoryDesc.bufferImageGranularity = physicalDeviceProperties.limits.bufferImageGranularity;
    memoryDesc.nonCoherentAtomSize = physicalDeviceProperties.limits.nonCoherentAtomSize;
    // Ray tracing reads buffers through device addresses, and Vulkan wants the memory behind such
    // buffers allocated with a matching flag.
    memoryDesc.bufferDeviceAddress = rayTracing;
    memoryDesc.functions = renderInterface->memoryFunctions;
    result = VulkanMemory::create(memoryDesc, &allocator);
    if (result != VK_SUCCESS) {
        // Without memory no resource can be made: the device is not usable.
        printVulkanFailure("VulkanMemory::create", result);
        vkDestroyDevice(created, nullptr);
        return;
    }
    // Set only now, because the failure branch above has already destroyed the handle; setting it
    // earlier would make the destructor destroy it a second time.
    device = created;

    description.dedicatedVideoMemory = vulkanDedicatedVideoMemory(allocator->getMemoryProperties());
    capabilities = makeVulkanDeviceCapabilities(extensions, features, physicalDeviceProperties.limits,
                                                description.dedicatedVideoMemory);
    // The driver properties structure is core from Vulkan 1.2 on. For an older device the query is
    // skipped, and dynamicallyIndexedSampling keeps the value that makeVulkanDeviceCapabilities
    // gave it.
    if (physicalDeviceProperties.apiVersion >= VK_API_VERSION_1_2) {
        VkPhysicalDeviceDriverProperties driverProperties =
            vulkanStruct<VkPhysicalDeviceDriverProperties>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES);
        VkPhysicalDeviceProperties2 properties2 =
            vulkanStruct<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2);
        properties2.pNext = &driverProperties;
        vkGetPhysicalDeviceProperties2(physicalDevice, &properties2);
        capabilities.dynamicallyIndexedSampling =
            vulkanDriverSamplesDynamicallyIndexedTextures(driverProperties.driverID);
    }
    loadStoreOpNoneSupported = extensions.isEnabled("VK_EXT_load_store_op_none");
    indexTypeUint8Supported = features.indexTypeUint8Supported(extensions);
}

VulkanDevice::~VulkanDevice() {
    // The allocator returns its memory objects through the device, so it has to go while the
    // device still exists. Member destruction would run after this body, which is too late.
    allocator.reset();
    if (device != VK_NULL_HANDLE) {
        vkDestroyDevice(device, nullptr);
    }
}

// As in the factories below, the constructor does the work with this device. make_unique does not
// return null, so a non-null result does not by itself show that the Vulkan object was made.
std::unique_ptr<RenderDescriptorSet> VulkanDevice::createDescriptorSet(const RenderDescriptorSetDesc& desc) {
    return std::make_unique<VulkanDescriptorSet>(this, desc);
}

std::unique_ptr<RenderShader> VulkanDevice::createShader(const void* data, std::uint64_t size,
                                                         const char* entryPointName, RenderShaderFormat format) {
    return std::make_unique<VulkanShader>(this, data, size, entryPointName, format);
}

std::unique_ptr<RenderSampler> VulkanDevice::createSampler(const RenderSamplerDesc& desc) {
    return std::make_unique<VulkanSampler>(this, desc);
}

std::unique_ptr<RenderPipeline> VulkanDevice::createComputePipeline(const RenderComputePipelineDesc& desc) {
    return std::make_unique<VulkanComputePipeline>(this, desc);
}

std::unique_ptr<RenderPipeline> VulkanDevice::createGraphicsPipeline(const RenderGraphicsPipelineDesc& desc) {
    return std::make_unique<VulkanGraphicsPipeline>(this, desc);
}

// Vulkan pipelines are not extended: the previous pipeline is not used.
std::unique_ptr<RenderPipeline> VulkanDevice::createRaytracingPipeline(const RenderRaytracingPipelineDesc& desc,
                                                                       const RenderPipeline*) {
    return std::make_unique<VulkanRaytracingPipeline>(this, desc);
}

std::unique_ptr<RenderCommandQueue> VulkanDevice::createCommandQueue(RenderCommandListType type) {
    return std::make_unique<VulkanCommandQueue>(this, type);
}

std::unique_ptr<RenderBuffer> VulkanDevice::createBuffer(const RenderBufferDesc& desc) {
    return std::make_unique<VulkanBuffer>(this, nullptr, desc);
}

std::unique_ptr<RenderTexture> VulkanDevice::createTexture(const RenderTextureDesc& desc) {
    return std::make_unique<VulkanTexture>(this, nullptr, desc);
}

std::uint64_t VulkanDevice::getTextureAllocationSize(const RenderTextureDesc& desc) {
    // An image without memory is what the API asks to be told its requirements; Vulkan 1.2 has
    // no query from the description alone.
    const VkImageCreateInfo info = vulkanImageCreateInfo(desc);
    VkImage image = VK_NULL_HANDLE;
    // Zero stands for failure here, for instance when the driver refuses the description.
    if (vkCreateImage(device, &info, nullptr, &image) != VK_SUCCESS) {
        return 0;
    }
    VkMemoryRequirements requirements = {};
    vkGetImageMemoryRequirements(device, image, &requirements);
    vkDestroyImage(device, image, nullptr);
    // Rounds the size up to a whole number of alignment units: 70000 bytes at an alignment of
    // 65536 become 131072. Raising the alignment to at least 1 keeps the division defined.
    const VkDeviceSize alignment = std::max<VkDeviceSize>(requirements.alignment, 1);
    return (requirements.size + alignment - 1) / alignment * alignment;
}

std::unique_ptr<RenderAccelerationStructure>
VulkanDevice::createAccelerationStructure(const RenderAccelerationStructureDesc& desc) {
    return std::make_unique<VulkanAccelerationStructure>(this, desc);
}

std::unique_ptr<RenderPool> VulkanDevice::createPool(const RenderPoolDesc& desc) {
    return std::make_unique<VulkanPool>(this, desc);
}

std::unique_ptr<RenderPipelineLayout> VulkanDevice::createPipelineLayout(const RenderPipelineLayoutDesc& desc) {
    return std::make_unique<VulkanPipelineLayout>(this, desc);
}

std::unique_ptr<RenderCommandFence> VulkanDevice::createCommandFence() {
    return std::make_unique<VulkanCommandFence>(this);
}

std::unique_ptr<RenderCommandSemaphore> VulkanDevice::createCommandSemaphore() {
    return std::make_unique<VulkanCommandSemaphore>(this);
}

std::unique_ptr<RenderFramebuffer> VulkanDevice::createFramebuffer(const RenderFramebufferDesc& desc) {
    return std::make_unique<VulkanFramebuffer>(this, desc);
}

// The ray-tracing build records (setBottomLevelASBuildInfo, setTopLevelASBuildInfo,
// setShaderBindingTableInfo) are in vulkan_raytracing.cpp.

const RenderDeviceCapabilities& VulkanDevice::getCapabilities() const {
    return capabilities;
}

const RenderDeviceDescription& VulkanDevice::getDescription() const {
    return description;
}

// Answers from the limits that create stored, so it needs no driver call.
RenderSampleCounts VulkanDevice::getSampleCountsSupported(RenderFormat format) const {
    return vulkanSampleCounts(physicalDeviceProperties.limits, format);
}

// A fixed answer that does not depend on the chosen GPU.
bool VulkanDevice::firstOptionalQuery() {
    return false;
}

bool VulkanDevice::secondOptionalQuery() {
    return false;
}

} // namespace Vaelo
