/*
 * Checks that control bytes or, with AllButAscii, bytes beyond ASCII are printed as hex escapes,
 * and that long texts are cut with three dots.
 */
#include "platform/printable_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::Escaped;

TEST(PrintableText, EscapesWhatATerminalWouldTakeForACommandAndQuotesOnlyTheStart) {
    struct Case {
        std::string text;
        Escaped escaped;
        // Counts bytes of the text, not of the output: two line ends with a limit of 1 give one
        // escape of four characters and then the dots, while six letters fit a limit of 6 uncut.
        std::size_t max_bytes;
        std::string printed;
    };
    const Case cases[] = {
        {"clear\x1B[2J.pxm", Escaped::Controls, 100, "clear\\x1B[2J.pxm"},
        {"tab\tline\ndel\x7F", Escaped::Controls, 100, "tab\\x09line\\x0Adel\\x7F"},
        {"\xC3\xA9t\xC3\xA9", Escaped::Controls, 100, "\xC3\xA9t\xC3\xA9"}, // UTF-8 text stays readable
        {"\xC3\xA9t\xC3\xA9", Escaped::AllButAscii, 100, "\\xC3\\xA9t\\xC3\\xA9"},
        {std::string("nul\0x", 5), Escaped::Controls, 100, "nul\\x00x"},
        {"abcdef", Escaped::Controls, 6, "abcdef"},
        {"abcdefg", Escaped::Controls, 6, "abcdef..."},
        {"\n\n", Escaped::Controls, 1, "\\x0A..."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::printable_text(c.text, c.escaped, c.max_bytes), c.printed) << c.printed;
    }
}

} // namespace
