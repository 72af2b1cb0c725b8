/*
 * Answers two start-up questions for app_main: whether the console switch was given, and whether
 * the log goes to a file.
 */
#include "startup_switches.h"

#include <cstdio>
#include <string_view>

#include "platform/standard_streams.h"

namespace app {

bool show_console_requested(int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        // The whole argument must match: "--show-console=1" does not count.
        if (std::string_view(argv[i]) == "--show-console") {
            return true;
        }
    }
    return false;
}

bool redirect_log_streams(const char* path) {
    // An unset variable arrives as null from getenv.
    if (path == nullptr || path[0] == '\0') {
        return false;
    }
    std::string error;
    if (!platform::redirect_standard_streams(path, &error)) {
        std::fprintf(stderr, "[qx] QX_LOG: cannot write the log file %s (%s); logging stays on the terminal\n", path,
                     error.c_str());
        return false;
    }
    return true;
}

} // namespace app
