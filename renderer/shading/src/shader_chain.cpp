#include "vaelo/shader_chain.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "platform/dynamic_library.h"
#include "platform/paths.h"
#include "shader_chain_library.h"

namespace Vaelo {
namespace {

// The present thread reads the preset while the Gfx Thread may change it.
struct PresetPath {
    // Guards path, which is copied out under the lock and never handed out by reference.
    std::mutex mutex;
    std::string path;
    bool fixedByEnvironment = false;

    PresetPath() {
        if (const char* fixed = std::getenv("QX_SHADER")) {
            path = fixed;
            fixedByEnvironment = true;
        }
    }
};

PresetPath& presetPath() {
    // Built on the first call, which is when the environment is read; the language makes
    // concurrent first calls wait for that.
    static PresetPath preset;
    return preset;
}

std::string libraryFileName() {
    return std::string("librashader") + platform::kDynamicLibraryExtension;
}

struct LibraryState {
    std::once_flag loadOnce;
    bool loaded = false;
    // Exchanged atomically, so one thread alone writes the message even when several find the
    // library missing together.
    std::atomic<bool> notFoundWritten = false;
    libra::EntryPoints entryPoints;
    // Never closed: a filter chain may live until the process ends.
    platform::DynamicLibrary library;
};

LibraryState& libraryState() {
    // Allocated and never deleted, so no destructor at process exit unloads the library, whatever
    // order other statics are destroyed in.
    static LibraryState* state = new LibraryState();
    return *state;
}

// QX_SHADER_TEST, read the first time a frame gets as far as needing it.
int shaderTestMode() {
    static const int mode = [] {
        const char* value = std::getenv("QX_SHADER_TEST");
        // Text that is not a number gives 0, which is normal drawing. With 2, render declines
        // before any chain is made; with 1 it makes the chain but declines before drawing.
        return value != nullptr ? std::atoi(value) : 0;
    }();
    return mode;
}

// Takes the library's entry point when it exports one; otherwise the stand-in stays.
template <typename Function>
void resolve(const platform::DynamicLibrary& library, const char* name, Function& function) {
    // Nothing checks the cast: the type of function must match the C signature of the symbol
    // called name.
    if (void* symbol = library.symbol(name)) {
        function = reinterpret_cast<Function>(symbol);
    }
}

} // namespace

namespace libra::fallback {

std::size_t abiVersion() {
    // 0 differs from the required version 2, so a library that does not export its version is
    // refused.
    return 0;
}

Error presetCreate(const char*, Preset* preset) {
    *preset = nullptr;
    return nullptr;
}

Error presetFree(Preset*) {
    return nullptr;
}

Error d3d12ChainCreate(Preset*, void*, void*, const D3D12Options*, FilterChain* chain) {
    *chain = nullptr;
    return nullptr;
}

// render compares the entry point with this function's address to tell that no frame would be
// drawn.
Error d3d12ChainFrame(FilterChain*, void*, std::size_t, const D3D12Image*, const D3D12Image*, const Viewport*,
                      const float*, const void*) {
    return nullptr;
}

Error vulkanChainCreate(Preset*, const VulkanDeviceObjects*, void*, const VulkanOptions*, FilterChain* chain) {
    *chain = nullptr;
    return nullptr;
}

Error vulkanChainFrame(FilterChain*, void*, std::size_t, const VulkanImage*, const VulkanImage*, const Viewport*,
                       const float*, const void*) {
    return nullptr;
}

Error chainFree(FilterChain*) {
    return nullptr;
}

// Leaves the text pointer as it was, so reportError, which starts it at null, prints its
// placeholder text.
std::int32_t errorWrite(Error, char**) {
    return 1;
}

std::int32_t errorFreeString(char**) {
    return 1;
}

std::int32_t errorFree(Error*) {
    return 1;
}

} // namespace libra::fallback

const libra::EntryPoints& libra::entryPoints() {
    return libraryState().entryPoints;
}

bool loadShaderChainLibrary() {
    LibraryState& state = libraryState();
    state.loaded = false;
    state.entryPoints = {};
    // By absolute path only, so nothing on the loader's search path can stand in for it.
    const std::filesystem::path program = platform::executable_path();
    if (program.empty()) {
        return false;
    }
    platform::DynamicLibrary library = platform::DynamicLibrary::open(program.parent_path() / libraryFileName());
    if (!library.loaded()) {
        return false;
    }
    // Filled locally and published only after the version check, so a refused library leaves none
    // of its addresses in the shared state.
    libra::EntryPoints entries;
    resolve(library, "libra_instance_abi_version", entries.abiVersion);
    if (entries.abiVersion() != libra::AbiVersion) {
        return false;
    }
    resolve(library, "libra_preset_create", entries.presetCreate);
    resolve(library, "libra_preset_free", entries.presetFree);
    resolve(library, "libra_d3d12_filter_chain_create_deferred", entries.d3d12ChainCreate);
    resolve(library, "libra_d3d12_filter_chain_frame", entries.d3d12ChainFrame);
    resolve(library, "libra_d3d12_filter_chain_free", entries.d3d12ChainFree);
    resolve(library, "libra_vk_filter_chain_create_deferred", entries.vulkanChainCreate);
    resolve(library, "libra_vk_filter_chain_frame", entries.vulkanChainFrame);
    resolve(library, "libra_vk_filter_chain_free", entries.vulkanChainFree);
    resolve(library, "libra_error_write", entries.errorWrite);
    resolve(library, "libra_error_free_string", entries.errorFreeString);
    resolve(library, "libra_error_free", entries.errorFree);
    state.entryPoints = entries;
    // The addresses just published point into this library, so its handle has to live as long as
    // they do.
    state.library = std::move(library);
    state.loaded = true;
    return true;
}

bool ensureShaderChainLibrary() {
    LibraryState& state = libraryState();
    // A failed look also counts as done, so a library added while the program runs is not found;
    // the outcome is read from loaded.
    std::call_once(state.loadOnce, [] { loadShaderChainLibrary(); });
    if (!state.loaded && !state.notFoundWritten.exchange(true)) {
        std::fprintf(stderr, "[qx] %s not found or incompatible; shaders are unavailable.\n",
                     libraryFileName().c_str());
    }
    return state.loaded;
}

std::unique_ptr<ShaderChain> ShaderChain::create() {
    return std::make_unique<ShaderChain>();
}

ShaderChain::~ShaderChain() {
    if (ensureShaderChainLibrary()) {
        reset();
    }
}

// Tells whether render is worth calling, without building anything. With no preset set, it frees
// the chain instead.
bool ShaderChain::update() {
    const std::string path = getPresetPath();
    if (!path.empty()) {
        return ensureShaderChainLibrary() && path != failedPath;
    }
    if (!loadedPath.empty()) {
        reset();
    }
    // Switching the preset off and on tries it again.
    failedPath.clear();
    return false;
}

// Leaves failedPath alone, because render also calls this while it changes presets or gives up on
// one.
void ShaderChain::reset() {
    if (d3d12Chain != nullptr) {
        if (ensureShaderChainLibrary()) {
            libra::entryPoints().d3d12ChainFree(&d3d12Chain);
        }
        d3d12Chain = nullptr;
    }
    if (vulkanChain != nullptr) {
        if (ensureShaderChainLibrary()) {
            libra::entryPoints().vulkanChainFree(&vulkanChain);
        }
        vulkanChain = nullptr;
    }
    loadedPath.clear();
    device = nullptr;
}

void ShaderChain::reportError(const char* step, void* error) {
    const libra::EntryPoints& library = libra::entryPoints();
    // The text belongs to the library and goes back through its own free function, before the
    // error itself. The caller's copy of the error handle must not be used afterwards.
    char* text = nullptr;
    library.errorWrite(error, &text);
    std::fprintf(stderr, "[qx] shader: %s failed: %s\n", step, text != nullptr ? text : "(unknown error)");
    if (text != nullptr) {
        library.errorFreeString(&text);
    }
    library.errorFree(&error);
}

bool ShaderChain::render(RenderDevice* renderDevice, RenderCommandList* commandList, RenderTexture* input,
                         std::uint32_t inputWidth, std::uint32_t inputHeight, RenderTexture* output,
                         std::uint32_t outputWidth, std::uint32_t outputHeight) {
    // Copied once, so a change made by another thread during this call takes effect on the next
    // frame.
    const std::string path = getPresetPath();
    // The empty path is tested first, so drawing without a preset never triggers the search for
    // the library.
    if (path.empty() || !ensureShaderChainLibrary() || path == failedPath || shaderTestMode() == 2) {
        return false;
    }
    const libra::EntryPoints& library = libra::entryPoints();
    if (path != loadedPath || renderDevice != device) {
        reset();
        libra::Preset preset = nullptr;
        libra::Error error = library.presetCreate(path.c_str(), &preset);
        if (error != nullptr) {
            reportError("loading preset", error);
            failedPath = path;
            return false;
        }
        if (isD3D12ShaderChainDevice(renderDevice)) {
            error = createD3D12FilterChain(&preset, renderDevice, commandList, &d3d12Chain);
        } else if (isVulkanShaderChainDevice(renderDevice)) {
            error = createVulkanFilterChain(&preset, renderDevice, commandList, &vulkanChain);
        } else {
            std::fprintf(stderr, "[qx] shader: unsupported graphics API.\n");
            library.presetFree(&preset);
            // Remembered so that the message is not written again on each frame.
            failedPath = path;
            return false;
        }
        // The library takes the preset over when it makes the chain; whatever it left is ours.
        if (preset != nullptr) {
            library.presetFree(&preset);
        }
        if (error != nullptr) {
            reportError("creating the filter chain", error);
            // Frees a chain that was made despite the error and clears device and loadedPath, so
            // nothing half-built is drawn with later.
            reset();
            failedPath = path;
            return false;
        }
        // Set even if the library reported success without a chain; otherwise the preset would be
        // parsed again on every frame.
        loadedPath = path;
        device = renderDevice;
        frameCount = 0;
        std::fprintf(stderr, "[qx] shader: loaded %s\n", path.c_str());
    }
    if (shaderTestMode() == 1) {
        return false;
    }
    const libra::Viewport viewport = {0.0f, 0.0f, outputWidth, outputHeight};
    libra::Error error = nullptr;
    // Without the library's frame entry point its stand-in would report a frame it never drew:
    // the present draws that frame itself.
    const bool frameExported = d3d12Chain != nullptr ? library.d3d12ChainFrame != &libra::fallback::d3d12ChainFrame
                                                     : library.vulkanChainFrame != &libra::fallback::vulkanChainFrame;
    if (!frameExported) {
        return false;
    }
    if (d3d12Chain != nullptr) {
        error = drawD3D12FilterChainFrame(&d3d12Chain, commandList, frameCount, input, output, viewport);
    } else if (vulkanChain != nullptr) {
        error = drawVulkanFilterChainFrame(&vulkanChain, commandList, frameCount, input, inputWidth, inputHeight,
                                           output, outputWidth, outputHeight, viewport);
    } else {
        // A library that reports success without making a chain draws nothing.
        return false;
    }
    if (error != nullptr) {
        reportError("drawing a frame", error);
        // The chain stays allocated but is no longer drawn with: the test at the top declines this
        // path until update clears it.
        failedPath = path;
        return false;
    }
    // Counts drawn frames only: the first frame of a chain is passed 0, and a declined or failed
    // one does not advance it.
    ++frameCount;
    return true;
}

void ShaderChain::setPresetPath(const std::string& path) {
    PresetPath& preset = presetPath();
    std::lock_guard lock(preset.mutex);
    // A path from the environment wins for the whole run, and later calls are silently ignored.
    if (!preset.fixedByEnvironment) {
        preset.path = path;
    }
}

std::string ShaderChain::getPresetPath() {
    PresetPath& preset = presetPath();
    std::lock_guard lock(preset.mutex);
    return preset.path;
}

} // namespace Vaelo
