#pragma once

// Checks made inside a death-test child that runs a whole scenario: each failure is printed,
// and the child's exit status says whether every check held.

#include <cstdio>
#include <cstdlib>
#include <string>

namespace test_support {

class ChildChecks {
public:
    void expect(bool ok, const std::string& what) {
        if (!ok) {
            failures_++;
            std::fprintf(stderr, "check failed: %s\n", what.c_str());
        }
    }
    [[noreturn]] void finish() const {
        std::fflush(stdout);
        std::fflush(stderr);
        std::exit(failures_ == 0 ? 0 : 1);
    }

private:
    int failures_ = 0;
};

} // namespace test_support
