/*
 * Checks how plixoui::wrap_box_text breaks an error box's text into lines no wider than a limit
 * counted in code points. The first test compares results with hand-written ones, then holds each
 * result to two rules: the line width, and that nothing but blanks and line breaks changes. The
 * second runs long unbroken words through a slow, plain second implementation kept here and
 * expects the same breaks.
 */
#include "plixoui/error_message.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Empty lines are kept: "a\n\nb" gives "a", "" and "b", and an empty text gives one empty line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    // The last line has no '\n' after it, so the loop never adds it.
    lines.push_back(text.substr(start));
    return lines;
}

// UTF-8 continuation bytes look like 10xxxxxx, so counting the other bytes counts letters:
// "\xC3\xA9t" has three bytes but counts as two.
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
    // A word too long for a line starts on a new one before it is broken: at width 10 "in /abc/"
    // would fit, yet "in" stands alone. Of "/abc/defgh" the last separator ends "/abc/", and of
    // "defgh/ij.j" it ends "defgh/".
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
    // The text has one "\n\n", hence one empty line; wrapping must add no other.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string()), 1);
    EXPECT_TRUE(std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
                    // rfind from position 0 can match only at the start, so this asks whether the
                    // line begins with the words.
                    return line.rfind("The settings file sound.json", 0) == 0;
                }) != lines.end());
}

// An unbroken word as the box breaks it, written the plain way: each line the first `width`
// letters of what is left, or up to the last folder separator among them (not the first letter).
std::string reference_breaks(std::string word, std::size_t width) {
    std::string out;
    while (code_points(word) > width) {
        std::size_t cut = 0;
        // Stops at the first byte of letter number width + 1, so the continuation bytes before it
        // stay with their letter: three euro signs at width 2 are cut at byte 6.
        for (std::size_t letters_seen = 0; cut < word.size(); ++cut) {
            if ((static_cast<unsigned char>(word[cut]) & 0xC0) != 0x80 && letters_seen++ == width) {
                break;
            }
        }
        // A separator at index 0 is passed over, as it would leave a line of one slash:
        // "/abcdefgh/i" at width 4 gives "/abc", "defg" and "h/i".
        const std::size_t separator = word.substr(0, cut).find_last_of("/\\");
        if (separator != std::string::npos && separator > 0) {
            cut = separator + 1;
        }
        out += word.substr(0, cut) + '\n';
        word.erase(0, cut);
    }
    return out + word;
}

TEST(ErrorBoxText, AnUnbrokenWordBreaksAsThePlainRuleSays) {
    const std::string euro = "\xE2\x82\xAC";
    std::string long_path;
    // Makes 2890 letters, so breaks at separators repeat over many lines.
    for (int folder = 0; folder < 300; ++folder) {
        long_path += "/folder" + std::to_string(folder);
    }
    // No word holds a blank, because reference_breaks knows only the rule for unbroken words.
    const struct {
        std::string word;
        std::size_t width;
    } cases[] = {
        {"x", 1},
        {"abcdefghij", 1},
        {"abcdefghij", 3},
        {"abcdefghij", 5},
        {"abcdefghij", 10},
        {"/a/b/c/d/e/f/g", 3},
        {"/abcdefgh/i", 4},
        {"C:\\x\\yz\\Long\\name.txt", 5},
        {"a/b" + std::string(20, 'c') + "/d", 6},
        {euro + euro + euro + "abc" + euro + "/" + euro + euro, 2},
        {std::string(3, '\x80') + "abcdef", 2}, // stray continuation bytes count as no letter
        {std::string(1000, 'w'), 72},
        {long_path, 72},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plixoui::wrap_box_text(c.word, c.width), reference_breaks(c.word, c.width))
            << c.word.substr(0, 40) << " at " << c.width;
    }
}

} // namespace
