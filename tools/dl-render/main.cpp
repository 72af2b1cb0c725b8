// dl-render: runs one graphics task from an RDRAM image through the real renderer (the
// display-list interpreter, the State and its full sync, the workload thread and the framebuffer
// renderer) on a headless Vulkan device, and writes the colour image the task drew as a PNG.
//
//   dl-render [--ucode=f3d|f3dex|f3dex2|s2dex|s2dex2] [--rdram-out=FILE] RDRAM_FILE DL_ADDRESS OUT_PNG
//
// The image is the console's RDRAM in its own byte order (big-endian words), placed at address 0
// of a zeroed 8 MiB RDRAM. Test lists come without a microcode image to detect, so `--ucode`
// names the command tables. One line "calls=N width=W height=H" on standard output and status 0
// when the task ran (a display-list error ends the task as the renderer does); a message on
// standard error and status 1 on bad arguments, an unusable RDRAM file or no Vulkan device.

#ifndef _WIN32
#include <link.h>
#endif
#include <stb_image_write.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dynamic_library.h"
#include "vaelo/buffer_uploader.h"
#include "vaelo/gbi.h"
#include "vaelo/interpreter.h"
#include "vaelo/present_queue.h"
#include "vaelo/rdram_range.h"
#include "vaelo/render_device.h"
#include "vaelo/render_target.h"
#include "vaelo/render_worker.h"
#include "vaelo/renderer_parts.h"
#include "vaelo/rsp.h"
#include "vaelo/shader_cache.h"
#include "vaelo/shader_library.h"
#include "vaelo/shared_queue_state.h"
#include "vaelo/state.h"
#include "vaelo/testing/texture_readback.h"
#include "vaelo/texture_cache.h"
#include "vaelo/user_configuration.h"
#include "vaelo/workload_queue.h"

namespace {

using namespace Vaelo;

constexpr char usage[] = "usage: dl-render [--ucode=f3d|f3dex|f3dex2|s2dex|s2dex2] [--rdram-out=FILE] "
                         "RDRAM_FILE DL_ADDRESS OUT_PNG\n";

struct Options {
    GBIUCode ucode = GBIUCode::F3DEX2;
    std::string rdramOut;
    std::string rdramFile;
    std::uint32_t listAddress = 0;
    std::string outPng;
};

int fail(const std::string& message) {
    std::fprintf(stderr, "dl-render: %s\n", message.c_str());
    return 1;
}

std::optional<GBIUCode> parseUCode(std::string_view name) {
    static constexpr std::pair<std::string_view, GBIUCode> names[] = {{"f3d", GBIUCode::F3D},
                                                                      {"f3dex", GBIUCode::F3DEX},
                                                                      {"f3dex2", GBIUCode::F3DEX2},
                                                                      {"s2dex", GBIUCode::S2DEX},
                                                                      {"s2dex2", GBIUCode::S2DEX2}};
    for (const auto& [candidate, ucode] : names) {
        if (candidate == name) {
            return ucode;
        }
    }
    return std::nullopt;
}

// A physical display-list address from decimal or 0x-hex text: KSEG0 and KSEG1 addresses map to
// their physical address; the list must start on a command (8 bytes) inside the 8 MiB.
std::optional<std::uint32_t> parseListAddress(std::string_view text) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > 0xFFFFFFFFu) {
        return std::nullopt;
    }
    std::uint32_t address = static_cast<std::uint32_t>(value);
    if (address >= 0x80000000u && address < 0xC0000000u) {
        address &= 0x1FFFFFFFu;
    }
    if (address >= ConsoleRDRAMSize || address % 8 != 0) {
        return std::nullopt;
    }
    return address;
}

std::optional<Options> parseArguments(int argc, char** argv, std::string& error) {
    Options options;
    std::vector<std::string_view> positional;
    for (int i = 1; i < argc; i++) {
        const std::string_view argument = argv[i];
        if (argument.starts_with("--ucode=")) {
            const std::optional<GBIUCode> ucode = parseUCode(argument.substr(8));
            if (!ucode) {
                error = "unknown microcode '" + std::string(argument.substr(8)) + "'";
                return std::nullopt;
            }
            options.ucode = *ucode;
        } else if (argument.starts_with("--rdram-out=") && argument.size() > 12) {
            options.rdramOut = argument.substr(12);
        } else if (argument.starts_with("--")) {
            error = "unknown option '" + std::string(argument) + "'";
            return std::nullopt;
        } else {
            positional.push_back(argument);
        }
    }
    if (positional.size() != 3) {
        error = "expected RDRAM_FILE DL_ADDRESS OUT_PNG";
        return std::nullopt;
    }
    options.rdramFile = positional[0];
    const std::optional<std::uint32_t> address = parseListAddress(positional[1]);
    if (!address) {
        error = "bad display-list address '" + std::string(positional[1]) +
                "' (a multiple of 8 below 8 MiB, physical or KSEG0/KSEG1)";
        return std::nullopt;
    }
    options.listAddress = *address;
    options.outPng = positional[2];
    return options;
}

