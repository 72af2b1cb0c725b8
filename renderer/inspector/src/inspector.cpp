#include "vaelo/inspector.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include <imgui.h>

#include "im3d.h"
#include "implot.h"
#include "inspector_platform.h"
#include "inspector_renderer.h"
#include "vaelo/inspector_factory.h"
#include "vaelo/inspector_layout.h"
#include "vaelo/vulkan_swap_chain.h"

namespace Vaelo {

namespace {

// ImGui's ini file name points into this string, so it outlives every Inspector.
std::string iniPathStorage;

// Debian's ImGui is not built with the thread sanitizer, which therefore cannot see two threads
// in ImGui at once. Our callers keep every ImGui call under the present queue's inspector mutex;
// debug builds check where our code enters ImGui that no other thread is inside.
#ifndef NDEBUG
class ImGuiEntryCheck {
public:
    static void enter(const char* where) {
        const std::thread::id self = std::this_thread::get_id();
        std::thread::id expected;
        if (!owner.compare_exchange_strong(expected, self) && expected != self) {
            std::fprintf(stderr, "Inspector::%s entered ImGui while another thread is inside it\n", where);
            std::abort();
        }
        ++depth;
    }
    static void leave() {
        if (--depth == 0) {
            owner.store(std::thread::id());
        }
    }

private:
    static inline std::atomic<std::thread::id> owner;
    // Touched only by the owning thread.
    static inline int depth = 0;
};
#else
class ImGuiEntryCheck {
public:
    static void enter(const char*) {}
    static void leave() {}
};
#endif

class ImGuiScope {
public:
    explicit ImGuiScope(const char* where) { ImGuiEntryCheck::enter(where); }
    ~ImGuiScope() { ImGuiEntryCheck::leave(); }
    ImGuiScope(const ImGuiScope&) = delete;
    ImGuiScope& operator=(const ImGuiScope&) = delete;
};

// The colour format of the images the overlay is drawn into: the swap chain's.
RenderFormat targetFormat(const RenderSwapChain* swapChain) {
    if (const auto* vulkan = dynamic_cast<const VulkanSwapChain*>(swapChain)) {
        return vulkan->format;
    }
    return RenderFormat::B8G8R8A8_UNORM;
}

} // namespace

Inspector::Inspector(RenderDevice* device_, RenderSwapChain* swapChain_, std::uint32_t graphicsAPI_,
                     SDL_Window* sdlWindow_)
    : device(device_), swapChain(swapChain_), graphicsAPI(graphicsAPI_), sdlWindow(sdlWindow_) {
    ImGuiScope scope("Inspector");
    ImGui::CreateContext();
    ImPlot::CreateContext();
    ImGui::StyleColorsDark(&ImGui::GetStyle());
    ImGuiIO& io = ImGui::GetIO();
    platform = std::make_unique<InspectorPlatform>(io, sdlWindow);
    if (device != nullptr && (graphicsAPI == kDirect3D12 || graphicsAPI == kVulkan)) {
        descriptorSet = device->createDescriptorSet(InspectorRenderer::textureSetDesc());
        const RenderShaderFormat format = graphicsAPI == kVulkan ? RenderShaderFormat::SPIRV : RenderShaderFormat::DXIL;
        renderer = std::make_unique<InspectorRenderer>(*device, format, *descriptorSet);
        io.BackendRendererName = "vaelo_rhi";
        io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
        io.Fonts->SetTexID(descriptorSet.get());
    }
}

Inspector::~Inspector() {
    ImGuiScope scope("~Inspector");
    renderer.reset();
    platform.reset();
    ImPlot::DestroyContext();
    ImGui::DestroyContext();
    descriptorSet.reset();
}

void Inspector::setIniPath(const std::filesystem::path& path) {
    ImGuiScope scope("setIniPath");
    const std::optional<std::string> layout = readInspectorLayout(path);
    if (!layout) {
        ImGui::GetIO().IniFilename = nullptr;
        return;
    }
    // ImGui's loader trusts what it reads. Left to itself it would open the file at the first
    // frame and read whatever lies there by then (a FIFO holds it for ever); it takes the checked
    // text now instead, and only writes the file.
    ImGui::LoadIniSettingsFromMemory(layout->c_str(), layout->size());
    const std::u8string utf8 = path.u8string();
    iniPathStorage.assign(utf8.begin(), utf8.end());
    ImGui::GetIO().IniFilename = iniPathStorage.c_str();
}

void Inspector::newFrame() {
    frameMutex.lock();
    ImGuiEntryCheck::enter("newFrame");
    ImGuiIO& io = ImGui::GetIO();
    platform->beginFrame(io);
#ifdef _WIN32
    // A window SDL does not have is as large as its swap chain.
    if (sdlWindow == nullptr && swapChain != nullptr) {
        io.DisplaySize = ImVec2(static_cast<float>(swapChain->getWidth()), static_cast<float>(swapChain->getHeight()));
    }
#endif
    // The atlas is built on the CPU here, whatever back end draws it: ImGui needs its fonts to
    // start a frame.
    if (!io.Fonts->IsBuilt()) {
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    }
    ImGui::NewFrame();
    platform->endNewFrame(io);
    Im3d::NewFrame();
}

void Inspector::endFrame() {
    ImGui::Render();
    Im3d::EndFrame();
    ImGuiEntryCheck::leave();
    frameMutex.unlock();
}

void Inspector::draw(RenderCommandList* commandList) {
    std::lock_guard lock(frameMutex);
    if (renderer == nullptr || commandList == nullptr) {
        return;
    }
    ImGuiScope scope("draw");
    const ImDrawData* data = ImGui::GetDrawData();
    if (data == nullptr) {
        return;
    }
    renderer->render(*data, *commandList, targetFormat(swapChain));
}

#ifdef _WIN32
bool Inspector::processWindowMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    // With an SDL window its events carry the input.
    if (sdlWindow != nullptr) {
        return false;
    }
    ImGuiScope scope("processWindowMessage");
    platform->processWindowMessage(ImGui::GetIO(), message, wParam, lParam);
    // The window goes on to see every message: the inspector only reads them.
    return false;
}
#else
bool Inspector::processWindowMessage(std::uint32_t, std::uintptr_t, std::intptr_t) {
    return false;
}
#endif

bool Inspector::processSDLEvent(const SDL_Event* event) {
    if (event == nullptr) {
        return false;
    }
    ImGuiScope scope("processSDLEvent");
    ImGuiIO& io = ImGui::GetIO();
    if (!platform->processEvent(io, *event)) {
        return false;
    }
    switch (event->type) {
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL:
        return io.WantCaptureMouse;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        return io.WantCaptureKeyboard;
    default:
        return false;
    }
}

std::unique_ptr<Inspector> createInspector(const InspectorCreateInfo& createInfo) {
    auto inspector = std::make_unique<Inspector>(createInfo.device, createInfo.swapChain,
                                                 static_cast<std::uint32_t>(createInfo.graphicsAPI), createInfo.window);
    if (!createInfo.layoutPath.empty()) {
        inspector->setIniPath(createInfo.layoutPath);
    }
    return inspector;
}

void installInspectorFactory() {
    setInspectorFactory(createInspector);
}

} // namespace Vaelo
