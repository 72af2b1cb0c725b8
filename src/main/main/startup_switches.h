#pragma once

// The switches start-up reads from the command line and the environment.

#include <string>

namespace app {

// "--show-console" among the arguments after the program name. The log streams already go to
// the terminal the program was started from, so the switch is accepted and changes nothing.
bool show_console_requested(int argc, char** argv);

// QX_LOG: when `path` is set and not empty, both standard streams go to that file from now
// on. A path that cannot be opened is reported on standard error and the streams stay where
// they were. True when the streams were redirected.
bool redirect_log_streams(const char* path);

} // namespace app
