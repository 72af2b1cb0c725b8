#pragma once

// The hook through which the game's user-interface layer draws its menus over every presented
// image. It is registered when the renderer context is created; the present thread calls it once
// per image, with its command list recording and the swap-chain framebuffer set, and the hook
// leaves the list recording with that framebuffer usable.

namespace Vaelo {

struct RenderCommandList;
struct RenderFramebuffer;

using PresentHook = void (*)(RenderCommandList* commandList, RenderFramebuffer* swapChainFramebuffer);

// Null when none is installed. Safe from any thread.
PresentHook getPresentHook();
// Null removes it.
void setPresentHook(PresentHook hook);

} // namespace Vaelo
