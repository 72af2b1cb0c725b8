#pragma once

// A renderer context for runtime tests whose game's graphics tasks go nowhere: ready at once,
// every configuration applies, tasks and frames are dropped, 60 Hz at the console's resolution.

#include <cstdint>

#include "thalvix/renderer_context.h"

namespace plixo_test {

class SilentRenderer final : public thalvix::renderer::RendererContext {
public:
    bool is_ready() override { return true; }
    bool apply_config(const thalvix::renderer::GraphicsConfig&, const thalvix::renderer::GraphicsConfig&) override {
        return true;
    }
    void on_game_started(bool) override {}
    void process_task(const OSTask&) override {}
    void present_frame() override {}
    void stop() override {}
    std::uint32_t refresh_rate() override { return 60; }
    float resolution_scale() override { return 1.0f; }
};

} // namespace plixo_test
