// The shader chain's Direct3D 12 part: the native objects the preset library draws with.

#include "shader_chain_library.h"
#include "vaelo/d3d12_commands.h"
#include "vaelo/d3d12_interface.h"

namespace Vaelo {
namespace {

// The downcast is unchecked, so the texture must be non-null and a D3D12Texture.
libra::D3D12Image d3d12Image(const RenderTexture* texture) {
    return {0, static_cast<const D3D12Texture*>(texture)->resource, {}};
}

} // namespace

// A null device or one of another backend gives false. The functions below downcast with
// static_cast, so they rely on this having held for the device their objects come from.
bool isD3D12ShaderChainDevice(const RenderDevice* device) {
    return dynamic_cast<const D3D12Device*>(device) != nullptr;
}

libra::Error createD3D12FilterChain(libra::Preset* preset, RenderDevice* device, RenderCommandList* commandList,
                                    libra::FilterChain* chain) {
    auto* d3d12Device = static_cast<D3D12Device*>(device);
    auto* list = static_cast<D3D12CommandList*>(commandList);
    return libra::entryPoints().d3d12ChainCreate(preset, d3d12Device->d3d.get(), list->d3d.get(), &libra::d3d12Options,
                                                 chain);
}

libra::Error drawD3D12FilterChainFrame(libra::FilterChain* chain, RenderCommandList* commandList,
                                       std::uint64_t frameCount, RenderTexture* input, RenderTexture* output,
                                       const libra::Viewport& viewport) {
    auto* list = static_cast<D3D12CommandList*>(commandList);
    // Both descriptions are locals passed by address, so they last only until this function
    // returns.
    const libra::D3D12Image inputImage = d3d12Image(input);
    const libra::D3D12Image outputImage = d3d12Image(output);
    const libra::Error error = libra::entryPoints().d3d12ChainFrame(chain, list->d3d.get(), frameCount, &inputImage,
                                                                    &outputImage, &viewport, nullptr, nullptr);
    // The library records into the same native list behind the wrapper's back, so bindings the
    // wrapper remembers may no longer hold. They are dropped before the error is returned, hence
    // after a failed frame too.
    list->forgetRememberedBindings();
    return error;
}

} // namespace Vaelo
