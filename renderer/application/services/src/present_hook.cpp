#include "vaelo/present_hook.h"

#include <atomic>

namespace Vaelo {
namespace {

std::atomic<PresentHook> presentHook = nullptr;

} // namespace

PresentHook getPresentHook() {
    return presentHook.load(std::memory_order_acquire);
}

void setPresentHook(PresentHook hook) {
    presentHook.store(hook, std::memory_order_release);
}

} // namespace Vaelo
