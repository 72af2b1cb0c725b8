#pragma once

// printf-style formatting into a std::string, for the warnings the renderer collects for the
// inspector.

#include <string>

namespace Vaelo {

// Replaces `out` with the formatted text and returns it. A result of length 0, or a format the
// C library cannot render, leaves `out` empty. Checked as the C library's C99 vsnprintf formats
// (gnu_printf: on Windows mingw-w64's own, not the system's, which knows no "%zu").
std::string& printToString(std::string& out, const char* format, ...) __attribute__((format(gnu_printf, 2, 3)));

} // namespace Vaelo
