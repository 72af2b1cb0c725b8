/*
 * Converts strictly between UTF-8 and UTF-16, throwing on malformed input instead of substituting
 * characters. Each direction makes two passes: the first validates and counts the output units,
 * the second writes into a string of exactly that length. The second pass checks nothing itself,
 * so both must walk the input in the same way. decodeSequence does the UTF-8 reading for
 * utf8ToUtf16 and for utf8_sequence_length, which reports a bad sequence as 0 rather than
 * throwing.
 */
#include "platform/utf_conversion.h"

#include <limits>

namespace win32 {

namespace {

// The length of the well-formed sequence at `bytes` (1 to 4), with its scalar value, or 0 when
// the bytes there do not start one. The second byte's range is what excludes overlong forms,
// surrogates (ED A0..BF) and values above U+10FFFF (F4 90..BF); every further byte is a plain
// continuation byte.
std::size_t decodeSequence(const unsigned char* bytes, std::size_t available, char32_t& scalar) {
    const unsigned char lead = bytes[0];
    if (lead < 0x80) {
        scalar = lead;
        return 1;
    }
    std::size_t length;
    unsigned char secondMin = 0x80;
    unsigned char secondMax = 0xBF;
    // Leads 0x80 to 0xBF are continuation bytes, and 0xC0 and 0xC1 could only spell values below
    // 0x80 in overlong form; they all fall through to the final else.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        scalar = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        scalar = lead & 0x0F;
        if (lead == 0xE0) {
            secondMin = 0xA0;
        } else if (lead == 0xED) {
            secondMax = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        scalar = lead & 0x07;
        if (lead == 0xF0) {
            secondMin = 0x90;
        } else if (lead == 0xF4) {
            secondMax = 0x8F;
        }
    } else {
        return 0;
    }
    // The length test comes first so that a sequence cut off by the end of the input gives 0
    // before bytes[1] is read.
    if (available < length || bytes[1] < secondMin || bytes[1] > secondMax) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((bytes[i] & 0xC0) != 0x80) {
            return 0;
        }
        // Each further byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC. After a
        // return of 0, scalar may be unset or half built and must not be used.
        scalar = (scalar << 6) | (bytes[i] & 0x3F);
    }
    return length;
}

[[noreturn]] void throwInvalid() {
    throw Utf8ConversionException("Invalid UTF-8 sequence found in input string.", noUnicodeTranslationError,
                                  Utf8ConversionException::Direction::Utf8ToUtf16);
}

void checkLength(std::size_t size) {
    if (size > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        throw std::overflow_error("Input string too long: size_t-length doesn't fit into int.");
    }
}

bool isHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

} // namespace

std::u16string utf8ToUtf16(const std::string& utf8) {
    return utf8ToUtf16(utf8.data(), utf8.size());
}

std::u16string utf8ToUtf16(const char* utf8, std::size_t size) {
    // Returning here means the pointer is not read for an empty input.
    if (size == 0) {
        return {};
    }
    checkLength(size);
    const auto* bytes = reinterpret_cast<const unsigned char*>(utf8);

    // Measure first, so that the result is allocated once at its exact length and nothing is
    // allocated for invalid input.
    std::size_t units = 0;
    for (std::size_t at = 0; at < size;) {
        char32_t scalar;
        const std::size_t length = decodeSequence(bytes + at, size - at, scalar);
        if (length == 0) {
            throwInvalid();
        }
        // Values from 0x10000 up need a surrogate pair, hence two units.
        units += scalar >= 0x10000 ? 2 : 1;
        at += length;
    }

    std::u16string utf16(units, u'\0');
    std::size_t out = 0;
    for (std::size_t at = 0; at < size;) {
        char32_t scalar;
        // The first pass accepted these same bytes, so the length is not 0 here; a 0 would keep
        // the loop from advancing.
        at += decodeSequence(bytes + at, size - at, scalar);
        if (scalar >= 0x10000) {
            // U+1F600 leaves 0xF600: the upper ten bits, 0x3D, give D83D and the lower ten, 0x200,
            // give DE00.
            scalar -= 0x10000;
            utf16[out++] = static_cast<char16_t>(0xD800 + (scalar >> 10));
            utf16[out++] = static_cast<char16_t>(0xDC00 + (scalar & 0x3FF));
        } else {
            utf16[out++] = static_cast<char16_t>(scalar);
        }
    }
    return utf16;
}

std::string utf16ToUtf8(const std::u16string& utf16) {
    return utf16ToUtf8(utf16.data(), utf16.size());
}

std::string utf16ToUtf8(const char16_t* utf16, std::size_t size) {
    if (size == 0) {
        return {};
    }
    checkLength(size);

    // Measure first, as the other direction does: one allocation of the exact length, none for
    // invalid input.
    std::size_t bytes = 0;
    for (std::size_t at = 0; at < size; ++at) {
        const char16_t unit = utf16[at];
        if (unit < 0x80) {
            bytes += 1;
        } else if (unit < 0x800) {
            bytes += 2;
        } else if (isHighSurrogate(unit) && at + 1 < size && isLowSurrogate(utf16[at + 1])) {
            bytes += 4;
            ++at;
        } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
            throw Utf8ConversionException("Invalid UTF-16 sequence found in input string.", noUnicodeTranslationError,
                                          Utf8ConversionException::Direction::Utf16ToUtf8);
        } else {
            bytes += 3;
        }
    }

    std::string utf8(bytes, '\0');
    std::size_t out = 0;
    for (std::size_t at = 0; at < size; ++at) {
        char32_t scalar = utf16[at];
        if (isHighSurrogate(utf16[at])) {
            // The first pass proved that a low surrogate follows, so ++at stays in range. D83D
            // DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            scalar = 0x10000 + ((scalar - 0xD800) << 10) + (utf16[++at] - 0xDC00);
        }
        if (scalar < 0x80) {
            utf8[out++] = static_cast<char>(scalar);
        } else if (scalar < 0x800) {
            utf8[out++] = static_cast<char>(0xC0 | scalar >> 6);
            utf8[out++] = static_cast<char>(0x80 | (scalar & 0x3F));
        } else if (scalar < 0x10000) {
            // The shift binds tighter than the |. U+20AC gives 0xE0 | 0x2, 0x80 | 0x02 and 0x80 |
            // 0x2C, that is E2 82 AC.
            utf8[out++] = static_cast<char>(0xE0 | scalar >> 12);
            utf8[out++] = static_cast<char>(0x80 | (scalar >> 6 & 0x3F));
            utf8[out++] = static_cast<char>(0x80 | (scalar & 0x3F));
        } else {
            utf8[out++] = static_cast<char>(0xF0 | scalar >> 18);
            utf8[out++] = static_cast<char>(0x80 | (scalar >> 12 & 0x3F));
            utf8[out++] = static_cast<char>(0x80 | (scalar >> 6 & 0x3F));
            utf8[out++] = static_cast<char>(0x80 | (scalar & 0x3F));
        }
    }
    return utf8;
}

} // namespace win32

namespace platform {

std::size_t utf8_sequence_length(const char* bytes, std::size_t available) {
    char32_t scalar = 0;
    // decodeSequence reads its first byte before looking at available, so zero has to be answered
    // here.
    return available == 0 ? 0 : win32::decodeSequence(reinterpret_cast<const unsigned char*>(bytes), available, scalar);
}

} // namespace platform
