// guest-runner: translates a MIPS guest program with the native-code generator and runs one
// of its functions, printing the result registers and any requested memory.
#include "guest_runner/guest_program.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include "platform/windows_command_line.h"
#endif

namespace {

// The arguments in UTF-8, the program's name first.
int run(const std::vector<std::string>& arguments) {
    std::vector<std::string_view> args;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        args.push_back(arguments[i]);
    }
    std::string out;
    std::string err;
    const int status = guest_runner::run_command_line(args, out, err);
    std::fputs(out.c_str(), stdout);
    std::fputs(err.c_str(), stderr);
    return status;
}

} // namespace

// File names come in UTF-8: on Windows from the wide command line, which can say every name.
#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    return platform::run_with_utf8_arguments("guest-runner", argc, argv, &run);
}
#else
int main(int argc, char** argv) {
    return run({argv, argv + argc});
}
#endif
