#include "glue/window_callbacks.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "glue/main_thread_tasks.h"
#include "glue/modal_box.h"
#include "input/sdl_events.h"
#include "platform/thread_id.h"
#include "platform/window_system.h"
#include "thalvix/error.h"

namespace glue {
namespace {

std::atomic<SDL_Window*> window{nullptr};

#ifdef _WIN32
// The renderer makes its surfaces from the native window itself.
constexpr Uint32 kGameWindowFlags = SDL_WINDOW_RESIZABLE;
#else
// The renderer draws with Vulkan, whose surfaces SDL makes only for windows created for it.
constexpr Uint32 kGameWindowFlags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_VULKAN;
#endif

// The window's size in pixels as the main thread last saw it, packed so that a reader on
// another thread never pairs the width of one size with the height of another.
std::atomic<std::uint64_t> last_window_size{0};

void note_window_size(int width, int height) {
    last_window_size.store(static_cast<std::uint64_t>(static_cast<std::uint32_t>(width)) << 32 |
                           static_cast<std::uint32_t>(height));
}

// The share of the usable area the window may take, leaving room for the frame and title bar
// that a window manager adds around it.
constexpr double kUsableShare = 0.9;

} // namespace

Vaelo::WindowRect fit_first_window(const Vaelo::WindowRect& usable) {
    const double scale = std::min(
        {1.0, usable.width * kUsableShare / kGameWindowWidth, usable.height * kUsableShare / kGameWindowHeight});
    Vaelo::WindowRect window;
    window.width = std::max(kMinimumWindowWidth, static_cast<int>(kGameWindowWidth * scale));
    window.height = std::max(kMinimumWindowHeight, static_cast<int>(kGameWindowHeight * scale));
    // A window larger than the area keeps its top left corner, and so its title bar, inside.
    window.x = usable.x + std::max(0, (usable.width - window.width) / 2);
    window.y = usable.y + std::max(0, (usable.height - window.height) / 2);
    return window;
}

void* init_sdl_gfx() {
    SDL_SetHint("SDL_WINDOWS_DPI_AWARENESS", "permonitorv2");
    SDL_SetHint("SDL_GAMECONTROLLER_USE_BUTTON_LABELS", "0");
    SDL_SetHint("SDL_JOYSTICK_HIDAPI_PS4_RUMBLE", "1");
    SDL_SetHint("SDL_JOYSTICK_HIDAPI_PS5_RUMBLE", "1");
    SDL_SetHint("SDL_MOUSE_FOCUS_CLICKTHROUGH", "1");
    SDL_SetHint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) < 0) {
        exit_error("Failed to initialize SDL2: %s\n", SDL_GetError());
    }
    // Other programs' windows are answered when the main thread next takes events in, which a box
    // may hold up until they are gone: such an answer must not end the program.
    platform::ignore_errors_about_gone_windows();
    const char* driver = SDL_GetCurrentVideoDriver();
    std::printf("SDL Video Driver: %s\n", driver != nullptr ? driver : "(none)");
    return nullptr;
}

void create_game_window(thalvix::WindowHandle& out, void* /*gfx_data*/) {
    // A display smaller than the window would leave its title bar and the menus' buttons out
    // of reach.
    Vaelo::WindowRect place{SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kGameWindowWidth, kGameWindowHeight};
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0) {
        place = fit_first_window({usable.x, usable.y, usable.w, usable.h});
    }
    SDL_Window* created =
        SDL_CreateWindow(kGameWindowTitle, place.x, place.y, place.width, place.height, kGameWindowFlags);
    if (created == nullptr) {
        exit_error("Failed to create window: %s\n", SDL_GetError());
    }
    SDL_SetWindowMinimumSize(created, kMinimumWindowWidth, kMinimumWindowHeight);
    window.store(created);
    int width = 0;
    int height = 0;
    SDL_GetWindowSizeInPixels(created, &width, &height);
    note_window_size(width, height);
    // The renderer's window: on Windows the native window, which the main thread owns.
    out = thalvix::WindowHandle{Vaelo::WindowSystem::sdl().nativeWindow(created), platform::current_thread_id()};
}

void update_gfx(void* /*gfx_data*/) {
    take_in_input_after_modal_boxes();
    plixo::pump_sdl_events();
    run_main_thread_tasks();
    if (SDL_Window* current = window.load()) {
        int width = 0;
        int height = 0;
        SDL_GetWindowSizeInPixels(current, &width, &height);
        note_window_size(width, height);
    }
}

thalvix::GfxCallbacks gfx_callbacks() {
    thalvix::GfxCallbacks callbacks;
    callbacks.init_gfx = &init_sdl_gfx;
    callbacks.open_window = &create_game_window;
    callbacks.pump_gfx = &update_gfx;
    return callbacks;
}

SDL_Window* game_window() {
    return window.load();
}

void get_window_size_in_pixels(int* width, int* height) {
    SDL_Window* current = window.load();
    if (current != nullptr && is_main_thread()) {
        SDL_GetWindowSizeInPixels(current, width, height);
        note_window_size(*width, *height);
        return;
    }
    const std::uint64_t size = last_window_size.load();
    *width = static_cast<int>(size >> 32);
    *height = static_cast<int>(size & 0xFFFFFFFFu);
}

void exit_error(const char* format, const char* text) {
    std::fprintf(stderr, format, text);
    thalvix::fatal_exit("src/main/main", 67, "exit_error", 1);
}

} // namespace glue
