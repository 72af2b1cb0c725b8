#include "platform/windows_command_line.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string_view>

#include "platform/utf_conversion.h"

namespace platform {
namespace {

bool ends_with_batch_extension(std::string_view name) {
    // Windows ignores trailing dots and spaces of a file name: "run.bat. " runs run.bat.
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) {
        name.remove_suffix(1);
    }
    if (name.size() < 4) {
        return false;
    }
    std::string extension(name.substr(name.size() - 4));
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".bat" || extension == ".cmd";
}

// An argument after the first. Inside quotes, backslashes are literal except in front of a
// '"': 2n backslashes and a quote read as n backslashes and the end of the quotes, 2n+1 as n
// backslashes and a literal quote. So each run of backslashes is doubled where a quote
// follows it, the inner one or the closing one.
void append_argument(std::string& line, const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
        line += argument;
        return;
    }
    line += '"';
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            backslashes++;
            continue;
        }
        if (c == '"') {
            line.append(2 * backslashes + 1, '\\');
        } else {
            line.append(backslashes, '\\');
        }
        backslashes = 0;
        line += c;
    }
    line.append(2 * backslashes, '\\');
    line += '"';
}

} // namespace

std::optional<std::string> windows_command_line(const std::vector<std::string>& arguments) {
    if (arguments.empty()) {
        return std::nullopt;
    }
    for (const std::string& argument : arguments) {
        if (argument.find('\0') != std::string::npos) {
            return std::nullopt;
        }
    }
    const std::string& program = arguments.front();
    if (program.empty() || program.find('"') != std::string::npos || ends_with_batch_extension(program)) {
        return std::nullopt;
    }
    // The program name ends at the closing quote; backslashes in it are path separators.
    std::string line = '"' + program + '"';
    for (std::size_t i = 1; i < arguments.size(); i++) {
        line += ' ';
        append_argument(line, arguments[i]);
    }
    return line;
}

#ifdef _WIN32
std::vector<std::string> utf8_arguments(int argc, const wchar_t* const* argv) {
    static_assert(sizeof(wchar_t) == sizeof(char16_t));
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; i++) {
        arguments.push_back(win32::utf16ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(argv[i]))));
    }
    return arguments;
}

int run_with_utf8_arguments(const char* program, int argc, const wchar_t* const* argv,
                            int (*run)(const std::vector<std::string>& arguments)) {
    std::vector<std::string> arguments;
    try {
        arguments = utf8_arguments(argc, argv);
    } catch (const win32::Utf8ConversionException&) {
        std::fprintf(stderr, "%s: an argument is not valid Unicode\n", program);
        return 2;
    }
    return run(arguments);
}
#endif

} // namespace platform
