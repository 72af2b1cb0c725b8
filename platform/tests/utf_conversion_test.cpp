#include "platform/utf_conversion.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using win32::utf16ToUtf8;
using win32::Utf8ConversionException;
using win32::utf8ToUtf16;

// glibc's converter, an independent strict reference: the UTF-16 units of the input, or none
// when it rejects the input as invalid or incomplete.
class IconvReference {
public:
    IconvReference() : cd_(iconv_open("UTF-16LE", "UTF-8")) {}
    ~IconvReference() { iconv_close(cd_); }

    std::optional<std::u16string> convert(const std::string& utf8) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        std::vector<char> out(utf8.size() * 2 + 16);
        char* in = const_cast<char*>(utf8.data());
        std::size_t inLeft = utf8.size();
        char* outAt = out.data();
        std::size_t outLeft = out.size();
        if (iconv(cd_, &in, &inLeft, &outAt, &outLeft) == static_cast<std::size_t>(-1)) {
            return std::nullopt;
        }
        std::u16string units;
        for (const char* at = out.data(); at < outAt; at += 2) {
            units.push_back(
                static_cast<char16_t>(static_cast<unsigned char>(at[0]) | static_cast<unsigned char>(at[1]) << 8));
        }
        return units;
    }

    bool usable() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

private:
    iconv_t cd_;
};

std::optional<std::u16string> convert(const std::string& utf8) {
    try {
        return utf8ToUtf16(utf8);
    } catch (const Utf8ConversionException&) {
        return std::nullopt;
    }
}

