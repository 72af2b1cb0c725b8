#include "platform/window_system.h"

namespace platform {

// No answer to another program's window ends this one on Windows.
void ignore_errors_about_gone_windows() {}

// SDL takes drops through the message the system hands a drop's files over with; the system
// answers the drop's source itself, whatever the program does with the files.
std::unique_ptr<DropTarget> DropTarget::start(SDL_Window* /*window*/, std::chrono::milliseconds /*files_timeout*/) {
    return nullptr;
}

} // namespace platform
