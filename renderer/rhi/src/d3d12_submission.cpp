#include "vaelo/d3d12_submission.h"

namespace Vaelo {

std::uint32_t d3d12PresentInterval(bool vsyncEnabled) {
    return vsyncEnabled ? 1 : 0;
}

bool d3d12SwapChainNeedsResize(bool hasSwapChain, D3D12SwapChainExtent current, D3D12SwapChainExtent client) {
    return !hasSwapChain || current != client;
}

bool d3d12SwapChainIsEmpty(bool hasSwapChain, D3D12SwapChainExtent current) {
    return !hasSwapChain || current.width == 0 || current.height == 0;
}

} // namespace Vaelo
