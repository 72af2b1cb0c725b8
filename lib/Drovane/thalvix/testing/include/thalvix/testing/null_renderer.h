#pragma once

// A renderer context for tests whose game's graphics tasks go nowhere: every configuration
// applies, tasks and frames are dropped, 60 Hz at the console's resolution. What its creation
// reports is the test's: by default it is ready at once.

#include <cstdint>

#include "thalvix/renderer_context.h"

namespace thalvix::testing {

class NullRenderer final : public thalvix::renderer::RendererContext {
public:
    // `setup_status` as `RendererContext::setup_status` reports it (not 0: never ready), with
    // `api` the API in use.
    explicit NullRenderer(std::uint32_t setup_status = 0,
                          thalvix::renderer::GraphicsApi api = thalvix::renderer::GraphicsApi::Auto) {
        setup_result_ = setup_status;
        chosen_api_ = api;
    }

    bool is_ready() override { return setup_result_ == 0; }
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

} // namespace thalvix::testing
