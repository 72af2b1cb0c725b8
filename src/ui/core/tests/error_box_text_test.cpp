#include "plixoui/error_message.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    lines.push_back(text.substr(start));
    return lines;
}

std::size_t code_points(const std::string& line) {
    return static_cast<std::size_t>(
        std::count_if(line.begin(), line.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The text without its blanks and line breaks: what wrapping must keep, in order.
std::string letters(const std::string& text) {
    std::string kept;
    std::copy_if(text.begin(), text.end(), std::back_inserter(kept), [](char c) { return c != ' ' && c != '\n'; });
    return kept;
}

struct WrapCase {
    const char* name;
    std::string text;
    std::size_t width;
    std::string wrapped; // empty: only the rules are checked
};

TEST(ErrorBoxText, WrapsAtBlanksAndBreaksOverlongWordsWithinTheWidth) {
    // The box that was wider than a 1280-pixel screen.
    const std::string settings =
        "The settings file general.json could not be read. It was kept as "
        "\"/home/player/.local/share/PellonaPlixoiled/general.json.bad\", and its settings were read from its "
        "backup.\n\nThe settings file sound.json could not be read. It was kept as "
        "\"/home/player/.local/share/PellonaPlixoiled/sound.json.bad\", and its settings were reset to the defaults.";
    const WrapCase cases[] = {
        {"short text stays as it is", "Short text.", 72, "Short text."},
        {"exactly the width fits", "aaaa bbbb", 9, "aaaa bbbb"},
        {"the blank before the word that does not fit breaks", "aaaa bbbb cc", 9, "aaaa bbbb\ncc"},
        {"own line breaks and empty lines stay", "one two\n\nthree four", 7, "one two\n\nthree\nfour"},
        {"a path breaks after a folder separator", "in /abc/defgh/ij.json here", 10,
         "in\n/abc/\ndefgh/\nij.json\nhere"},
        {"a Windows path too", "C:\\Users\\name\\x", 9, "C:\\Users\\\nname\\x"},
        {"a word without separators breaks where the line is full", "abcdefghijk", 4, "abcd\nefgh\nijk"},
        {"a multi-byte letter counts once and stays whole", "\xC3\xA9t\xC3\xA9 caf\xC3\xA9s", 4,
         "\xC3\xA9t\xC3\xA9\ncaf\xC3\xA9\ns"},
        {"the unreadable-settings box", settings, plixoui::kErrorBoxLineWidth, ""},
    };
    for (const WrapCase& c : cases) {
        const std::string wrapped = plixoui::wrap_box_text(c.text, c.width);
        if (!c.wrapped.empty()) {
            EXPECT_EQ(wrapped, c.wrapped) << c.name;
        }
        for (const std::string& line : lines_of(wrapped)) {
            EXPECT_LE(code_points(line), c.width) << c.name << ": " << line;
        }
        EXPECT_EQ(letters(wrapped), letters(c.text)) << c.name;
    }
    // The paragraphs of the settings box each begin a line.
    const std::vector<std::string> lines = lines_of(plixoui::wrap_box_text(settings));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string()), 1);
    EXPECT_TRUE(std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
                    return line.rfind("The settings file sound.json", 0) == 0;
                }) != lines.end());
}

} // namespace
