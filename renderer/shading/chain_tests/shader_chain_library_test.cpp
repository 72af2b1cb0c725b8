// The shader chain over the preset-library double that lies beside this program as
// "librashader.so". The library is looked for once per process, so every case that scripts the
// look itself runs in a fresh copy of the program (a gtest child process).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/dynamic_library.h"
#include "platform/paths.h"
#include "preset_library_double.h"
#include "test_support/scoped_environment.h"
#include "vaelo/present_hook.h"
#include "vaelo/present_queue.h"
#include "vaelo/render_device.h"
#include "vaelo/render_target.h"
#include "vaelo/render_worker.h"
#include "vaelo/shader_chain.h"
#include "vaelo/shader_library.h"
#include "vaelo/shared_queue_state.h"
#include "vaelo/testing/mock_render_device.h"
#include "vaelo/testing/texture_readback.h"
#include "vaelo/testing/vulkan_validation.h"
#include "vaelo/vulkan_command_list.h"
#include "vaelo/vulkan_interface.h"
#include "vaelo/vulkan_resources.h"

namespace Vaelo {
namespace {

const std::string LibraryName = std::string("librashader") + platform::kDynamicLibraryExtension;
const std::string NotFoundLine = "[qx] " + LibraryName + " not found or incompatible; shaders are unavailable.\n";

PresetLibraryDoubleState& doubleState() {
    static platform::DynamicLibrary library =
        platform::DynamicLibrary::open(platform::executable_path().parent_path() / LibraryName);
    static auto* state = [] {
        const auto stateOf = reinterpret_cast<PresetLibraryDoubleStateFn>(library.symbol("libra_double_state"));
        return stateOf != nullptr ? stateOf() : nullptr;
    }();
    if (state == nullptr) {
        ADD_FAILURE() << "the preset-library double is not beside the test program";
        static PresetLibraryDoubleState none = {};
        return none;
    }
    return *state;
}

// Every handle the double gave out came back once.
void expectAllFreed(const PresetLibraryDoubleState& state) {
    EXPECT_EQ(state.presetsCreated, state.presetsFreed);
    EXPECT_EQ(state.chainsCreated, state.chainsFreed);
    EXPECT_EQ(state.errorsCreated, state.errorsFreed);
    EXPECT_EQ(state.stringsCreated, state.stringsFreed);
    EXPECT_EQ(state.badFrees, 0);
}

// In a child process: runs `scenario` with the error stream captured, and exits with 0 when
// what it wrote is `expected` and `check` found nothing wrong; otherwise says what differed.
template <typename Scenario, typename Check>
void runInChild(const std::string& expected, Scenario scenario, Check check) {
    // Mapped before the chain looks, so that what the double counts outlives a library the
    // chain refuses and closes.
    doubleState();
    ::testing::internal::CaptureStderr();
    scenario();
    const std::string written = ::testing::internal::GetCapturedStderr();
    std::string problem = check(doubleState());
    if (written != expected) {
        problem += "error stream was \"" + written + "\", expected \"" + expected + "\"";
    }
    if (!problem.empty()) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        std::fflush(stderr);
        std::_Exit(1);
    }
    std::_Exit(0);
}

std::string countsOf(const PresetLibraryDoubleState& state) {
    return "abi " + std::to_string(state.abiVersionCalls) + ", presets " + std::to_string(state.presetsCreated) + "/" +
           std::to_string(state.presetsFreed) + ", calls: " + state.calls + "; ";
}

TEST(ShaderChainLoading, EachScriptedLibraryIsLookedForOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        // Environment of the child: name=value pairs.
        std::vector<std::pair<const char*, const char*>> environment;
        // What update answers at each of three frames.
        const char* updates;
        std::string expected;
        int abiCalls;
        int presetsCreated;
    };
    const std::string unsupported = "[qx] shader: unsupported graphics API.\n";
    const Case cases[] = {
        {"ABI version 1", {{"LIBRA_DOUBLE_ABI", "1"}}, "FFF", NotFoundLine, 1, 0},
        // Without it the version reads 0: the only entry point whose absence refuses the library.
        {"no version entry point", {{"LIBRA_DOUBLE_MISSING", "libra_instance_abi_version"}}, "FFF", NotFoundLine, 0, 0},
        // Loaded, but told never to load a preset: not a word.
        {"QX_SHADER_TEST=2", {{"QX_SHADER_TEST", "2"}}, "TTT", "", 1, 0},
        // A device of neither graphics API: one line, and the preset is not tried again.
        {"unknown device", {}, "TFF", unsupported, 1, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                for (const auto& [name, value] : c.environment) {
                    test_support::set_environment(name, value);
                }
                testing::MockRenderDevice device;
                runInChild(
                    c.expected,
                    [&] {
                        ShaderChain::setPresetPath("crt.slangp");
                        std::unique_ptr<ShaderChain> chain = ShaderChain::create();
                        for (int frame = 0; frame < 3; frame++) {
                            if (chain->update() != (c.updates[frame] == 'T')) {
                                std::fprintf(stdout, "update differs at frame %d\n", frame);
                                std::_Exit(2);
                            }
                            if (chain->render(&device, nullptr, nullptr, 320, 240, nullptr, 640, 480)) {
                                std::_Exit(3);
                            }
                        }
                    },
                    [&](const PresetLibraryDoubleState& state) {
                        const bool matches = state.abiVersionCalls == c.abiCalls &&
                                             state.presetsCreated == c.presetsCreated &&
                                             state.presetsFreed == c.presetsCreated && state.chainsCreated == 0;
                        return matches ? std::string() : countsOf(state);
                    });
            },
            ::testing::ExitedWithCode(0), "")
            << c.name;
    }
}

