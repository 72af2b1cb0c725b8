#pragma once

// Vulkan tests run every instance under the Khronos validation layer and fail when the layer
// reported anything.
//
// The process sets itself up before its first instance: it writes a layer settings file into
// a folder of its own (log action, errors and warnings, a log file beside it) and points
// VK_INSTANCE_LAYERS and VK_LAYER_SETTINGS_PATH at it; this layer version reads its settings
// only from that file. Where no ICD is named, VK_ICD_FILENAMES picks Mesa's lavapipe, so every
// machine tests the same device; without a runtime folder (XDG_RUNTIME_DIR) the process's
// folder serves, which keeps Mesa quiet about the missing Wayland display. A Windows program
// under Wine cannot turn on the layer itself (Wine's loader lists none, and the host's loader
// reads only the environment it started with): scripts/wine-vulkan-validation.sh starts it with
// the layer on and names the settings file, which the process writes as above.
//
// The layer truncates its log whenever an instance is made, so each check of the messages
// names a new log file for the instances after it. A test that makes several instances in
// turn checks between them (VulkanTest::expectNoValidationMessages).

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "vaelo/vulkan_interface.h"

namespace Vaelo::testing {

class VulkanValidation {
public:
    // The process's set-up, made on first use.
    static VulkanValidation& get();

    // Whether the loader offers the validation layer.
    bool layerAvailable() const { return layerAvailable_; }
    // What the layer logged since the last call, and a fresh log for the instances made after
    // it.
    std::string takeMessages();
    const std::filesystem::path& folder() const { return folder_; }
    // Leaves the logs on disk after the process, for a look at a failure.
    void keepLogs() { keepFolder_ = true; }

    ~VulkanValidation();

private:
    VulkanValidation();
    void startLog();

    std::filesystem::path folder_;
    // The folder as the layer names it (the host's path under Wine).
    std::string hostFolder_;
    std::filesystem::path settingsPath_;
    std::filesystem::path logPath_;
    unsigned logNumber_ = 0;
    bool layerAvailable_ = false;
    bool keepFolder_ = false;
};

// A test that uses Vulkan: it fails when the validation layer is missing or reported
// anything during the test.
class VulkanTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Fails the test with whatever the layer reported so far.
    void expectNoValidationMessages();
};

// An interface and device on the test machine's Vulkan; the test fails when either is null.
struct VulkanTestDevice {
    std::unique_ptr<VulkanInterface> renderInterface;
    std::unique_ptr<VulkanDevice> device;

    VulkanTestDevice();
    // The device first.
    ~VulkanTestDevice();
    VulkanTestDevice(const VulkanTestDevice&) = delete;
    VulkanTestDevice& operator=(const VulkanTestDevice&) = delete;

    explicit operator bool() const { return device != nullptr; }
};

} // namespace Vaelo::testing
