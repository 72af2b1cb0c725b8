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
    if (available < length || bytes[1] < secondMin || bytes[1] > secondMax) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((bytes[i] & 0xC0) != 0x80) {
            return 0;
        }
        scalar = (scalar << 6) | (bytes[i] & 0x3F);
    }
    return length;
}

[[noreturn]] void throwInvalid() {
    throw Utf8ConversionException("Invalid UTF-8 sequence found in input string.", noUnicodeTranslationError,
                                  Utf8ConversionException::Direction::Utf8ToUtf16);
}

} // namespace

std::u16string utf8ToUtf16(const std::string& utf8) {
    return utf8ToUtf16(utf8.data(), utf8.size());
}

std::u16string utf8ToUtf16(const char* utf8, std::size_t size) {
    if (size == 0) {
        return {};
    }
    if (size > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        throw std::overflow_error("Input string too long: size_t-length doesn't fit into int.");
    }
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
        units += scalar >= 0x10000 ? 2 : 1;
        at += length;
    }

    std::u16string utf16(units, u'\0');
    std::size_t out = 0;
    for (std::size_t at = 0; at < size;) {
        char32_t scalar;
        at += decodeSequence(bytes + at, size - at, scalar);
        if (scalar >= 0x10000) {
            scalar -= 0x10000;
            utf16[out++] = static_cast<char16_t>(0xD800 + (scalar >> 10));
            utf16[out++] = static_cast<char16_t>(0xDC00 + (scalar & 0x3FF));
        } else {
            utf16[out++] = static_cast<char16_t>(scalar);
        }
    }
    return utf16;
}

} // namespace win32
