/*
 * Small stateless decisions for submitting and presenting with Direct3D 12: the command list type,
 * the present interval, and whether the swap chain must be resized or has nothing to draw into.
 */
#include "vaelo/d3d12_submission.h"

#include "vaelo/d3d12_values.h"

namespace Vaelo {

std::optional<std::uint32_t> d3d12CommandListType(RenderCommandListType type) {
    switch (type) {
    case RenderCommandListType::DIRECT:
        return D3D12Value::CommandListTypeDirect;
    case RenderCommandListType::COMPUTE:
        return D3D12Value::CommandListTypeCompute;
    case RenderCommandListType::COPY:
        return D3D12Value::CommandListTypeCopy;
    default:
        return std::nullopt;
    }
}

std::uint32_t d3d12PresentInterval(bool vsyncEnabled) {
    return vsyncEnabled ? 1 : 0;
}

// A missing swap chain counts as needing a resize, whatever the two extents say.
bool d3d12SwapChainNeedsResize(bool hasSwapChain, D3D12SwapChainExtent current, D3D12SwapChainExtent client) {
    return !hasSwapChain || current != client;
}

bool d3d12SwapChainIsEmpty(bool hasSwapChain, D3D12SwapChainExtent current) {
    return !hasSwapChain || current.width == 0 || current.height == 0;
}

} // namespace Vaelo
