#pragma once

// Where the program's log goes. Both standard streams carry log lines; a log file has to
// receive them in the order they were written, whichever stream wrote them.

#include <filesystem>
#include <string>

namespace platform {

// Points standard output and standard error at `path`: the file is opened once, emptied and
// set to append (on Windows opened for appending only, and the system's standard handles
// follow), and that one open file becomes both streams, so lines from the two streams
// never overwrite each other. Both streams are made unbuffered. On failure nothing changes,
// the streams keep their targets, and `error` (when given) says why.
bool redirect_standard_streams(const std::filesystem::path& path, std::string* error);

// Standard output, then standard error: a stream whose descriptor is not open (a process
// started without them) is reopened onto the null device, so that writing log lines and
// error texts to it never fails.
void reopen_closed_standard_streams();

// A Windows program started from the desktop has no console: this gives it one and points
// standard input, error and output at it. Nothing happens where a console is present already,
// and nothing on other systems, where the program's streams are those of the terminal or
// session that started it. True when the streams were moved.
bool show_console();

// The console the program writes to shows UTF-8 text (its output code page), in a font that has
// the glyphs of East Asian scripts. Windows only; failures change nothing and are not reported.
void prepare_console();

} // namespace platform