// Threads that all make the first call at once: one look, and one loaded library for all. In a
// fresh copy of the program, where no earlier case has loaded the library already.
TEST(ShaderChainLoading, ConcurrentFirstOperationsLoadTheLibraryOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::vector<char> usable(8, 0);
            runInChild(
                "",
                [&] {
                    ShaderChain::setPresetPath("crt.slangp");
                    std::vector<std::thread> threads;
                    for (std::size_t i = 0; i < usable.size(); i++) {
                        threads.emplace_back([&usable, i] { usable[i] = ShaderChain::create()->update() ? 1 : 0; });
                    }
                    for (std::thread& thread : threads) {
                        thread.join();
                    }
                    ShaderChain::setPresetPath("");
                },
                [&](const PresetLibraryDoubleState& state) {
                    const bool allUsable = usable == std::vector<char>(8, 1);
                    return state.abiVersionCalls == 1 && allUsable
                               ? std::string()
                               : countsOf(state) + (allUsable ? "" : "not every thread's chain was usable; ");
                });
        },
        ::testing::ExitedWithCode(0), "");
}

// The present thread on the recording device, on which the chain cannot draw, showing a
// 320 x 240 picture the renderer drew.
class PresentOnMockDevice {
public:
    static constexpr std::uint32_t address = 0x100000;

    PresentOnMockDevice() {
        library.setupCommonShaders(&renderInterface, device.get());
        Framebuffer& framebuffer = shared->framebufferManager.updateFramebuffer(address, 2, 320, 240);
        framebuffer.contentType = Framebuffer::ColorContent;
        shared->presentableFramebuffers = {address};
        shared->renderTargetManager.get({address, 320, 2, RenderTarget::ColorType}, true)
            ->resize(worker.get(), 320, 240);
        vi.status = 0x2;
        vi.width = 320;
        vi.origin = address + 640;
        vi.hStart = (108u << 16) | 748u;
        vi.vStart = (37u << 16) | 511u;
        vi.xScaleRegister = 0x200;
        vi.yScaleRegister = 0x400;
    }
    ~PresentOnMockDevice() { stop(); }

    void start() {
        presentQueue = std::make_unique<PresentQueue>();
        PresentQueueSetup setup;
        setup.device = device.get();
        setup.swapChain = swapChain.get();
        setup.presentWorker = worker.get();
        setup.sharedState = shared.get();
        setup.shaderLibrary = &library;
        setup.graphicsAPI = 1;
        presentQueue->setup(setup);
    }
    // Request `id` shows the picture; returns once the thread let go of it.
    void show(std::uint64_t id) {
        PresentRequest& request = presentQueue->requests[presentQueue->writeCursor];
        request.vi = vi;
        request.presentId = id;
        ASSERT_TRUE(presentQueue->advanceWriteCursor());
        presentQueue->waitForPresentId(id);
        presentQueue->syncWithThread();
    }
    // Joins the thread; the log is complete afterwards.
    void stop() { presentQueue.reset(); }
    testing::CallLog& log() { return static_cast<testing::MockRenderDevice&>(*device).log(); }
    std::size_t presents() {
        return static_cast<std::size_t>(std::count_if(log().calls.begin(), log().calls.end(), [](const std::string& c) {
            return c.find("swapChain#1 present") != std::string::npos;
        }));
    }