// Between the console's byte order (big-endian words) and RDRAM as the renderer holds it (words
// in host order); the same swap goes both ways.
void swapWords(std::vector<std::uint8_t>& bytes) {
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        std::swap(bytes[i], bytes[i + 3]);
        std::swap(bytes[i + 1], bytes[i + 2]);
    }
}

bool loadRDRAM(const std::string& path, std::vector<std::uint8_t>& rdram, std::string& error) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) {
        error = "cannot read RDRAM file '" + path + "'";
        return false;
    }
    const std::streamoff size = file.tellg();
    if (size < 0) {
        error = "cannot read RDRAM file '" + path + "'";
        return false;
    }
    if (static_cast<std::uint64_t>(size) > ConsoleRDRAMSize) {
        error = "RDRAM file '" + path + "' is larger than 8 MiB";
        return false;
    }
    file.seekg(0);
    if (!file.read(reinterpret_cast<char*>(rdram.data()), size)) {
        error = "cannot read RDRAM file '" + path + "'";
        return false;
    }
    swapWords(rdram);
    return true;
}

// Keeps the Vulkan driver and layer libraries loaded until the process ends. The loader unloads
// them with the instance, and what a driver still holds in its globals then looks leaked to the
// sanitizer's leak checker, which no longer sees those globals. The Windows build has no leak
// checker.
void keepVulkanLibrariesLoaded() {
#ifndef _WIN32
    static std::vector<platform::DynamicLibrary>* kept = new std::vector<platform::DynamicLibrary>();
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void*) {
            const std::string_view name = info->dlpi_name != nullptr ? info->dlpi_name : "";
            if (name.find("libvulkan_") != std::string_view::npos || name.find("VkLayer_") != std::string_view::npos) {
                kept->push_back(platform::DynamicLibrary::open(std::string(name)));
            }
            return 0;
        },
        nullptr);
#endif
}

// The renderer as the renderer application builds it, without a window or a present thread:
// the State's neighbours and the workload thread that draws what the full sync hands over.
class HeadlessRenderer : public RendererPartsOwner {
public:
    bool create(std::vector<std::uint8_t>& rdram, bool renderToRDRAM, std::string& error) {
        renderInterface = createVulkanInterface();
        if (renderInterface == nullptr) {
            error = "no Vulkan interface";
            return false;
        }
        device = renderInterface->createDevice();
        if (device == nullptr) {
            error = "no usable Vulkan device";
            return false;
        }
        keepVulkanLibrariesLoaded();

        // The console's own resolution and nothing on top: no multisampling, no interpolation, no
        // HDR, no upscaling.
        userConfig.graphicsAPI = UserConfiguration::GraphicsAPI::Vulkan;
        userConfig.resolution = UserConfiguration::Resolution::Manual;
        userConfig.resolutionMultiplier = 1.0;
        userConfig.downsampleMultiplier = 1;
        userConfig.antialiasing = UserConfiguration::Antialiasing::None;
        userConfig.refreshRate = UserConfiguration::RefreshRate::Original;
        userConfig.upscale2D = UserConfiguration::Upscale2D::Original;
        userConfig.internalColorFormat = UserConfiguration::InternalColorFormat::Standard;
        emulatorConfig.framebufferRenderToRAM = renderToRDRAM;
        RendererPartsPlan plan;
        plan.multisampling = makeRenderMultisampling(1, false);
        buildParts(*renderInterface, *device, plan);
        {
            std::lock_guard lock(sharedQueueState->configurationMutex);
            sharedQueueState->userConfig = userConfig;
            sharedQueueState->enhancementConfig = enhancementConfig;
            sharedQueueState->emulatorConfig = emulatorConfig;
            sharedQueueState->configurationChanged = true;
        }
        RendererParts parts = this->parts(&interpreter, device.get(), UserConfiguration::GraphicsAPI::Vulkan);
        // No present thread: the workload thread draws each workload without waiting for one.
        workloadQueue->setup(parts.workloadQueueSetup());

        state = std::make_unique<State>(rdram.data(), static_cast<std::uint32_t>(rdram.size()), &miInterrupt,
                                        [](State*) {});
        state->setup(parts.stateSetup());
        interpreter.setState(state.get());
        state->rdp->setGBI(interpreter.gbiManager.getRDPGBI());
        return true;
    }

    // One graphics task: the RSP reset, the chosen command tables with their task-start hook,
    // then the list; waits until the workload thread drew what the list's full sync handed over.
    void runTask(GBIUCode ucode, std::uint32_t listAddress) {
        GBI& gbi = interpreter.gbiManager.gbis[static_cast<std::size_t>(ucode)];
        gbi.type = ucode;
        GBI::setupCommonRDP(gbi, true);
        GBIManager::setupFamily(gbi, ucode);
        state->rsp->reset();
        interpreter.currentGBI = &gbi;
        state->rsp->setGBI(gbi);
        if (gbi.taskStartReset != nullptr) {
            gbi.taskStartReset(state.get());
        }
        interpreter.processDisplayLists(listAddress, reinterpret_cast<DisplayList*>(state->rdram + listAddress));
        workloadQueue->waitForWorkloadId(state->workloadId);
    }

