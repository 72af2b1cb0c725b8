#pragma once

#include "platform/file_chooser.h"

namespace platform {

// The desktop's own chooser, which dialogs use while no other is installed: the helper-program
// chooser on POSIX systems, the system's file dialog on Windows.
FileChooser& system_file_chooser();

} // namespace platform