    testing::MockRenderInterface renderInterface;
    std::unique_ptr<RenderDevice> device = renderInterface.createDevice();
    ShaderLibrary library{false, false};
    std::unique_ptr<RenderCommandQueue> queue = device->createCommandQueue(RenderCommandListType::DIRECT);
    std::unique_ptr<RenderSwapChain> swapChain = queue->createSwapChain(nullptr, 3, RenderFormat::B8G8R8A8_UNORM);
    std::unique_ptr<RenderWorker> worker =
        std::make_unique<RenderWorker>(device.get(), "Present Graphics", RenderCommandListType::DIRECT);
    std::unique_ptr<SharedQueueState> shared = std::make_unique<SharedQueueState>(0x800000);
    VI vi;
    std::unique_ptr<PresentQueue> presentQueue;
};

// The present thread with a preset chosen on a device the chain cannot draw on: the first frame
// goes through the 240-line target to the chain and, since render fails, is then drawn straight
// into the swap chain; later frames skip the chain.
TEST(ShaderChainPresent, FallsBackToTheDirectBlitWhenRenderFails) {
    PresentOnMockDevice present;
    ShaderChain::setPresetPath("crt.slangp");
    auto& log = present.log();
    log.calls.clear();
    ::testing::internal::CaptureStderr();
    present.start();
    for (std::uint64_t id = 1; id <= 2; id++) {
        present.show(id);
    }
    present.stop();
    ShaderChain::setPresetPath("");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[qx] shader: unsupported graphics API.\n");
    // The calls of each recording of the present's list, and the viewports of its draws.
    std::vector<std::vector<std::string>> frames;
    for (const std::string& call : log.calls) {
        if (call == "list#1 begin") {
            frames.emplace_back();
        } else if (!frames.empty()) {
            frames.back().push_back(call);
        }
    }
    ASSERT_GE(frames.size(), 2u);
    auto callsWith = [](const std::vector<std::string>& calls, const std::string& text) {
        std::vector<std::string> found;
        for (const std::string& call : calls) {
            if (call.find(text) != std::string::npos) {
                found.push_back(call);
            }
        }
        return found;
    };
    // The chain's input, at the swap chain's aspect, then the swap chain itself.
    EXPECT_EQ(
        callsWith(frames[0], "setViewports"),
        (std::vector<std::string>{"list#1 setViewports (0,0 320x240 0-1)", "list#1 setViewports (0,0 640x480 0-1)"}));
    EXPECT_EQ(callsWith(frames[0], "createTexture 2D 320x240x1 mips=1 samples=1 format=B8G8R8A8_UNORM").size(), 1u);
    EXPECT_EQ(callsWith(frames[1], "setViewports"), std::vector<std::string>{"list#1 setViewports (0,0 640x480 0-1)"});
    EXPECT_EQ(present.presents(), 2u);
    EXPECT_TRUE(present.renderInterface.breaches().empty());
}

