/*
 * Checks how a vector of arguments becomes one Windows command line, and that a started program
 * receives the same vector. The first cases compare the quoted text with fixed expectations and
 * list the vectors that must yield no command line. The later ones start a helper that echoes its
 * arguments, split its output and compare it with what was sent, then check that a program which
 * cannot start is reported.
 */
#include "platform/windows_command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/helper_program.h"
#include "platform/paths.h"
#include "test_support/build_path.h"

namespace {

using Arguments = std::vector<std::string>;

// Quotes are added only for an empty argument or one holding white space or a quote. Backslashes
// matter only in front of a quote: the two in a\\"b are doubled to four and a fifth escapes the
// quote, while the one in C:\dir\file.txt stays single.
TEST(WindowsCommandLine, QuotesEachArgumentSoTheRuntimeSplitsItBack) {
    struct Case {
        std::string argument;
        std::string quoted;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {R"(C:\dir\file.txt)", R"(C:\dir\file.txt)"}, // backslashes before no quote are literal
        {"", R"("")"},
        {"two words", R"("two words")"},
        {"tab\there", "\"tab\there\""},
        {"new\nline", "\"new\nline\""},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(a\"b)", R"("a\\\"b")"}, // a backslash before a quote is doubled, plus one for the quote
        {R"(a\\"b)", R"("a\\\\\"b")"},
        {R"(C:\dir with space\)", R"("C:\dir with space\\")"}, // a trailing run is doubled before the closing quote
        {R"(trail\\ )", R"("trail\\ ")"},
        {"\"", R"("\"")"},
        {R"(\)", R"(\)"},
        {R"(%PATH% & | < > ^)", R"("%PATH% & | < > ^")"},
        {"ünïcødé", "ünïcødé"},
    };
    for (const Case& c : cases) {
        // The argument goes second because the program name in front follows a different quoting
        // rule.
        EXPECT_EQ(platform::windows_command_line({"prog.exe", c.argument}), "\"prog.exe\" " + c.quoted)
            << "argument: " << c.argument;
    }
}

TEST(WindowsCommandLine, ProgramNameIsQuotedWithoutEscapes) {
    EXPECT_EQ(platform::windows_command_line({R"(C:\Program Files\App\)"}), R"("C:\Program Files\App\")");
    EXPECT_EQ(platform::windows_command_line({R"(C:\a\b.exe)", "x", "y z"}), R"("C:\a\b.exe" x "y z")");
}

TEST(WindowsCommandLine, RefusesWhatNoCommandLineCanSay) {
    const Arguments refused[] = {
        {},
        {""},
        {R"(C:\odd"name.exe)"},
        {R"(C:\tools\run.bat)", "x"},
        {R"(C:\tools\RUN.CMD)"},
        {"run.bat. .", "x"}, // Windows drops trailing dots and spaces
        {"prog.exe", std::string("nul\0inside", 10)},
    };
    for (const Arguments& arguments : refused) {
        // front() on an empty vector is undefined, so the empty case gets a label of its own.
        EXPECT_EQ(platform::windows_command_line(arguments), std::nullopt)
            << (arguments.empty() ? std::string("(none)") : arguments.front());
    }
    EXPECT_TRUE(platform::windows_command_line({"batch.exe", "file.bat"}).has_value()); // only the program counts
}

// The whole way: the vector is handed to a real program, which reports what it received.
TEST(HelperProgram, ArgumentsArriveExactlyAsGiven) {
    const Arguments sent = {
        "",
        " ",
        "two words",
        R"(say "hi")",
        R"(a\"b)",
        R"(a\\"b)",
        R"(trail\)",
        R"(trail\\)",
        R"(dir with space\)",
        "\"",
        "\"\"",
        "\\\"",
        "tab\tand\nnewline",
        "%PATH%",
        "& | < > ^ ;",
        "$(echo no) `no`",
        "ünïcødé ✓",
        "-x",
    };
    // The echo program's path goes first as the program name; the arguments under test follow it.
    Arguments command = {platform::path_to_utf8(test_support::build_path(PLATFORM_ARGUMENT_ECHO_PATH))};
    command.insert(command.end(), sent.begin(), sent.end());
    const auto result = platform::run_helper_program(command);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->exit_status, 0);
    Arguments received;
    std::string::size_type start = 0;
    // Each argument ends with a NUL in the output, so an empty one still counts: the bytes a, NUL,
    // NUL, b, NUL split into "a", "" and "b".
    for (std::string::size_type end; (end = result->standard_output.find('\0', start)) != std::string::npos;
         start = end + 1) {
        received.push_back(result->standard_output.substr(start, end - start));
    }
    // start stands one past the last NUL, so it equals the size only when no unterminated text
    // follows.
    EXPECT_EQ(start, result->standard_output.size()) << "output after the last argument";
    EXPECT_EQ(received, sent);
}

TEST(HelperProgram, ProgramsThatCannotStartAreReported) {
    EXPECT_EQ(platform::run_helper_program({}), std::nullopt);
    // A missing program must give no result at all, which differs from a result with a non-zero
    // exit status.
    EXPECT_EQ(platform::run_helper_program({"platform-no-such-helper-program"}), std::nullopt);
    EXPECT_FALSE(platform::start_helper_program({"platform-no-such-helper-program"}));
}

} // namespace
