#include "thalvix/runtime_exit.h"

#include <atomic>

#include "thalvix/exit_flag.h"

namespace thalvix {
namespace {

std::atomic<ExitRequestHook> exit_request_hook{nullptr};

} // namespace

void set_exit_request_hook(ExitRequestHook hook) {
    exit_request_hook.store(hook, std::memory_order_release);
}

void request_runtime_exit() {
    if (const ExitRequestHook hook = exit_request_hook.load(std::memory_order_acquire)) {
        hook();
        return;
    }
    exit_flag().store(true);
}

LightweightSemaphore& main_loop_done() {
    // Never destroyed: the Gfx Thread may still wait on it while static objects are torn
    // down.
    static auto* semaphore = new LightweightSemaphore;
    return *semaphore;
}

} // namespace thalvix
