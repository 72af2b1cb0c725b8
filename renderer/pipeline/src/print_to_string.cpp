#include "vaelo/print_to_string.h"

#include <cstdarg>
#include <cstdio>

namespace Vaelo {

std::string& printToString(std::string& out, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length <= 0) {
        out.clear();
    } else {
        out.resize(static_cast<std::size_t>(length));
        // The string keeps room for its terminator, which vsnprintf writes as the same '\0'.
        std::vsnprintf(out.data(), out.size() + 1, format, args);
    }
    va_end(args);
    return out;
}

} // namespace Vaelo
