#pragma once

// Death tests match what a child printed to standard error; messages the code under test
// prints to standard output are sent there too by calling this first, in the child.

#include <cstdio>

#ifdef _WIN32
#include <io.h>
#endif

namespace test_support {

inline void stdout_to_stderr() {
    std::fflush(stdout);
#ifdef _WIN32
    _dup2(_fileno(stderr), _fileno(stdout));
#else
    std::freopen("/dev/stderr", "a", stdout);
#endif
}

} // namespace test_support
