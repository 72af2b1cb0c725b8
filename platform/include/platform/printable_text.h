#pragma once

// Text from outside the program (a name from a mod package or from a mod's call, a line of a
// file it reads) as a message quotes it: nothing in it reaches a terminal or a box as a control
// character, and nothing is hidden from the reader.

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace platform {

enum class Escaped {
    Controls,    // control characters and DEL; every other byte (UTF-8 text) as it is
    AllButAscii, // every byte but printable ASCII, for text that should be ASCII alone
};

// `text` with each byte that `escaped` names written as "\xXX" (upper-case hexadecimal). Only the
// first `max_bytes` bytes are quoted; a longer text ends in "...".
std::string printable_text(std::string_view text, Escaped escaped = Escaped::Controls,
                           std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

} // namespace platform