// The present thread keeps the picture on screen while nothing is to be drawn over it anew (the
// change hook says so), unless a preset draws it: a preset may change it every frame, and once
// the preset is gone or has failed, what it drew is still on screen.
TEST(ShaderChainPresent, APictureDrawnThroughAPresetIsNeverKept) {
    setPresentChangeHook([] { return false; });
    struct Restore {
        ~Restore() {
            setPresentChangeHook(nullptr);
            ShaderChain::setPresetPath("");
        }
    } restore;
    PresentOnMockDevice present;
    ::testing::internal::CaptureStderr();
    present.start();
    struct Step {
        const char* what;
        const char* preset;
        std::size_t presents;
    };
    const Step steps[] = {
        {"the first picture", "", 1},
        {"the same picture", "", 0},
        {"a preset chosen", "crt.slangp", 1},
        {"the frame after one drawn while the preset was in use", "crt.slangp", 1},
        {"the preset failed on this device: it draws nothing", "crt.slangp", 0},
        {"another preset", "scanlines.slangp", 1},
        {"no preset", "", 1},
        {"the picture at rest again", "", 0},
    };
    std::uint64_t id = 0;
    std::size_t presents = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ShaderChain::setPresetPath(step.preset);
        present.show(++id);
        EXPECT_EQ(present.presents() - presents, step.presents);
        presents = present.presents();
    }
    present.stop();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[qx] shader: unsupported graphics API.\n[qx] shader: unsupported graphics API.\n");
    EXPECT_TRUE(present.renderInterface.breaches().empty());
}

class ShaderChainOnVulkan : public testing::VulkanTest {};

// QX_SHADER_TEST=1: the preset is loaded once for the device, and every frame is left to the
// present.
TEST_F(ShaderChainOnVulkan, TestModeOneLoadsThePresetButNeverDraws) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            test_support::set_environment("QX_SHADER_TEST", "1");
            testing::VulkanTestDevice test;
            std::unique_ptr<RenderCommandQueue> queue = test.device->createCommandQueue(RenderCommandListType::DIRECT);
            runInChild(
                "[qx] shader: loaded crt.slangp\n",
                [&] {
                    ShaderChain::setPresetPath("crt.slangp");
                    std::unique_ptr<ShaderChain> chain = ShaderChain::create();
                    for (int frame = 0; frame < 3; frame++) {
                        bool drawn = true;
                        testing::executeAndWait(*test.device, *queue, [&](RenderCommandList& list) {
                            drawn = chain->update() &&
                                    chain->render(test.device.get(), &list, nullptr, 320, 240, nullptr, 640, 480);
                        });
                        if (drawn) {
                            std::_Exit(2);
                        }
                    }
                },
                [](const PresetLibraryDoubleState& state) {
                    const std::string messages = testing::VulkanValidation::get().takeMessages();
                    const bool matches = state.presetsCreated == 1 && state.chainsCreated == 1 && state.frames == 0;
                    return (matches ? std::string() : countsOf(state)) + messages;
                });
        },
        ::testing::ExitedWithCode(0), "");
}

// A library that lacks some entry points is still used: each missing one is stood in for alone.
TEST_F(ShaderChainOnVulkan, EachMissingEntryPointFallsBackOnItsOwn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        const char* missing;
        // A scripted failure, or null.
        const char* fail;
        std::string expected;
        // What render answers at each of three frames.
        const char* drawn;
        int frames;
        int chainsFreed;
        int errorsFreed;
    };
    const std::string loaded = "[qx] shader: loaded crt.slangp\n";
    const Case cases[] = {
        // The other API's entry points are never needed here.
        {"no Direct3D 12 entry points",
         "libra_d3d12_filter_chain_create_deferred,libra_d3d12_filter_chain_frame,libra_d3d12_filter_chain_free",
         nullptr, loaded, "TTT", 3, 1, 0},
        // Its stand-in would report frames that were never drawn: the present draws each itself.
        {"no frame entry point", "libra_vk_filter_chain_frame", nullptr, loaded, "FFF", 0, 1, 0},
        // The chain cannot be given back, and drawing goes on.
        {"no chain free", "libra_vk_filter_chain_free", nullptr, loaded, "TTT", 3, 0, 0},
        // The failure is still reported once, without the library's text.
        {"no error entry points", "libra_error_write,libra_error_free_string,libra_error_free",
         "libra_preset_create:no such file", "[qx] shader: loading preset failed: (unknown error)\n", "FFF", 0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                test_support::set_environment("LIBRA_DOUBLE_MISSING", c.missing);
                if (c.fail != nullptr) {
                    test_support::set_environment("LIBRA_DOUBLE_FAIL", c.fail);
                }
                testing::VulkanTestDevice test;
                std::unique_ptr<RenderCommandQueue> queue =
                    test.device->createCommandQueue(RenderCommandListType::DIRECT);
                RenderTextureDesc desc;
                desc.dimension = RenderTextureDimension::TEXTURE_2D;
                desc.width = 64;
                desc.height = 48;
                desc.depth = 1;
                desc.mipLevels = 1;
                desc.format = RenderFormat::R8G8B8A8_UNORM;
                desc.flags = RenderTextureFlag::RENDER_TARGET;
                std::unique_ptr<RenderTexture> input = test.device->createTexture(desc);
                std::unique_ptr<RenderTexture> output = test.device->createTexture(desc);
                runInChild(
                    c.expected,
                    [&] {
                        ShaderChain::setPresetPath("crt.slangp");
                        std::unique_ptr<ShaderChain> chain = ShaderChain::create();
                        for (int frame = 0; frame < 3; frame++) {
                            bool drawn = false;
                            testing::executeAndWait(*test.device, *queue, [&](RenderCommandList& list) {
                                const RenderTextureBarrier barriers[] = {
                                    {input.get(), RenderTextureLayout::SHADER_READ},
                                    {output.get(), RenderTextureLayout::COLOR_WRITE}};
                                list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, barriers, 2);
                                chain->update();
                                drawn =
                                    chain->render(test.device.get(), &list, input.get(), 64, 48, output.get(), 64, 48);
                            });
                            if (drawn != (c.drawn[frame] == 'T')) {
                                std::fprintf(stderr, "render differs at frame %d\n", frame);
                                std::_Exit(2);
                            }
                        }
                        chain.reset();
                    },
                    [&](const PresetLibraryDoubleState& state) {
                        const std::string messages = testing::VulkanValidation::get().takeMessages();
                        const bool matches = state.frames == c.frames && state.chainsFreed == c.chainsFreed &&
                                             state.errorsFreed == c.errorsFreed && state.badFrees == 0;
                        return (matches ? std::string() : countsOf(state)) + messages;
                    });
            },
            ::testing::ExitedWithCode(0), "")
            << c.name;
    }
}

