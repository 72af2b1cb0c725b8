/*
 * Runs a table of cases through Vaelo::planSetup, which turns a described device, a user
 * configuration and a thread count into set-up decisions. The inputs are filled in by hand: a case
 * starts from a capable device, changes the fields under test and pairs the result with a check on
 * the returned plan. The cases cover the move from Direct3D 12 to Vulkan, hardware resolve, HDR,
 * sample counts, the texture budget, thread counts and swap chain size. One loop at the end plans
 * and checks them in table order.
 */
#include "vaelo/setup_plan.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using Vaelo::packDriverVersion;
using Vaelo::SetupPlan;
using Vaelo::SetupPlanInput;
using Vaelo::UserConfiguration;
using GraphicsAPI = UserConfiguration::GraphicsAPI;
using HardwareResolve = UserConfiguration::HardwareResolve;
using Antialiasing = UserConfiguration::Antialiasing;
using ColorFormat = UserConfiguration::InternalColorFormat;

// The 64-bit type matters: 3072 * MiB is 3221225472, more than a 32-bit int can hold.
constexpr std::uint64_t MiB = 1ull << 20;

// A device that can do 1, 2, 4 and 8 samples everywhere and places samples where asked.
SetupPlanInput capableDevice() {
    // Fields not set here keep their defaults, and cases rely on that: "display buffering 0" and
    // "colour Automatic" pass without setting those options. Changing a value here changes the
    // start of every case.
    SetupPlanInput input;
    input.chosenAPI = GraphicsAPI::Vulkan;
    input.description.vendorId = 0x8086;
    input.description.dedicatedVideoMemory = 1024 * MiB;
    // Needed for the multisampling cases: without sample locations the plan falls back to one
    // sample, as the MSAA2X case shows.
    input.capabilities.sampleLocations = true;
    // The three masks start equal, so a case that narrows just one of them shows which mask the
    // decision depends on.
    input.colorSampleCounts = input.hdrColorSampleCounts = input.depthSampleCounts =
        Vaelo::COUNT_1 | Vaelo::COUNT_2 | Vaelo::COUNT_4 | Vaelo::COUNT_8;
    input.hardwareThreads = 8;
    return input;
}

// An NVIDIA device on Direct3D 12 with the given driver.
SetupPlanInput nvidiaD3D12(std::uint64_t driver, GraphicsAPI configured = GraphicsAPI::Automatic,
                           HardwareResolve resolve = HardwareResolve::Automatic) {
    // Only the fields below differ from the capable device. Callers that need the same driver on
    // Vulkan overwrite chosenAPI afterwards.
    SetupPlanInput input = capableDevice();
    input.chosenAPI = GraphicsAPI::D3D12;
    input.description.vendorId = Vaelo::nvidiaVendorId;
    input.description.driverVersion = driver;
    // What the user configured is separate from chosenAPI, the API in use. With the same old
    // driver, Automatic lets the plan move to Vulkan, while an explicit D3D12 is respected.
    input.userConfig.graphicsAPI = configured;
    input.userConfig.hardwareResolve = resolve;
    return input;
}

// The input is stored by value and is complete before the loop starts. The check receives only the
// plan, so expected values are written out in its lambda.
struct Case {
    const char* name;
    SetupPlanInput input;
    std::function<void(const SetupPlan&)> check;
};

