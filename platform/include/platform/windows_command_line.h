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

#ifdef _WIN32
// The arguments a program's wmain receives (its C runtime's split of the wide command line), in
// UTF-8. A program that takes file names on its command line reads them here: the narrow
// argument vector holds them in the ANSI code page, which cannot say every file name. Throws
// win32::Utf8ConversionException for an argument that is not well-formed UTF-16.
std::vector<std::string> utf8_arguments(int argc, const wchar_t* const* argv);

// A command-line program's wmain: runs `run` with utf8_arguments and returns its status. An
// argument that is not well-formed UTF-16 is refused instead, with a line on the error stream
// that starts with `program`, and status 2.
int run_with_utf8_arguments(const char* program, int argc, const wchar_t* const* argv,
                            int (*run)(const std::vector<std::string>& arguments));
#endif

} // namespace platform