// The frame the double draws, read back, and every failure path on one device.
TEST_F(ShaderChainOnVulkan, DrawsThroughTheLibraryAndReportsEachFailureOnce) {
    testing::VulkanTestDevice test;
    ASSERT_TRUE(test);
    VulkanDevice& device = *test.device;
    std::unique_ptr<RenderCommandQueue> queue = device.createCommandQueue(RenderCommandListType::DIRECT);
    PresetLibraryDoubleState& state = doubleState();
    state = {};

    // A 320 x 240 picture with a different colour in every texel, as the present's
    // intermediate target holds it (B8G8R8A8).
    constexpr std::uint32_t inputWidth = 320;
    constexpr std::uint32_t inputHeight = 240;
    constexpr std::uint32_t outputWidth = 640;
    constexpr std::uint32_t outputHeight = 480;
    auto textureDesc = [](std::uint32_t width, std::uint32_t height, RenderFormat format) {
        RenderTextureDesc desc;
        desc.dimension = RenderTextureDimension::TEXTURE_2D;
        desc.width = width;
        desc.height = height;
        desc.depth = 1;
        desc.mipLevels = 1;
        desc.format = format;
        desc.flags = RenderTextureFlag::RENDER_TARGET;
        return desc;
    };
    const RenderTextureDesc inputDesc = textureDesc(inputWidth, inputHeight, RenderFormat::B8G8R8A8_UNORM);
    const RenderTextureDesc outputDesc = textureDesc(outputWidth, outputHeight, RenderFormat::R8G8B8A8_UNORM);
    std::unique_ptr<RenderTexture> input = device.createTexture(inputDesc);
    std::unique_ptr<RenderTexture> output = device.createTexture(outputDesc);
    const RenderTexture* attachments[] = {output.get()};
    std::unique_ptr<RenderFramebuffer> framebuffer = device.createFramebuffer({attachments, 1, nullptr, false});
    std::vector<std::uint32_t> texels(inputWidth * inputHeight);
    for (std::uint32_t y = 0; y < inputHeight; y++) {
        for (std::uint32_t x = 0; x < inputWidth; x++) {
            // B, G, R, A in memory.
            texels[y * inputWidth + x] = 0xFF000000u | (x & 0xFF) | (y << 8) | ((x >> 8) << 16) | ((x * 7 + y) << 20);
        }
    }
    std::unique_ptr<RenderBuffer> upload =
        device.createBuffer({texels.size() * 4, RenderHeapType::UPLOAD, RenderBufferFlag::NONE, false});
    std::memcpy(upload->map(), texels.data(), texels.size() * 4);
    upload->unmap();
    testing::executeAndWait(device, *queue, [&](RenderCommandList& list) {
        const RenderTextureBarrier copy = {input.get(), RenderTextureLayout::COPY_DEST};
        list.barriers(RenderBarrierStage::COPY, nullptr, 0, &copy, 1);
        list.copyTextureRegion(RenderTextureCopyLocation::Subresource(input.get()),
                               RenderTextureCopyLocation::PlacedFootprint(upload.get(), RenderFormat::B8G8R8A8_UNORM,
                                                                          inputWidth, inputHeight, 1, inputWidth),
                               0, 0, 0, nullptr);
    });

    std::unique_ptr<ShaderChain> chain = ShaderChain::create();
    // One frame as the present records it: the output's pass is open when the chain is called,
    // and the list draws into the output again afterwards (a green corner).
    auto present = [&](bool expectedDrawn, const std::string& expectedLines) {
        ::testing::internal::CaptureStderr();
        bool drawn = false;
        testing::executeAndWait(device, *queue, [&](RenderCommandList& list) {
            const RenderTextureBarrier barriers[] = {{input.get(), RenderTextureLayout::SHADER_READ},
                                                     {output.get(), RenderTextureLayout::COLOR_WRITE}};
            list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, barriers, 2);
            list.setFramebuffer(framebuffer.get());
            list.clearColor(0, {0.0f, 0.0f, 0.0f, 1.0f});
            drawn = chain->render(&device, &list, input.get(), inputWidth, inputHeight, output.get(), outputWidth,
                                  outputHeight);
            // After the library recorded its frame, the list holds no pass or framebuffer of ours.
            const auto& vulkanList = static_cast<const VulkanCommandList&>(list);
            if (drawn) {
                EXPECT_EQ(vulkanList.activeRenderPass, VK_NULL_HANDLE);
                EXPECT_EQ(vulkanList.targetFramebuffer, nullptr);
            }
            list.setFramebuffer(framebuffer.get());
            const RenderRect corner = {0, 0, 4, 4};
            list.clearColor(0, {0.0f, 1.0f, 0.0f, 1.0f}, &corner, 1);
        });
        EXPECT_EQ(drawn, expectedDrawn);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), expectedLines);
    };

    // Drawn: the output is the input scaled to the viewport, nearest texel.
    ShaderChain::setPresetPath("crt.slangp");
    ASSERT_TRUE(chain->update());
    present(true, "[qx] shader: loaded crt.slangp\n");
    const testing::TexturePixels pixels = testing::readTexture(device, *queue, *output, outputDesc);
    ASSERT_EQ(pixels.bytes.size(), std::size_t{outputWidth} * outputHeight * 4);
    std::size_t mismatches = 0;
    for (std::uint32_t y = 0; y < outputHeight; y++) {
        for (std::uint32_t x = 0; x < outputWidth; x++) {
            std::uint32_t expected = 0xFF00FF00u;
            if (x >= 4 || y >= 4) {
                const std::uint32_t bgra =
                    texels[(y * inputHeight / outputHeight) * inputWidth + x * inputWidth / outputWidth];
                // R8G8B8A8 reads as 0xAABBGGRR.
                expected = (bgra & 0xFF00FF00u) | ((bgra >> 16) & 0xFF) | ((bgra & 0xFF) << 16);
            }
            mismatches += pixels.word(x, y) != expected;
        }
    }
    EXPECT_EQ(mismatches, 0u);

    // The records the library received, byte for byte.
    const auto* vulkanOutput = static_cast<const VulkanTexture*>(output.get());
    const auto* vulkanInput = static_cast<const VulkanTexture*>(input.get());
    const std::uint64_t options[2] = {5, 3};
    EXPECT_EQ(std::memcmp(state.options, options, 16), 0);
    const std::uint64_t objects[5] = {reinterpret_cast<std::uint64_t>(device.physicalDevice),
                                      reinterpret_cast<std::uint64_t>(device.renderInterface->instance),
                                      reinterpret_cast<std::uint64_t>(device.device), 0,
                                      reinterpret_cast<std::uint64_t>(vkGetInstanceProcAddr)};
    EXPECT_EQ(std::memcmp(state.deviceObjects, objects, 40), 0);
    // 24 bytes, of which the last 4 pad the record to the image handle's alignment.
    auto imageRecord = [](const VulkanTexture* texture, std::uint32_t width, std::uint32_t height) {
        std::uint8_t record[20] = {};
        const std::uint64_t image = reinterpret_cast<std::uint64_t>(texture->image);
        const std::uint32_t words[3] = {static_cast<std::uint32_t>(texture->imageFormat), width, height};
        std::memcpy(record, &image, 8);
        std::memcpy(record + 8, words, 12);
        return std::vector<std::uint8_t>(record, record + 20);
    };
    EXPECT_EQ(std::vector<std::uint8_t>(state.inputImage, state.inputImage + 20),
              imageRecord(vulkanInput, inputWidth, inputHeight));
    EXPECT_EQ(std::vector<std::uint8_t>(state.outputImage, state.outputImage + 20),
              imageRecord(vulkanOutput, outputWidth, outputHeight));
    const std::uint32_t viewport[4] = {0, 0, outputWidth, outputHeight};
    EXPECT_EQ(std::memcmp(state.viewport, viewport, 16), 0);
    EXPECT_EQ(vulkanInput->imageFormat, VK_FORMAT_B8G8R8A8_UNORM);
    EXPECT_EQ(state.lastFrameCount, 0u);

    // The next frame counts on; another preset replaces the chain and counts from 0 again.
    present(true, "");
    EXPECT_EQ(state.lastFrameCount, 1u);
    ShaderChain::setPresetPath("scanlines.slangp");
    ASSERT_TRUE(chain->update());
    present(true, "[qx] shader: loaded scanlines.slangp\n");
    EXPECT_EQ(state.chainsFreed, 1);
    EXPECT_EQ(state.lastFrameCount, 0u);
    EXPECT_STREQ(state.lastPresetPath, "scanlines.slangp");

    struct Failure {
        const char* preset;
        const char* script;
        std::string line;
        // Whether the failed preset's chain stays until the preset changes.
        bool chainKept;
    };
    const Failure failures[] = {
        {"broken.slangp", "libra_preset_create:no such file", "[qx] shader: loading preset failed: no such file\n",
         false},
        {"silent.slangp", "libra_preset_create", "[qx] shader: loading preset failed: (unknown error)\n", false},
        {"huge.slangp", "libra_vk_filter_chain_create_deferred:out of memory",
         "[qx] shader: creating the filter chain failed: out of memory\n", false},
        {"lost.slangp", "libra_vk_filter_chain_frame:device lost", "[qx] shader: drawing a frame failed: device lost\n",
         true},
    };
    for (const Failure& failure : failures) {
        SCOPED_TRACE(failure.preset);
        test_support::set_environment("LIBRA_DOUBLE_FAIL", failure.script);
        ShaderChain::setPresetPath(failure.preset);
        ASSERT_TRUE(chain->update());
        const std::string lines =
            (failure.chainKept ? "[qx] shader: loaded " + std::string(failure.preset) + "\n" : "") + failure.line;
        present(false, lines);
        // Reported once: the preset is not tried again while the setting stays.
        EXPECT_FALSE(chain->update());
        present(false, "");
        EXPECT_EQ(chain->vulkanChain != nullptr, failure.chainKept);
        // Switching it off frees the chain and forgets the failure; on again, it is tried once.
        ShaderChain::setPresetPath("");
        EXPECT_FALSE(chain->update());
        EXPECT_EQ(chain->vulkanChain, nullptr);
        ShaderChain::setPresetPath(failure.preset);
        EXPECT_TRUE(chain->update());
        present(false, lines);
        test_support::set_environment("LIBRA_DOUBLE_FAIL", nullptr);
    }
    ShaderChain::setPresetPath("crt.slangp");
    EXPECT_TRUE(chain->update());
    present(true, "[qx] shader: loaded crt.slangp\n");
    chain.reset();
    ShaderChain::setPresetPath("");
    expectAllFreed(state);
}

} // namespace
} // namespace Vaelo
