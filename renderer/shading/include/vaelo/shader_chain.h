#pragma once

// The post-processing shader preset drawn over every presented frame (CRT looks and the
// like). The host chooses it from its graphics settings; the environment variable QX_SHADER
// fixes one for the whole run, and then the host's choice is ignored.
//
// The presets are run by an external preset library, "librashader" with this system's
// shared-library extension, looked for once per run beside the program and used only when it
// speaks ABI version 2 and exports every entry point the chain calls. Without it, or with a
// preset it cannot use, the present step draws the frame itself: every failure is one
// "[qx] " line on the error stream and a false result.
//
// QX_SHADER_TEST=1 loads the preset but never draws with it; QX_SHADER_TEST=2 never loads it.

#include <cstdint>
#include <memory>
#include <string>

namespace Vaelo {

struct RenderCommandList;
struct RenderDevice;
struct RenderTexture;

// Owned by the present queue and used by the present thread only.
struct ShaderChain {
    // The preset of the current filter chain; empty when there is none.
    std::string loadedPath;
    // The preset whose last attempt failed: not tried again while the preset stays the same.
    std::string failedPath;
    // The device the filter chain was made for; not owned.
    RenderDevice* device = nullptr;
    // The library's filter chains; at most one is set.
    void* d3d12Chain = nullptr;
    void* vulkanChain = nullptr;
    // Frames drawn since the filter chain was made.
    std::uint64_t frameCount = 0;

    static std::unique_ptr<ShaderChain> create();
    // Frees the filter chain through the library (looking for the library first, so a missing
    // library is reported by then at the latest).
    ~ShaderChain();

    // Whether a preset is set, the library is loaded and the preset has not failed. With no
    // preset set, frees the filter chain and forgets the last failure.
    bool update();
    // Draws the preset from `input` (in the shader-read layout) into `output` (in the
    // colour-write layout), making the filter chain for the preset and this device first when
    // needed. False when nothing was drawn and the caller must draw the frame itself. The list
    // forgets what it had bound: the caller sets its framebuffer again afterwards.
    bool render(RenderDevice* device, RenderCommandList* commandList, RenderTexture* input, std::uint32_t inputWidth,
                std::uint32_t inputHeight, RenderTexture* output, std::uint32_t outputWidth,
                std::uint32_t outputHeight);
    // Frees the filter chain and forgets its preset and device.
    void reset();
    // Writes "[qx] shader: <step> failed: <the library's text>" and frees the error.
    static void reportError(const char* step, void* error);

    // Makes `path` (relative to the current folder; empty for none) the preset, unless
    // QX_SHADER fixed it.
    static void setPresetPath(const std::string& path);
    static std::string getPresetPath();
};

} // namespace Vaelo
