#include "plixoui/error_message.h"

#include <SDL.h>

#include <atomic>
#include <cstdio>

#include "glue/modal_box.h"

namespace plixoui {
namespace {

constexpr const char* kErrorBoxTitle = "Brumel 64: Plixoiled";

void sdl_error_box(const char* text) {
    // Without a display the box cannot open; the line on standard output still reports it.
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, kErrorBoxTitle, text, nullptr);
}

std::atomic<ErrorBox> installed_box{&sdl_error_box};

} // namespace

void show_error_box(const char* text) {
    // Modal: input meanwhile is not acted on afterwards, a termination signal does not wait for
    // the player, and the process SDL forks to show the box on X11 ends with the program.
    const glue::ModalBoxScope open;
    installed_box.load(std::memory_order_acquire)(text);
}

void show_error_message(const char* text) {
    show_error_box(text);
    std::printf("[ERROR] %s\n", text);
    std::fflush(stdout);
}

void set_error_box(ErrorBox box) {
    installed_box.store(box ? box : &sdl_error_box, std::memory_order_release);
}

} // namespace plixoui
