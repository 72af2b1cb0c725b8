#include "vaelo/testing/vulkan_validation.h"

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/dynamic_library.h"

namespace Vaelo::testing {

// Never freed, so never closed.
platform::DynamicLibrary* keptDriverLibrary = nullptr;

namespace {

constexpr const char* ValidationLayer = "VK_LAYER_KHRONOS_validation";

#ifndef _WIN32
// Mesa's ICD files; the Windows build reaches Mesa only through Wine, whose loader is the host's.
constexpr const char* LavapipeFolder = "/usr/share/vulkan/icd.d";

std::filesystem::path lavapipeIcd() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(LavapipeFolder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("lvp_icd", 0) == 0 && entry.path().extension() == ".json") {
            return entry.path();
        }
    }
    return {};
}
#endif

#ifdef _WIN32
long processId() {
    return static_cast<long>(::_getpid());
}

// The C runtime's copy, which getenv reads.
void setEnvironment(const char* name, const std::string& value) {
    _putenv_s(name, value.c_str());
}
#else
long processId() {
    return static_cast<long>(::getpid());
}

void setEnvironment(const char* name, const std::string& value) {
    setenv(name, value.c_str(), 1);
}
#endif

std::string readFile(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

#ifndef _WIN32
// Keeps the ICD's library loaded until the process ends. The loader unloads it with the last
// instance, and what the driver still holds in its globals then looks leaked to the leak
// checker, which no longer sees those globals.
void keepDriverLoaded(const std::filesystem::path& icd) {
    const std::string manifest = readFile(icd);
    const std::string key = "\"library_path\"";
    const std::size_t keyAt = manifest.find(key);
    const std::size_t start = keyAt == std::string::npos ? keyAt : manifest.find('"', keyAt + key.size());
    const std::size_t end = start == std::string::npos ? start : manifest.find('"', start + 1);
    if (end == std::string::npos) {
        return;
    }
    keptDriverLibrary =
        new platform::DynamicLibrary(platform::DynamicLibrary::open(manifest.substr(start + 1, end - start - 1)));
}
#endif

} // namespace

VulkanValidation& VulkanValidation::get() {
    static VulkanValidation validation;
    return validation;
}

VulkanValidation::VulkanValidation() {
    const std::string processFolder = "vaelo_vulkan_validation_" + std::to_string(processId());
#ifdef _WIN32
    // Under Wine the layer is the host's, and only the environment the host's loader started with
    // turns it on: scripts/wine-vulkan-validation.sh, which started this program, did so and named
    // its settings file. This process keeps its logs in a folder of its own beside that file, as
    // a child process that makes instances of its own may share the file.
    const char* runnerFolder = std::getenv("VAELO_VALIDATION_FOLDER");
    const char* runnerHostFolder = std::getenv("VAELO_VALIDATION_HOST_FOLDER");
    if (runnerFolder != nullptr && runnerHostFolder != nullptr) {
        folder_ = std::filesystem::path(runnerFolder) / processFolder;
        hostFolder_ = std::string(runnerHostFolder) + "/" + processFolder;
        settingsPath_ = std::filesystem::path(runnerFolder) / "vk_layer_settings.txt";
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        startLog();
        layerAvailable_ = true;
        return;
    }
#endif
    folder_ = std::filesystem::temp_directory_path() / processFolder;
    hostFolder_ = folder_.string();
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    settingsPath_ = folder_ / "vk_layer_settings.txt";
    startLog();
    setEnvironment("VK_INSTANCE_LAYERS", ValidationLayer);
    setEnvironment("VK_LAYER_SETTINGS_PATH", settingsPath_.string());
#ifndef _WIN32
    // Mesa's window-system code looks for a Wayland display at device creation and complains
    // on the error stream when there is no runtime folder; the tests read that stream.
    if (std::getenv("XDG_RUNTIME_DIR") == nullptr) {
        std::filesystem::permissions(folder_, std::filesystem::perms::owner_all);
        setEnvironment("XDG_RUNTIME_DIR", folder_.string());
    }
    if (std::getenv("VK_ICD_FILENAMES") == nullptr && std::getenv("VK_DRIVER_FILES") == nullptr) {
        const std::filesystem::path icd = lavapipeIcd();
        if (!icd.empty()) {
            setEnvironment("VK_ICD_FILENAMES", icd.string());
            keepDriverLoaded(icd);
        }
    }
#endif

    if (volkInitialize() == VK_SUCCESS) {
        std::uint32_t count = 0;
        vkEnumerateInstanceLayerProperties(&count, nullptr);
        std::vector<VkLayerProperties> layers(count);
        vkEnumerateInstanceLayerProperties(&count, layers.data());
        layers.resize(count);
        for (const VkLayerProperties& layer : layers) {
            layerAvailable_ = layerAvailable_ || std::strcmp(layer.layerName, ValidationLayer) == 0;
        }
    }
}

VulkanValidation::~VulkanValidation() {
    if (!keepFolder_) {
        std::error_code error;
        std::filesystem::remove_all(folder_, error);
    }
}

void VulkanValidation::startLog() {
    const std::string logName = "validation-" + std::to_string(++logNumber_) + ".log";
    logPath_ = folder_ / logName;
    std::ofstream settings(settingsPath_, std::ios::trunc);
    settings << "khronos_validation.debug_action = VK_DBG_LAYER_ACTION_LOG_MSG\n"
             << "khronos_validation.report_flags = error,warn\n"
             << "khronos_validation.log_filename = " << hostFolder_ << "/" << logName << "\n";
}

std::string VulkanValidation::takeMessages() {
    std::string messages = readFile(logPath_);
    if (!messages.empty()) {
        messages = "(" + logPath_.string() + ")\n" + messages;
    }
    startLog();
    return messages;
}

void VulkanTest::SetUp() {
    VulkanValidation& validation = VulkanValidation::get();
    ASSERT_TRUE(validation.layerAvailable())
        << "the Vulkan validation layer is not installed (Debian package vulkan-validationlayers)";
    validation.takeMessages();
}

void VulkanTest::TearDown() {
    expectNoValidationMessages();
}

void VulkanTest::expectNoValidationMessages() {
    VulkanValidation& validation = VulkanValidation::get();
    const std::string messages = validation.takeMessages();
    if (!messages.empty()) {
        validation.keepLogs();
        ADD_FAILURE() << "the validation layer reported:\n" << messages;
    }
}

VulkanTestDevice::VulkanTestDevice() {
    VulkanValidation::get();
    std::unique_ptr<RenderInterface> created = createVulkanInterface();
    EXPECT_NE(created, nullptr) << "no Vulkan interface";
    if (created == nullptr) {
        return;
    }
    renderInterface.reset(static_cast<VulkanInterface*>(created.release()));
    std::unique_ptr<RenderDevice> createdDevice = renderInterface->createDevice();
    EXPECT_NE(createdDevice, nullptr) << "no Vulkan device";
    device.reset(static_cast<VulkanDevice*>(createdDevice.release()));
}

VulkanTestDevice::~VulkanTestDevice() {
    device.reset();
    renderInterface.reset();
}

} // namespace Vaelo::testing
