#pragma once

// The application's side of the runtime's window table on SDL2: SDL start-up with its hints,
// the one game window, and the per-iteration event pump. Also the fatal start-up exit that
// SDL and audio failures end the program through.

#include <SDL_video.h>

#include "thalvix/callbacks.h"
#include "vaelo/application_window.h"

namespace glue {

inline constexpr const char* kGameWindowTitle = "Pellona: Plixoiled";
// The first window's size where the display has room for it; its shape is kept on smaller ones.
inline constexpr int kGameWindowWidth = 1600;
inline constexpr int kGameWindowHeight = 960;
// The smallest window the menus lay out in.
inline constexpr int kMinimumWindowWidth = 640;
inline constexpr int kMinimumWindowHeight = 360;

// Where the first window goes on a display whose usable area (without panels and docks) is
// `usable`: 1600 x 960, scaled down at that shape until it fits with a margin for the window's
// frame and title bar, never below the minimum size, and centred in the area (a window larger
// than the area keeps its top left corner inside it).
Vaelo::WindowRect fit_first_window(const Vaelo::WindowRect& usable);

// Sets the SDL hints, starts SDL's video and game-controller subsystems (a failure ends the
// program through exit_error) and prints "SDL Video Driver: <name>". Returns null, the
// window table's opaque value.
void* init_sdl_gfx();

// Creates the game window, resizable down to the minimum size and placed by fit_first_window
// on the primary display (1600 x 960 centred when the display's area is unknown), and returns
// it with the id of the calling (main) thread. The window can carry Vulkan surfaces. A failure
// ends the program through exit_error.
void create_game_window(thalvix::WindowHandle& out, void* gfx_data);

// One main-loop iteration: the SDL event pump with everything that hangs on it, then the work
// other threads posted to the main thread, then a fresh note of the window's size.
void update_gfx(void* gfx_data);

// The window table handed to the runtime.
thalvix::GfxCallbacks gfx_callbacks();

// The game window; null until it was created.
SDL_Window* game_window();

// The game window's size in pixels (0 x 0 before it exists). Any thread: the main thread asks
// SDL, every other thread gets the size the main thread saw at its last window pump, since
// SDL's window functions are not safe off the main thread.
void get_window_size_in_pixels(int* width, int* height);

// Prints `format` with `text` on standard error and ends the process with status 1 through
// the fatal exit. Does not return.
[[noreturn]] void exit_error(const char* format, const char* text);

} // namespace glue
