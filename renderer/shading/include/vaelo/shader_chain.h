#pragma once

// The post-processing shader preset drawn over every presented frame (CRT looks and the
// like). The host chooses it from its graphics settings; the environment variable QX_SHADER
// fixes one for the whole run, and then the host's choice is ignored.

#include <cstdint>
#include <string>

namespace Vaelo {

struct RenderCommandList;
struct RenderDevice;
struct RenderTexture;

struct ShaderChain {
    // Whether a usable preset is configured and its library is loaded. No preset library is
    // built into this renderer yet, so there never is one and the present step blits directly.
    bool update() { return false; }
    // Draws the preset's passes from `input` into the swap-chain texture `output`; false on
    // failure, after which the present step blits directly.
    bool render(RenderDevice* device, RenderCommandList* commandList, RenderTexture* input, std::uint32_t inputWidth,
                std::uint32_t inputHeight, RenderTexture* output, std::uint32_t outputWidth,
                std::uint32_t outputHeight) {
        static_cast<void>(device), static_cast<void>(commandList), static_cast<void>(input);
        static_cast<void>(inputWidth), static_cast<void>(inputHeight), static_cast<void>(output);
        static_cast<void>(outputWidth), static_cast<void>(outputHeight);
        return false;
    }

    // Makes `path` (relative to the current folder; empty for none) the preset, unless
    // QX_SHADER fixed it.
    static void setPresetPath(const std::string& path);
    static std::string getPresetPath();
};

} // namespace Vaelo
