#pragma once

// Running the tool as a user's shell would, with its standard output and error caught in files.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#include "platform/windows_command_line.h"
#else
#include <sys/wait.h>
#endif

namespace rsp_runner_test {

// Runs `command` (a program and its arguments, none holding a quote) through the system's
// shell, its standard output going to `output` and its error output to `errors`. Returns the
// exit status, or -1 when the program did not exit by itself.
inline int run_redirected(const std::vector<std::string>& command, const std::filesystem::path& output,
                          const std::filesystem::path& errors) {
#ifdef _WIN32
    // cmd.exe takes the quotes off the ends of a line that holds more than two: the program's
    // own command line, quoted by the rules its C runtime reads, stays as it is.
    const auto line = platform::windows_command_line(command);
    if (!line) {
        return -1;
    }
    const std::string shell_line = "\"" + *line + " > \"" + output.string() + "\" 2> \"" + errors.string() + "\"\"";
    return std::system(shell_line.c_str());
#else
    std::string shell_line;
    for (const std::string& word : command) {
        shell_line += "'" + word + "' ";
    }
    shell_line += "> '" + output.string() + "' 2> '" + errors.string() + "'";
    const int status = std::system(shell_line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

} // namespace rsp_runner_test
