#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>

#include "event_threads_internal.h"
#include "gfx_actions.h"
#include "thalvix/callbacks.h"
#include "thalvix/error.h"
#include "thalvix/event_threads.h"
#include "thalvix/exit_flag.h"
#include "thalvix/game_started.h"
#include "thalvix/graphics_config.h"
#include "thalvix/renderer_context.h"
#include "thalvix/runtime_exit.h"
#include "thalvix/scheduler.h"
#include "thalvix/threads.h"
#include "thalvix/vi.h"

namespace thalvix {
namespace {

using renderer::GraphicsApi;
using renderer::GraphicsConfig;
using renderer::RendererContext;

constexpr unsigned kGfxThreadLevel = 1;
// The Gfx Thread looks at the exit flag at least this often.
constexpr auto kActionWait = std::chrono::milliseconds(1);
// With QX_PROF, display lists that take at least this long are reported.
constexpr std::chrono::nanoseconds kSlowDisplayList{201'000'000};

// Published by the Gfx Thread, read by the start-up and by other threads.
std::atomic<std::uint32_t> setup_result{0};
std::atomic<GraphicsApi> api_in_use{GraphicsApi::Auto};
std::atomic<std::uint32_t> refresh_hz{60};
std::atomic<float> resolution_scale{1.0f};

// Never destroyed, like the VI Thread's handle.
std::thread& gfx_thread() {
    static auto* thread = new std::thread;
    return *thread;
}

bool env_set(const char* name) {
    return std::getenv(name) != nullptr;
}

GraphicsApi other_api(GraphicsApi api) {
    return api == GraphicsApi::D3D12 ? GraphicsApi::Vulkan : GraphicsApi::D3D12;
}

// Creates the renderer; when the configured API (D3D12 or Vulkan) does not work, stores the
// other one as the configured API and tries that once. When that one works the change is kept
// and the player is told. Auto needs no second try: the renderer resolves it to a back end
// that can run.
std::unique_ptr<RendererContext> create_with_fallback(std::uint8_t* rdram, WindowHandle window,
                                                      const GraphicsConfig& config) {
    auto context = renderer::create_render_context(rdram, window, config.developer_mode);
    const GraphicsApi configured = config.api_option;
    if (context->is_ready() || (configured != GraphicsApi::D3D12 && configured != GraphicsApi::Vulkan)) {
        return context;
    }
    context.reset();
    GraphicsConfig fallback = renderer::current_graphics_config();
    fallback.api_option = other_api(configured);
    renderer::store_graphics_config(fallback);
    context = renderer::create_render_context(rdram, window, config.developer_mode);
    if (context->is_ready()) {
        if (const auto keep = installed_callbacks().events.on_graphics_api_changed) {
            keep();
        }
        const std::string message = renderer::graphics_api_name(configured) +
                                    " could not be started on this PC, so the game is using " +
                                    renderer::graphics_api_name(fallback.api_option) +
                                    " instead. The Graphics API setting has been changed to match.";
        report_error(message.c_str());
    }
    return context;
}

// The diagnostic switches, read once when the Gfx Thread starts.
struct GfxSwitches {
    bool late_sp = env_set("QX_LATE_SP");
    bool prof = env_set("QX_PROF");
};

class GfxWorker {
public:
    GfxWorker(std::unique_ptr<RendererContext> context, GraphicsConfig config, GfxSwitches switches)
        : context_(std::move(context)), old_config_(std::move(config)), late_sp_(switches.late_sp),
          prof_(switches.prof) {}

