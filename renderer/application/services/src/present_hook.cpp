/*
 * Keeps the process's hook pointers in separate atomic slots, each written with a release store
 * and read with an acquire load, so that what a thread prepared before installing a hook is
 * visible to the thread that picks it up. Slots start null, and storing null removes a hook. The
 * getters hand out a pointer for the caller to invoke; only the key capture hook is invoked here.
 */
#include "vaelo/present_hook.h"

#include <atomic>

namespace Vaelo {
namespace {

// Atomic so that a hook replaced while the present thread runs (tests do) is read whole.
std::atomic<SetupHook> setupHookSlot = nullptr;
std::atomic<PresentHook> presentHookSlot = nullptr;
std::atomic<TeardownHook> teardownHookSlot = nullptr;
std::atomic<PresentChangeHook> presentChangeHookSlot = nullptr;
std::atomic<KeyCaptureHook> keyCaptureHookSlot = nullptr;

} // namespace

// Three independent stores, not one transaction: a reader on another thread can see the new setup
// hook beside the old present hook.
void setRenderHooks(SetupHook setupHook, PresentHook presentHook, TeardownHook teardownHook) {
    setupHookSlot.store(setupHook, std::memory_order_release);
    presentHookSlot.store(presentHook, std::memory_order_release);
    teardownHookSlot.store(teardownHook, std::memory_order_release);
}

SetupHook getSetupHook() {
    return setupHookSlot.load(std::memory_order_acquire);
}

PresentHook getPresentHook() {
    return presentHookSlot.load(std::memory_order_acquire);
}

TeardownHook getTeardownHook() {
    return teardownHookSlot.load(std::memory_order_acquire);
}

void setPresentHook(PresentHook hook) {
    presentHookSlot.store(hook, std::memory_order_release);
}

void setPresentChangeHook(PresentChangeHook hook) {
    presentChangeHookSlot.store(hook, std::memory_order_release);
}

PresentChangeHook getPresentChangeHook() {
    return presentChangeHookSlot.load(std::memory_order_acquire);
}

void setKeyCaptureHook(KeyCaptureHook hook) {
    keyCaptureHookSlot.store(hook, std::memory_order_release);
}

bool isKeyTakenByCapture(int scancode) {
    // Loaded once into a local, so a hook cleared between the null check and the call cannot
    // become a null call.
    const KeyCaptureHook hook = keyCaptureHookSlot.load(std::memory_order_acquire);
    return hook != nullptr && hook(scancode);
}

DeferredRelease& presentHookReleases() {
    // Never destroyed: the hook's owner empties it before the device goes.
    static DeferredRelease* releases = new DeferredRelease();
    return *releases;
}

} // namespace Vaelo
