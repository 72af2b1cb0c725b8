#include "thalvix/event_threads.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "event_threads_internal.h"
#include "events_mutex.h"
#include "gfx_actions.h"
#include "thalvix/error.h"
#include "thalvix/events.h"
#include "thalvix/external_messages.h"
#include "thalvix/graphics_config.h"
#include "thalvix/runtime_exit.h"
#include "thalvix/vi_thread.h"

namespace thalvix {
namespace {

constexpr const char* kUpdateDrivers = "\nPlease make sure your GPU drivers and your OS are up to date.";

// Why the renderer did not start, for the player; empty for a status without a text.
std::string renderer_failure_message(std::uint32_t status, renderer::GraphicsApi api) {
    const std::string name = renderer::graphics_api_name(api);
    switch (status) {
    case 1:
        return "Failed to load dynamic libraries. Make sure the DLLs are next to the plixo executable.";
    case 2:
        return name + " is not supported on this platform. Please select a different graphics API.";
    case 3:
        return "Unable to initialize " + name + "." + kUpdateDrivers;
    case 4:
        return std::string("Unable to find compatible graphics device.") + kUpdateDrivers;
    default:
        return {};
    }
}

void send_event(std::uint32_t event) {
    std::lock_guard lock(detail::events_mutex());
    const EventTarget target = detail::event_target_locked(event);
    if (target.queue != 0) {
        post_event_message(target.queue, target.message);
    }
}

} // namespace

void sp_task_start_go(std::uint8_t* rdram, std::uint32_t task) {
    OSTask& guest_task = guest_struct<OSTask>(rdram, task);
    if (guest_task.type == kTaskTypeGraphics) {
        detail::gfx_action_queue().enqueue(SpTaskAction{guest_task});
    } else {
        detail::sp_task_queue().enqueue(&guest_task);
    }
}

void send_sp_event() {
    send_event(kEventSp);
}

void send_dp_event() {
    send_event(kEventDp);
}

void show_startup_error(const std::string& message) {
    report_error(("An error has been encountered on startup: " + message).c_str());
}

bool start_event_threads(std::uint8_t* rdram, WindowHandle window) {
    // Never destroyed: when one thread cannot be started the other may still signal its
    // semaphore after this call has thrown.
    static auto& gfx_ready = *new LightweightSemaphore;
    static auto& sp_ready = *new LightweightSemaphore;

    detail::start_gfx_thread(rdram, gfx_ready, window);
    detail::start_sp_task_thread(rdram, sp_ready);
    gfx_ready.wait();
    sp_ready.wait();

    const std::uint32_t status = detail::renderer_setup_result();
    if (status == 0) {
        set_screen_update_sink(detail::post_screen_update);
        start_vi_thread(rdram);
        return true;
    }

    // The game cannot run without a renderer: tell the player why, wind the service
    // threads down and let the runtime end the program in its orderly way.
    const std::string message = renderer_failure_message(status, detail::renderer_api_in_use());
    if (!message.empty()) {
        show_startup_error(message);
        std::fprintf(stderr, "Failed to initialize the renderer\n");
    } else {
        report_error("Failed to initialize the renderer");
    }
    detail::join_gfx_thread();
    detail::stop_sp_task_thread();
    request_runtime_exit();
    return false;
}

void stop_event_threads() {
    detail::join_gfx_thread();
    stop_vi_thread();
    set_screen_update_sink(nullptr);
    detail::stop_sp_task_thread();
}

} // namespace thalvix
