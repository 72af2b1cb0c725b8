#include "platform/window_system.h"

namespace platform {

// Windows hands a drop's files over with the drop itself, and no answer to another program's
// window ends this one.

void ignore_errors_about_gone_windows() {}

bool drops_told_by_window_messages() {
    return false;
}

DropNews drop_message(const SDL_SysWMmsg* /*message*/) {
    return {};
}

// The drop's source learns of it from the system's own handling of the message SDL takes drops
// through, which tells it the files were copied whatever the program does with them.
std::unique_ptr<DropRefusal> DropRefusal::start(SDL_Window* /*window*/) {
    return nullptr;
}

} // namespace platform
