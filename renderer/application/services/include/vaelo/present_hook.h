#pragma once

// The renderer hooks: the three points at which the game's user-interface layer lives inside the
// renderer. They are set once, before the renderer application is created, and read by it and
// by the present thread.
//
// - The setup hook runs when set-up has its final render interface and device, before any buffer
//   uploader, worker, swap chain or queue thread exists.
// - The present hook runs on the "Vaelo Present" thread once per image, with its command list
//   recording and the swap-chain framebuffer set, after the game's image is drawn and before the
//   inspector draws; it leaves the list recording with that framebuffer usable.
// - The teardown hook runs when the renderer ends, after the State and both queues (and so their
//   threads) are gone and before the device is destroyed.
//
// Beside them, the present hook's owner may set a change hook: the present thread asks it, on its
// own thread, before it draws a request that would show the same game image as the image it
// presented last. True means the present hook's drawing may differ from what it drew then (input,
// a queued change, anything shown or hidden, a window event such as an expose), so the image is
// drawn again; false keeps the last image on screen without drawing or presenting. Without a
// change hook, and whenever a present hook is set without one, every request is drawn.
//
// The key capture hook tells the renderer's own key handling (the debug keys, the inspector) which
// keys the user-interface layer takes for itself: while it captures a key for a binding, the key
// pressed is the capture's alone, until it is released. It is asked on the thread that pumps the
// window's events, with the key's SDL scancode.

#include "vaelo/deferred_release.h"

namespace Vaelo {

struct RenderCommandList;
struct RenderDevice;
struct RenderFramebuffer;
struct RenderInterface;

using SetupHook = void (*)(RenderInterface* renderInterface, RenderDevice* device);
using PresentHook = void (*)(RenderCommandList* commandList, RenderFramebuffer* swapChainFramebuffer);
using TeardownHook = void (*)();
using PresentChangeHook = bool (*)();
using KeyCaptureHook = bool (*)(int scancode);

// Stores all three; null clears a hook. Safe from any thread.
void setRenderHooks(SetupHook setupHook, PresentHook presentHook, TeardownHook teardownHook);

// Null when none is set. Safe from any thread.
SetupHook getSetupHook();
PresentHook getPresentHook();
TeardownHook getTeardownHook();

// Replaces only the present hook, keeping the other two (tests of the present thread draw
// through it alone).
void setPresentHook(PresentHook hook);

// The change hook described above; null clears it. Safe from any thread.
void setPresentChangeHook(PresentChangeHook hook);
PresentChangeHook getPresentChangeHook();

// The key capture hook described above; null (no key is ever taken) clears it. Safe from any
// thread.
void setKeyCaptureHook(KeyCaptureHook hook);
// Whether the user-interface layer takes the key now; false without a hook.
bool isKeyTakenByCapture(int scancode);

// What the present hook's drawing may still read when its owner lets it go (a released texture,
// an outgrown buffer), from any thread: the present thread holds it from before it calls the
// hook until the list the hook recorded into has completed. The owner destroys what still waits
// when it goes down after the present thread (the teardown hook).
DeferredRelease& presentHookReleases();

} // namespace Vaelo
