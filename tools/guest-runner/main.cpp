// guest-runner: translates a MIPS guest program with the native-code generator and runs one
// of its functions, printing the result registers and any requested memory.
#include "guest_runner/guest_program.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    std::string out;
    std::string err;
    const int status = guest_runner::run_command_line(args, out, err);
    std::fputs(out.c_str(), stdout);
    std::fputs(err.c_str(), stderr);
    return status;
}