    void run() {
        BlockingQueue<GfxAction>& queue = detail::gfx_action_queue();
        GfxAction action;
        while (!exit_flag().load()) {
            if (queue.wait_dequeue_for(action, kActionWait)) {
                std::visit([this](auto& a) { handle(a); }, action);
            }
        }
        // The main thread may still pump window events into the renderer until its loop
        // has ended.
        main_loop_done().wait();
        context_->stop();
        context_.reset();
    }

private:
    void handle(const SpTaskAction& action) {
        if (!game_start_notified_ && game_has_started()) {
            game_start_notified_ = true;
            context_->on_game_started(true);
        }
        // On the console the RSP is done with a graphics task once it has handed the
        // display list on to the RDP, before anything is drawn: the SP event comes first
        // and the DP event when the drawing is done. QX_LATE_SP holds the SP event back
        // until after the drawing.
        if (!late_sp_) {
            send_sp_event();
        }
        const auto start = std::chrono::steady_clock::now();
        context_->process_task(action.task);
        const auto took = std::chrono::steady_clock::now() - start;
        if (late_sp_) {
            send_sp_event();
        }
        if (prof_ && took >= kSlowDisplayList) {
            std::fprintf(stderr, "[prof] renderer took %lld ms for one display list (data_ptr %08X)\n",
                         static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
                         action.task.data_ptr);
        }
        send_dp_event();
    }

    void handle(const ScreenUpdateAction& action) {
        *current_vi_registers() = action.registers;
        context_->present_frame();
        set_display_refresh_hz(context_->refresh_rate());
        resolution_scale.store(context_->resolution_scale());
    }

    void handle(const UpdateConfigAction&) {
        GraphicsConfig new_config = renderer::current_graphics_config();
        // A change the renderer did not take is offered again with the next update.
        if (context_->apply_config(old_config_, new_config)) {
            old_config_ = new_config;
        }
    }

    std::unique_ptr<RendererContext> context_;
    GraphicsConfig old_config_;
    bool game_start_notified_ = false;
    const bool late_sp_;
    const bool prof_;
};

void gfx_thread_body(std::uint8_t* rdram, LightweightSemaphore* ready, WindowHandle window) {
    name_host_thread("Gfx Thread");
    check_thread_priority(kGfxThreadLevel);
    const GfxSwitches switches;

    const GraphicsConfig config = renderer::current_graphics_config();
    std::unique_ptr<RendererContext> context = create_with_fallback(rdram, window, config);
    api_in_use.store(context->active_api());
    if (!context->is_ready()) {
        setup_result.store(context->setup_status());
        ready->signal();
        return;
    }

    const InstalledCallbacks& callbacks = installed_callbacks();
    if (callbacks.events.on_renderer_ready) {
        callbacks.events.on_renderer_ready();
    }
    if (callbacks.rsp.init_rsp) {
        callbacks.rsp.init_rsp();
    }
    // `ready` belongs to the start-up, which may go on as soon as it is signalled.
    ready->signal();
    GfxWorker(std::move(context), config, switches).run();
}

} // namespace

namespace detail {

BlockingQueue<GfxAction>& gfx_action_queue() {
    // Never destroyed: the settings code and the VI Thread may post until the process ends.
    static auto* queue = new BlockingQueue<GfxAction>;
    return *queue;
}

void start_gfx_thread(std::uint8_t* rdram, LightweightSemaphore& ready, WindowHandle window) {
    gfx_thread() = std::thread(gfx_thread_body, rdram, &ready, window);
}

void join_gfx_thread() {
    if (gfx_thread().joinable()) {
        gfx_thread().join();
    }
}

std::uint32_t renderer_setup_result() {
    return setup_result.load();
}

renderer::GraphicsApi renderer_api_in_use() {
    return api_in_use.load();
}

void post_screen_update(const ViRegisters& registers) {
    gfx_action_queue().enqueue(ScreenUpdateAction{registers});
}

void reset_gfx_state() {
    GfxAction discarded;
    while (gfx_action_queue().try_dequeue(discarded)) {
    }
    setup_result.store(0);
    api_in_use.store(GraphicsApi::Auto);
    refresh_hz.store(60);
    resolution_scale.store(1.0f);
}

} // namespace detail

std::uint32_t display_refresh_hz() {
    return refresh_hz.load();
}

void set_display_refresh_hz(std::uint32_t hz) {
    refresh_hz.store(hz);
}

float display_resolution_scale() {
    return resolution_scale.load();
}

std::uint32_t configured_refresh_rate(std::uint32_t original_hz) {
    const renderer::GraphicsConfig config = renderer::current_graphics_config();
    switch (config.rr_option) {
    case renderer::RefreshRate::Display:
        return display_refresh_hz();
    case renderer::RefreshRate::Manual:
        return config.rr_manual_value;
    default:
        return original_hz;
    }
}

} // namespace thalvix
