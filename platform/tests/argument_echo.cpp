// Writes each argument it was given (without the program name) to standard output, each
// followed by a NUL, as UTF-8.
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include <string>

#include "platform/utf_conversion.h"

int wmain(int argc, wchar_t** argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    for (int i = 1; i < argc; i++) {
        const std::u16string wide(reinterpret_cast<const char16_t*>(argv[i]));
        const std::string text = win32::utf16ToUtf8(wide);
        std::fwrite(text.c_str(), 1, text.size() + 1, stdout);
    }
    return 0;
}
#else
int main(int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        std::fwrite(argv[i], 1, std::strlen(argv[i]) + 1, stdout);
    }
    return 0;
}
#endif