void appendUtf8(std::string& out, char32_t scalar) {
    if (scalar < 0x80) {
        out += static_cast<char>(scalar);
    } else if (scalar < 0x800) {
        out += static_cast<char>(0xC0 | scalar >> 6);
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    } else if (scalar < 0x10000) {
        out += static_cast<char>(0xE0 | scalar >> 12);
        out += static_cast<char>(0x80 | (scalar >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | scalar >> 18);
        out += static_cast<char>(0x80 | (scalar >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (scalar >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    }
}

TEST(Utf8ToUtf16, ConvertsWellFormedText) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
    };
    const Case cases[] = {
        {"", u""},
        {"Vaelo Workload", u"Vaelo Workload"},
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)}, // NUL inside the length is text
        {"\x7F", u"\u007F"},
        {"\xC2\x80", u"\u0080"},
        {"\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
        {"\xDF\xBF", u"\u07FF"},
        {"\xE0\xA0\x80", u"\u0800"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xED\x9F\xBF", u"\uD7FF"}, // last scalar before the surrogates
        {"\xEE\x80\x80", u"\uE000"}, // first after them
        {"\xEF\xBF\xBE", u"\uFFFE"}, // a noncharacter is still a scalar value
        {"\xF0\x90\x80\x80", u"\U00010000"},
        {"\xF0\x9F\x98\x80!", u"\U0001F600!"}, // a surrogate pair, D83D DE00
        {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
    }
    EXPECT_EQ(utf8ToUtf16("\xF0\x9F\x98\x80"), (std::u16string{0xD83D, 0xDE00}));
}

TEST(Utf8ToUtf16, RejectsEveryKindOfMalformedSequence) {
    const std::string cases[] = {
        "\x80",         // a lone continuation byte
        "ok\xBF",       // ... after valid text
        "\xC3",         // truncated two-byte sequence
        "\xE2\x82",     // truncated three-byte sequence
        "\xF0\x9F\x98", // truncated four-byte sequence
        "\xE2\x82"
        "A",                        // a sequence cut short by ASCII
        "\xC0\x80",                 // overlong NUL
        "\xC1\xBF",                 // overlong two-byte form
        "\xE0\x9F\xBF",             // overlong three-byte form
        "\xF0\x8F\xBF\xBF",         // overlong four-byte form
        "\xED\xA0\x80",             // encoded high surrogate
        "\xED\xBF\xBF",             // encoded low surrogate
        "\xED\xA0\xBD\xED\xB8\x80", // a surrogate pair encoded as two sequences
        "\xF4\x90\x80\x80",         // above U+10FFFF
        "\xF5\x80\x80\x80",         // a lead byte beyond the range
        "\xF8\x88\x80\x80\x80",     // the old five-byte form
        "\xFE",
        "\xFF",
    };
    for (const std::string& utf8 : cases) {
        try {
            utf8ToUtf16(utf8);
            ADD_FAILURE() << "accepted " << testing::PrintToString(utf8);
        } catch (const Utf8ConversionException& error) {
            EXPECT_STREQ(error.what(), "Invalid UTF-8 sequence found in input string.");
            EXPECT_EQ(error.errorCode(), 1113u);
            EXPECT_EQ(error.direction(), Utf8ConversionException::Direction::Utf8ToUtf16);
            EXPECT_EQ(static_cast<std::uint32_t>(error.direction()), 0u);
        }
    }
}

TEST(Utf8ToUtf16, RefusesInputLongerThanAnInt) {
    // The length is checked before any byte is read, so a short buffer stands in for 2 GiB.
    const char bytes[4] = {'a', 'b', 'c', 'd'};
    for (const std::size_t size : {std::size_t{0x80000000}, std::size_t(-1)}) {
        try {
            utf8ToUtf16(bytes, size);
            ADD_FAILURE() << "accepted " << size << " bytes";
        } catch (const std::overflow_error& error) {
            EXPECT_STREQ(error.what(), "Input string too long: size_t-length doesn't fit into int.");
        }
    }
    EXPECT_EQ(utf8ToUtf16(bytes, 4), u"abcd");
}

TEST(Utf8ToUtf16, EveryScalarValueMatchesIconv) {
    IconvReference iconv;
    ASSERT_TRUE(iconv.usable());
    std::string utf8;
    for (char32_t scalar = 0; scalar <= 0x10FFFF; ++scalar) {
        if (scalar < 0xD800 || scalar > 0xDFFF) {
            appendUtf8(utf8, scalar);
        }
    }
    const std::optional<std::u16string> expected = iconv.convert(utf8);
    ASSERT_TRUE(expected.has_value());
    const std::u16string actual = utf8ToUtf16(utf8);
    ASSERT_EQ(actual.size(), expected->size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        ASSERT_EQ(actual[i], (*expected)[i]) << "unit " << i;
    }
}

TEST(Utf8ToUtf16, AcceptsExactlyWhatIconvAccepts) {
    IconvReference iconv;
    ASSERT_TRUE(iconv.usable());
    std::vector<std::string> inputs;
    // Every two-byte input, and every lead byte of a longer form with every second byte and
    // valid continuation bytes after it: this covers each boundary of the second byte's range.
    for (int first = 0; first < 256; ++first) {
        for (int second = 0; second < 256; ++second) {
            inputs.push_back({static_cast<char>(first), static_cast<char>(second)});
            if (first >= 0xE0) {
                inputs.push_back({static_cast<char>(first), static_cast<char>(second), '\x80', '\x80'});
                inputs.push_back({static_cast<char>(first), static_cast<char>(second), '\x80'});
            }
        }
    }
    for (const std::string& input : inputs) {
        ASSERT_EQ(convert(input), iconv.convert(input)) << testing::PrintToString(input);
    }
}

TEST(Utf8SequenceLength, TellsWhereWellFormedSequencesEnd) {
    const struct {
        std::string bytes;
        std::size_t length;
    } cases[] = {
        {"a", 1},     {"\xC3\xA9x", 2}, {"\xE2\x82\xAC", 3}, {"\xF0\x9F\x98\x80", 4}, {"\xE9", 0},
        {"\xE9x", 0}, {"\xC0\xAF", 0},  {"\xED\xA0\x80", 0}, {"\xE2\x82", 0},         {"\x80", 0},
        {"", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::utf8_sequence_length(c.bytes.data(), c.bytes.size()), c.length)
            << testing::PrintToString(c.bytes);
    }
}

TEST(Utf16ToUtf8, EveryScalarValueRoundTrips) {
    std::string utf8;
    for (char32_t scalar = 0; scalar <= 0x10FFFF; ++scalar) {
        if (scalar < 0xD800 || scalar > 0xDFFF) {
            appendUtf8(utf8, scalar);
        }
    }
    const std::u16string utf16 = utf8ToUtf16(utf8);
    const std::string back = utf16ToUtf8(utf16);
    ASSERT_EQ(back.size(), utf8.size());
    EXPECT_TRUE(back == utf8);
    EXPECT_EQ(utf16ToUtf8(u""), "");
    EXPECT_EQ(utf16ToUtf8(std::u16string(u"a\0b", 3)), std::string("a\0b", 3));
    EXPECT_EQ(utf16ToUtf8(std::u16string{0xD83D, 0xDE00}), "\xF0\x9F\x98\x80");
}

TEST(Utf16ToUtf8, RejectsLoneSurrogates) {
    const std::u16string cases[] = {
        {0xD800},                 // a high surrogate at the end
        {u'a', 0xDBFF},           // ... after valid text
        {0xD83D, u'x'},           // a high surrogate followed by something else
        {0xD83D, 0xD83D, 0xDE00}, // two high surrogates, only the second paired
        {0xDC00},                 // a low surrogate alone
        {0xDE00, 0xD83D},         // a pair in the wrong order
    };
    for (const std::u16string& utf16 : cases) {
        try {
            utf16ToUtf8(utf16);
            ADD_FAILURE() << "accepted " << utf16.size() << " units starting 0x" << std::hex << +utf16[0];
        } catch (const Utf8ConversionException& error) {
            EXPECT_STREQ(error.what(), "Invalid UTF-16 sequence found in input string.");
            EXPECT_EQ(error.errorCode(), 1113u);
            EXPECT_EQ(static_cast<std::uint32_t>(error.direction()), 1u);
        }
    }
}

TEST(Utf16ToUtf8, RefusesInputLongerThanAnInt) {
    const char16_t units[2] = {u'o', u'k'};
    try {
        utf16ToUtf8(units, std::size_t{0x80000000});
        ADD_FAILURE() << "accepted 0x80000000 units";
    } catch (const std::overflow_error& error) {
        EXPECT_STREQ(error.what(), "Input string too long: size_t-length doesn't fit into int.");
    }
    EXPECT_EQ(utf16ToUtf8(units, 2), "ok");
}

} // namespace
