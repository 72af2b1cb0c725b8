#pragma once

// A Windows program receives one command line, not an argument vector; its C runtime splits
// the line back into arguments by fixed rules (CommandLineToArgvW, the C runtime's parser).
// Starting a program with an argument vector therefore means quoting each argument so that
// those rules give back exactly that argument.

#include <optional>
#include <string>
#include <vector>

namespace platform {

// The command line (UTF-8) whose arguments, split by the Windows rules, are exactly
// `arguments`. The program name, the first argument, is always quoted and read without
// backslash escapes, as Windows reads it. Nothing when no command line can say it: the
// vector is empty, an argument holds a NUL, the program name holds a '"' (no Windows file
// name does) or names a batch file (".bat", ".cmd"), whose command line cmd.exe reads by
// rules of its own.
std::optional<std::string> windows_command_line(const std::vector<std::string>& arguments);

} // namespace platform
