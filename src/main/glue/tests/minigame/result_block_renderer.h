#pragma once

// The renderer context the mini-game's boot scenarios give the runtime: the game submits one
// graphics task, whose data is its result block; the renderer hands the block's words to the
// scenario and asks the program to end.

#include <array>
#include <cstdint>

#include "minigame/minigame_builder.h"
#include "plixo/rdram.h"
#include "plixo/runtime_services.h"
#include "thalvix/renderer_context.h"
#include "thalvix/ultra_types.h"

namespace glue::minigame {

using ResultWords = std::array<std::uint32_t, kResultWords>;

class ResultBlockRenderer final : public thalvix::renderer::RendererContext {
public:
    // `on_results` runs on the Gfx Thread.
    ResultBlockRenderer(std::uint8_t* rdram, void (*on_results)(const ResultWords& words))
        : rdram_(rdram), on_results_(on_results) {}

    bool is_ready() override { return true; }
    bool apply_config(const thalvix::renderer::GraphicsConfig&, const thalvix::renderer::GraphicsConfig&) override {
        return true;
    }
    void on_game_started(bool) override {}
    void process_task(const OSTask& task) override {
        ResultWords words{};
        for (std::size_t i = 0; i < words.size(); i++) {
            words[i] = plixo::mem_u32(rdram_, task.data_ptr + 4 * i);
        }
        on_results_(words);
        plixo::request_exit();
    }
    void present_frame() override {}
    void stop() override {}
    std::uint32_t refresh_rate() override { return 60; }
    float resolution_scale() override { return 1.0f; }

private:
    std::uint8_t* rdram_;
    void (*on_results_)(const ResultWords& words);
};

} // namespace glue::minigame
