#pragma once

// The conversions between the renderer's UTF-8 text and the UTF-16 text of Windows (object
// names, file-dialog filters, library paths, adapter names). They stand in for the system's
// strict conversions: text that is not well-formed is an error, never replaced.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace win32 {

// The Windows error code of a conversion that met an invalid sequence.
inline constexpr std::uint32_t noUnicodeTranslationError = 1113;

class Utf8ConversionException : public std::runtime_error {
public:
    enum class Direction : std::uint32_t {
        Utf8ToUtf16 = 0,
        Utf16ToUtf8 = 1,
    };

    Utf8ConversionException(const char* message, std::uint32_t errorCode, Direction direction)
        : std::runtime_error(message), errorCode_(errorCode), direction_(direction) {}

    // Tells an invalid sequence (noUnicodeTranslationError) from other failures.
    std::uint32_t errorCode() const noexcept { return errorCode_; }
    Direction direction() const noexcept { return direction_; }

private:
    std::uint32_t errorCode_;
    Direction direction_;
};

// Converts every byte of the input, NUL bytes included. An empty input gives an empty result.
// Throws std::overflow_error for an input of more than 0x7FFFFFFF bytes and
// Utf8ConversionException (noUnicodeTranslationError) for one that is not well-formed UTF-8:
// a stray continuation byte, a truncated or overlong sequence, an encoded surrogate, a value
// above U+10FFFF or a byte that never occurs in UTF-8.
std::u16string utf8ToUtf16(const std::string& utf8);
// The same for `size` bytes at `utf8`. The length is checked before any byte is read.
std::u16string utf8ToUtf16(const char* utf8, std::size_t size);

// Converts every unit of the input, NUL units included. An empty input gives an empty result.
// Throws std::overflow_error for an input of more than 0x7FFFFFFF units and
// Utf8ConversionException (noUnicodeTranslationError) for a surrogate that is not part of a
// high-low pair.
std::string utf16ToUtf8(const std::u16string& utf16);
// The same for `size` units at `utf16`. The length is checked before any unit is read.
std::string utf16ToUtf8(const char16_t* utf16, std::size_t size);

} // namespace win32

namespace platform {

// The length (1 to 4) of the well-formed UTF-8 sequence that starts at `bytes`, of which
// `available` bytes may be read, or 0 when the bytes there start none (by the rules above).
std::size_t utf8_sequence_length(const char* bytes, std::size_t available);

} // namespace platform