TEST(SetupPlanTest, DecisionsFromDeviceConfigurationAndThreads) {
    // The two pairs sit directly on either side of a limit, differing by one in the last part, so
    // an off-by-one or a swapped < and <= fails a case. The version that names the limit already
    // counts as new enough.
    const std::uint64_t vulkanBelow = packDriverVersion(30, 0, 14, 7514);
    const std::uint64_t vulkanFrom = packDriverVersion(30, 0, 14, 7515);
    const std::uint64_t resolveBelow = packDriverVersion(32, 0, 15, 6589);
    const std::uint64_t resolveFrom = packDriverVersion(32, 0, 15, 6590);

    // Inputs that need changes come from lambdas called on the spot, so those capturing the driver
    // versions by reference never outlive them.
    std::vector<Case> cases = {
        {"NVIDIA D3D12 Automatic on 30.0.14.7514 moves to Vulkan", nvidiaD3D12(vulkanBelow),
         [](const SetupPlan& p) { EXPECT_TRUE(p.switchToVulkan); }},
        {"NVIDIA D3D12 Automatic on 30.0.14.7515 stays", nvidiaD3D12(vulkanFrom),
         [](const SetupPlan& p) { EXPECT_FALSE(p.switchToVulkan); }},
        {"NVIDIA with D3D12 configured stays on any driver",
         nvidiaD3D12(packDriverVersion(1, 0, 0, 0), GraphicsAPI::D3D12),
         [](const SetupPlan& p) { EXPECT_FALSE(p.switchToVulkan); }},
        {"an old NVIDIA driver already on Vulkan stays",
         [&] {
             SetupPlanInput input = nvidiaD3D12(vulkanBelow);
             // Same driver as the first case, which does move; only the API in use differs, so
             // there is nothing left to switch.
             input.chosenAPI = GraphicsAPI::Vulkan;
             return input;
         }(),
         [](const SetupPlan& p) { EXPECT_FALSE(p.switchToVulkan); }},
        {"AMD Radeon RX 7 on D3D12 stays",
         [] {
             // Neither the vendor, the device name nor a preference for HDR may cause a switch.
             SetupPlanInput input = capableDevice();
             input.chosenAPI = GraphicsAPI::D3D12;
             input.description.vendorId = 0x1002;
             input.description.name = "AMD Radeon RX 7900 XTX";
             input.capabilities.preferHDR = true;
             return input;
         }(),
         [](const SetupPlan& p) { EXPECT_FALSE(p.switchToVulkan); }},

        // Hardware resolve around 32.0.15.6590.
        {"resolve Automatic below the driver: on", nvidiaD3D12(resolveBelow),
         [](const SetupPlan& p) { EXPECT_TRUE(p.hardwareResolve); }},
        {"resolve Automatic from the driver: off", nvidiaD3D12(resolveFrom),
         [](const SetupPlan& p) { EXPECT_FALSE(p.hardwareResolve); }},
        {"resolve Enabled from the driver: on",
         nvidiaD3D12(resolveFrom, GraphicsAPI::Automatic, HardwareResolve::Enabled),
         [](const SetupPlan& p) { EXPECT_TRUE(p.hardwareResolve); }},
        {"resolve Disabled below the driver: off",
         nvidiaD3D12(resolveBelow, GraphicsAPI::Automatic, HardwareResolve::Disabled),
         [](const SetupPlan& p) { EXPECT_FALSE(p.hardwareResolve); }},
        {"resolve Automatic on NVIDIA Vulkan: on",
         [&] {
             SetupPlanInput input = nvidiaD3D12(resolveFrom);
             // On Direct3D 12 this same driver turns Automatic off, so the driver limit must not
             // apply to Vulkan.
             input.chosenAPI = GraphicsAPI::Vulkan;
             return input;
         }(),
         [](const SetupPlan& p) { EXPECT_TRUE(p.hardwareResolve); }},

        // HDR.
        {"colour High: HDR",
         [] {
             SetupPlanInput input = capableDevice();
             input.userConfig.internalColorFormat = ColorFormat::High;
             return input;
         }(),
         [](const SetupPlan& p) { EXPECT_TRUE(p.usesHDR); }},
        {"colour Automatic follows the device",
         [] {
             SetupPlanInput input = capableDevice();
             input.capabilities.preferHDR = true;
             return input;
         }(),
         [](const SetupPlan& p) { EXPECT_TRUE(p.usesHDR); }},
        {"colour Standard: no HDR on a device that prefers it",
         [] {
             SetupPlanInput input = capableDevice();
             input.capabilities.preferHDR = true;
             // The user's explicit choice wins over the device's preference, which alone would
             // turn HDR on.
             input.userConfig.internalColorFormat = ColorFormat::Standard;
             return input;
         }(),
         [](const SetupPlan& p) { EXPECT_FALSE(p.usesHDR); }},

        // Sample counts.
        {"MSAA8X where colour and depth share only 2 and 4: None",
         [] {
             SetupPlanInput input = capableDevice();
             input.userConfig.antialiasing = Antialiasing::MSAA8X;
             input.colorSampleCounts = Vaelo::COUNT_1 | Vaelo::COUNT_2 | Vaelo::COUNT_4 | Vaelo::COUNT_8;
             // Colour still offers 8 samples, but the counts common to both masks are 1, 2 and 4.
             // The plan then drops to None with one sample; it does not step down to 4.
             input.depthSampleCounts = Vaelo::COUNT_1 | Vaelo::COUNT_2 | Vaelo::COUNT_4;
             return input;
         }(),
         [](const SetupPlan& p) {
             EXPECT_EQ(p.antialiasing, Antialiasing::None);
             EXPECT_EQ(p.sampleCount, 1u);
         }},
        {"MSAA4X supported: kept",
         [] {
             SetupPlanInput input = capableDevice();
             input.userConfig.antialiasing = Antialiasing::MSAA4X;
             return input;
         }(),
         [](const SetupPlan& p) {
             EXPECT_EQ(p.antialiasing, Antialiasing::MSAA4X);
             EXPECT_EQ(p.sampleCount, 4u);
         }},
        {"HDR asks the 16-bit format's counts",
         [] {
             SetupPlanInput input = capableDevice();
             input.userConfig.antialiasing = Antialiasing::MSAA4X;
             input.userConfig.internalColorFormat = ColorFormat::High;
             // The ordinary colour mask still includes 4, so None can only result if the HDR mask
             // is the one consulted.
             input.hdrColorSampleCounts = Vaelo::COUNT_1 | Vaelo::COUNT_2;
             return input;
         }(),
         [](const SetupPlan& p) { EXPECT_EQ(p.antialiasing, Antialiasing::None); }},
        {"no sample locations: the count is kept but one sample is used",
         [] {
             SetupPlanInput input = capableDevice();
             input.userConfig.antialiasing = Antialiasing::MSAA2X;
             // The two results part here: antialiasing still reports the user's MSAA2X, while
             // sampleCount is 1.
             input.capabilities.sampleLocations = false;
             return input;
         }(),
         [](const SetupPlan& p) {
             EXPECT_EQ(p.antialiasing, Antialiasing::MSAA2X);
             EXPECT_EQ(p.sampleCount, 1u);
         }},

        // Texture budget: two thirds of the dedicated memory, at least 512 MiB.
        {"300 MiB: 512 MiB budget",
         [] {
             SetupPlanInput input = capableDevice();
             // Two thirds of 300 MiB is 200 MiB, below the floor, so the budget is 512 MiB.
             input.description.dedicatedVideoMemory = 300 * MiB;
             return input;
         }(),
         [](const SetupPlan& p) { EXPECT_EQ(p.textureMemoryBudget, 512 * MiB); }},
        {"3 GiB: 2 GiB budget",
         [] {
             SetupPlanInput input = capableDevice();
             // Two thirds of 3072 MiB is 2048 MiB, above the floor, so the proportional value is
             // used.
             input.description.dedicatedVideoMemory = 3072 * MiB;
             return input;
         }(),
         [](const SetupPlan& p) { EXPECT_EQ(p.textureMemoryBudget, 2048 * MiB); }},

        // Threads.
        {"1 thread: 1, 1, 1",
         [] {
             SetupPlanInput input = capableDevice();
             // The lowest real count: no kind of worker may drop to zero.
             input.hardwareThreads = 1;
             return input;
         }(),
         [](const SetupPlan& p) {
             EXPECT_EQ(p.compileThreads, 1u);
             EXPECT_EQ(p.ubershaderThreads, 1u);
             EXPECT_EQ(p.streamWorkers, 1u);
         }},
        {"unknown thread count counts as 1",
         [] {
             SetupPlanInput input = capableDevice();
             // Zero stands for a count the system could not tell. It must be raised to 1 before
             // worker counts are derived from it.
             input.hardwareThreads = 0;
             return input;
         }(),
         [](const SetupPlan& p) {
             EXPECT_EQ(p.threadsAvailable, 1u);
             EXPECT_EQ(p.streamWorkers, 1u);
         }},
        {"16 threads: 8, 14, 4",
         [] {
             SetupPlanInput input = capableDevice();
             // The three expected counts differ, so mixing up two of them fails here, which the
             // single-thread case cannot detect.
             input.hardwareThreads = 16;
             return input;
         }(),
         [](const SetupPlan& p) {
             EXPECT_EQ(p.compileThreads, 8u);
             EXPECT_EQ(p.ubershaderThreads, 14u);
             EXPECT_EQ(p.streamWorkers, 4u);
         }},

        // Swap chain.
        {"display buffering 0: 2 textures", capableDevice(),
         [](const SetupPlan& p) { EXPECT_EQ(p.swapChainTextureCount, 2u); }},
        {"display buffering 1: 3 textures",
         [] {
             SetupPlanInput input = capableDevice();
             // One step of display buffering adds one texture to the two that the default gives.
             input.userConfig.displayBuffering = 1;
             return input;
         }(),
         [](const SetupPlan& p) { EXPECT_EQ(p.swapChainTextureCount, 3u); }},
    };
    for (const Case& c : cases) {
        // The trace lasts until the end of the iteration, so a failure inside the check's lambda
        // is reported with its case's name. EXPECT failures do not stop the loop, and later cases
        // still run.
        SCOPED_TRACE(c.name);
        c.check(Vaelo::planSetup(c.input));
    }
}

} // namespace
