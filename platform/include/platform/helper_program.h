#pragma once

// Running a small helper program (such as the desktop's file chooser) and reading its answer.

#include <optional>
#include <string>
#include <vector>

namespace platform {

struct HelperProgramResult {
    // The exit status, or minus the number of the signal that ended the program.
    int exit_status = 0;
    std::string standard_output;
};

// Starts `arguments[0]` (looked up on PATH when it holds no "/") with exactly `arguments` as
// its argument vector: no shell reads them, so no argument can change what is run. Waits until
// it ends and returns what it wrote to standard output. Nothing when the program could not be
// started (for example, it is not installed) or `arguments` is empty. On Linux the helper is
// killed when the program ends, however it ends (children_end_with_program.h), so that no
// dialog stays on screen without it.
std::optional<HelperProgramResult> run_helper_program(const std::vector<std::string>& arguments);

// Starts a helper program the same way but does not wait for it: for programs that may keep
// running as long as the player uses what they opened (a file browser), also after the program
// has ended, so it is not bound to the program's end. Its input and output are the null device
// (its error output stays the caller's); it is reaped when it ends. False when it could not be
// started or `arguments` is empty.
bool start_helper_program(const std::vector<std::string>& arguments);

} // namespace platform