    // Draw calls of the workload the last full sync committed (of the open one without a sync).
    std::uint32_t drawCalls() const {
        if (state->workloadId == 0) {
            return state->currentWorkload().drawCallCount;
        }
        return workloadQueue->workloads[workloadQueue->previousIndex()].drawCallCount;
    }

    // The last colour image's target, `width` x `height` pixels in RGBA8 (zero where the target
    // has no pixels), or an error.
    bool readColorImage(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t>& pixels,
                        std::string& error) {
        const RDPColorImage& image = state->rdp->colorImage;
        pixels.assign(std::size_t{width} * height * 4, 0);
        if (pixels.empty()) {
            // No image to fill (the list named no colour image), whatever a draw left behind.
            return true;
        }
        std::lock_guard lock(sharedQueueState->renderTargetMutex);
        RenderTargetKey key;
        key.address = image.address;
        key.width = image.width;
        key.siz = image.siz;
        key.type = RenderTarget::ColorType;
        RenderTarget* target = sharedQueueState->renderTargetManager.get(key);
        if (target->isEmpty()) {
            return true;
        }
        RenderTexture* texture = target->sampledTexture();
        RenderTextureDesc desc;
        desc.width = target->width;
        desc.height = target->height;
        desc.format = target->format;
        if (RenderFormatSize(desc.format) != 4) {
            error = "the colour target is not 8 bits per channel";
            return false;
        }
        const testing::TexturePixels read =
            testing::readTexture(*device, *framebufferGraphicsWorker->commandQueue, *texture, desc);
        if (read.bytes.empty()) {
            error = "cannot read the colour target back";
            return false;
        }
        const std::uint32_t rows = std::min(height, read.height);
        const std::uint32_t columns = std::min(width, read.width);
        for (std::uint32_t y = 0; y < rows; y++) {
            std::memcpy(pixels.data() + std::size_t{y} * width * 4, read.bytes.data() + std::size_t{y} * read.width * 4,
                        std::size_t{columns} * 4);
        }
        return true;
    }

    // The threads stop before the workers and caches they use go.
    ~HeadlessRenderer() {
        workloadQueue.reset();
        state.reset();
        textureCache.reset();
        shaderCache.reset();
        presentQueue.reset();
        sharedQueueState.reset();
        shaderLibrary.reset();
        workloadGraphicsWorker.reset();
        textureCopyWorker.reset();
        textureDirectWorker.reset();
        framebufferGraphicsWorker.reset();
        for (std::unique_ptr<BufferUploader>& uploader : bufferUploaders) {
            uploader.reset();
        }
        device.reset();
        renderInterface.reset();
    }

    std::unique_ptr<RenderInterface> renderInterface;
    std::unique_ptr<RenderDevice> device;
    Interpreter interpreter;
    std::uint32_t miInterrupt = 0;
    std::unique_ptr<State> state;
};

int run(const Options& options) {
    std::vector<std::uint8_t> rdram(ConsoleRDRAMSize, 0);
    std::string error;
    if (!loadRDRAM(options.rdramFile, rdram, error)) {
        return fail(error);
    }

    HeadlessRenderer renderer;
    if (!renderer.create(rdram, !options.rdramOut.empty(), error)) {
        return fail(error);
    }
    renderer.runTask(options.ucode, options.listAddress);

    // The colour image's own width and the height the list drew (the scissor's lower edge).
    const std::uint32_t width = renderer.state->rdp->colorImage.width;
    const std::uint32_t height =
        static_cast<std::uint32_t>(std::clamp(renderer.state->rdp->scissor().bottom(1), 0, 16384));
    std::vector<std::uint8_t> pixels;
    if (!renderer.readColorImage(width, height, pixels, error)) {
        return fail(error);
    }
    if (width == 0 || height == 0) {
        // The task ran; it only left nothing to write.
        std::fprintf(stderr, "dl-render: the list named no colour image to draw into; no PNG written\n");
    } else if (stbi_write_png(options.outPng.c_str(), static_cast<int>(width), static_cast<int>(height), 4,
                              pixels.data(), static_cast<int>(width * 4)) == 0) {
        return fail("cannot write '" + options.outPng + "'");
    }
    if (!options.rdramOut.empty()) {
        std::vector<std::uint8_t> out = rdram;
        swapWords(out);
        std::ofstream file(options.rdramOut, std::ios::binary | std::ios::trunc);
        if (!file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()))) {
            return fail("cannot write '" + options.rdramOut + "'");
        }
    }
    std::printf("calls=%u width=%u height=%u\n", renderer.drawCalls(), width, height);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string error;
    const std::optional<Options> options = parseArguments(argc, argv, error);
    if (!options) {
        std::fprintf(stderr, "dl-render: %s\n%s", error.c_str(), usage);
        return 1;
    }
    return run(*options);
}
