/*
 * Checks that a filter built from UTF-8 strings holds them as UTF-16, can be turned back into the
 * UTF-8 form a file chooser takes, and rejects malformed input by throwing from the constructor.
 */
#include "vaelo/file_filter.h"

#include <gtest/gtest.h>

#include "platform/utf_conversion.h"

namespace {

using Vaelo::FileFilter;

TEST(FileFilterTest, ConvertsNameAndSpecToUtf16) {
    struct Case {
        const char* name;
        const char* spec;
        std::u16string wideName;
        std::u16string wideSpec;
    };
    const Case cases[] = {
        {"", "", u"", u""},
        {"Image Files", "dds,png", u"Image Files", u"dds,png"},
        // Accented letters and a character outside the basic plane (a surrogate pair).
        {"Texturas de Pel\xC3\xB3n \xF0\x9F\x8E\xA8", "vlz", u"Texturas de Pel\u00F3n \U0001F3A8", u"vlz"},
    };
    for (const Case& c : cases) {
        const FileFilter filter(c.name, c.spec);
        EXPECT_EQ(filter.name, c.wideName) << c.name;
        EXPECT_EQ(filter.spec, c.wideSpec) << c.spec;
    }
    const FileFilter images("Image Files", "dds,png");
    // The length counts UTF-16 units without a terminator: three letters, the comma at index 3 and
    // three more letters.
    ASSERT_EQ(images.spec.size(), 7u);
    EXPECT_EQ(images.spec[3], u',');
    EXPECT_EQ(FileFilter("Pel\xC3\xB3n", "").name[3], char16_t{0x00F3});
}

TEST(FileFilterTest, ChooserFormKeepsTheTextAndSplitsTheExtensions) {
    // The doubled comma leaves an empty entry between the extensions, which the chooser form
    // drops.
    const FileFilter filter("Texturas de Pel\xC3\xB3n", "vlz,,zip");
    EXPECT_EQ(filter.chooserFilter(), (platform::FileChooserFilter{"Texturas de Pel\xC3\xB3n", {"vlz", "zip"}}));
}

TEST(FileFilterTest, InvalidUtf8InEitherStringThrows) {
    // A stray continuation byte in the name, a truncated sequence in the extension list.
    EXPECT_THROW(FileFilter("bad \x80 name", "png"), win32::Utf8ConversionException);
    EXPECT_THROW(FileFilter("Images", "pn\xC3"), win32::Utf8ConversionException);
    // The exception is caught by hand so that its error code and direction can be read. The
    // extension string ends after two bytes of a three-byte sequence.
    try {
        FileFilter filter("JSON", "js\xE2\x82");
        ADD_FAILURE() << "no exception";
    } catch (const win32::Utf8ConversionException& error) {
        EXPECT_EQ(error.errorCode(), win32::noUnicodeTranslationError);
        EXPECT_EQ(error.direction(), win32::Utf8ConversionException::Direction::Utf8ToUtf16);
    }
}

} // namespace
