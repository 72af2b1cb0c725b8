#pragma once

// The tables through which the console OS services reach the host: renderer, audio,
// controllers, window, error display, thread naming and the RSP task runner. The
// application (and the runtime, for the RSP) fills them once at start-up; any slot may be
// null and is then skipped, except where a slot says it is mandatory.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Console structures kept in RDRAM in the console's layout.
struct OSThread;
struct OSTask;

namespace thalvix {

// The window the renderer draws into, with the id of the thread that owns it.
struct WindowHandle {
    void* window = nullptr;
    std::uint32_t thread_id = 0xFFFFFFFFu;

    // {null, 0xFFFFFFFF}: no window has been created yet.
    static constexpr WindowHandle empty() { return {}; }
    constexpr bool is_empty() const { return window == nullptr && thread_id == 0xFFFFFFFFu; }
};

namespace renderer {
enum class GraphicsApi : std::uint32_t;
class RendererContext;
} // namespace renderer

// Filled by the runtime.
struct RspCallbacks {
    // Called once on the Gfx Thread when the renderer is ready, after on_renderer_ready.
    void (*init_rsp)() = nullptr;
    // Runs one non-graphics task to its end on the SP Task Thread. Mandatory; false is fatal.
    bool (*run_rsp_task)(std::uint8_t* rdram, const OSTask* task) = nullptr;
};

namespace renderer {
struct RendererCallbacks {
    // Mandatory: called on the Gfx Thread to create the renderer (twice on an API fallback).
    std::unique_ptr<RendererContext> (*create_render_context)(std::uint8_t* rdram, WindowHandle window,
                                                              bool developer_mode) = nullptr;
    // Optional display names of the graphics APIs.
    void (*api_display_name)(std::string& out, GraphicsApi api) = nullptr;
};
} // namespace renderer

struct AudioCallbacks {
    // Queues one buffer of interleaved 16-bit stereo samples that lives in RDRAM (host word
    // order); count is the number of 16-bit values.
    void (*submit_samples)(const std::int16_t* samples, std::size_t count) = nullptr;
    // Stereo frames still waiting for output.
    std::uint32_t (*queued_frames)() = nullptr;
    void (*set_sample_rate)(std::uint32_t hz) = nullptr;
};

struct InputCallbacks {
    void (*poll_input)() = nullptr;
    // True when controller `index` (0-3) answered; sticks are in [-1, 1].
    bool (*read_pad)(int index, std::uint16_t& buttons, float& stick_x, float& stick_y) = nullptr;
    void (*apply_rumble)(std::uint32_t channel, bool on) = nullptr;
    // Low 32 bits: 0 none, 1 standard controller, other values another device kind.
    // High 32 bits: nonzero when an accessory pak is inserted.
    std::uint64_t (*describe_device)(int index) = nullptr;
};

// Used only by the runtime's start and main loop; never installed here.
struct GfxCallbacks {
    void* (*init_gfx)() = nullptr;
    void (*open_window)(WindowHandle& out, void* gfx_data) = nullptr;
    void (*pump_gfx)(void* gfx_data) = nullptr;
};

struct EventCallbacks {
    // On the VI Thread at the end of every tick, also before the game has started.
    void (*on_vi_tick)() = nullptr;
    // Once on the Gfx Thread when the renderer is ready, before init_rsp.
    void (*on_renderer_ready)() = nullptr;
    // On the Gfx Thread when the configured graphics API could not start and the other one,
    // which did, was stored in its place; before the player is told. The application keeps
    // the changed setting, so the same choice does not fail again at the next start.
    void (*on_graphics_api_changed)() = nullptr;
};

struct ErrorCallbacks {
    // Shows an error to the player; may be called from any thread.
    void (*show_error)(const char* text) = nullptr;
};

struct ThreadCallbacks {
    // The host name for the host thread of a console thread.
    void (*name_game_thread)(std::string& out, const OSThread* thread) = nullptr;
};

// The tables as installed, read without locks once the services run.
struct InstalledCallbacks {
    RspCallbacks rsp;
    renderer::RendererCallbacks renderer;
    AudioCallbacks audio;
    InputCallbacks input;
    EventCallbacks events;
    ErrorCallbacks error;
    ThreadCallbacks threads;
};

// Copies the tables into the library. Called once on the main thread before any service
// thread starts. The gfx table belongs to the runtime's main loop and is ignored here.
void set_callback_tables(const RspCallbacks& rsp, const renderer::RendererCallbacks& renderer,
                         const AudioCallbacks& audio, const InputCallbacks& input, const GfxCallbacks& gfx,
                         const EventCallbacks& events, const ErrorCallbacks& error, const ThreadCallbacks& threads);

const InstalledCallbacks& installed_callbacks();

} // namespace thalvix
