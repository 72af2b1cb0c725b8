#include "thalvix/callbacks.h"

namespace thalvix {
namespace {

// Written once before the service threads exist, then only read.
InstalledCallbacks installed;

} // namespace

void set_callback_tables(const RspCallbacks& rsp, const renderer::RendererCallbacks& renderer,
                         const AudioCallbacks& audio, const InputCallbacks& input, const GfxCallbacks& /*gfx*/,
                         const EventCallbacks& events, const ErrorCallbacks& error, const ThreadCallbacks& threads) {
    installed = InstalledCallbacks{rsp, renderer, audio, input, events, error, threads};
}

const InstalledCallbacks& installed_callbacks() {
    return installed;
}

} // namespace thalvix
