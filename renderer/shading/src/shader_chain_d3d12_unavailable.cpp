// Direct3D 12 exists on Windows only, so no device here is one of its devices and the shader
// chain never reaches the rest of this part. The Windows build compiles win32/shader_chain_d3d12.cpp
// in place of this file.

#include "shader_chain_library.h"

namespace Vaelo {

bool isD3D12ShaderChainDevice(const RenderDevice*) {
    return false;
}

libra::Error createD3D12FilterChain(libra::Preset*, RenderDevice*, RenderCommandList*, libra::FilterChain*) {
    return nullptr;
}

libra::Error drawD3D12FilterChainFrame(libra::FilterChain*, RenderCommandList*, std::uint64_t, RenderTexture*,
                                       RenderTexture*, const libra::Viewport&) {
    return nullptr;
}

} // namespace Vaelo
