#include "plixoui/error_message.h"

#include <SDL.h>

#include <atomic>
#include <cstdio>

#include "glue/modal_box.h"

namespace plixoui {
namespace {

constexpr const char* kErrorBoxTitle = "Brumel 64: Plixoiled";

void sdl_error_box(const char* text) {
    show_system_error_box(kErrorBoxTitle, text);
}

std::atomic<ErrorBox> installed_box{&sdl_error_box};

bool is_continuation_byte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

std::size_t code_points(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) {
        count += is_continuation_byte(c) ? 0 : 1;
    }
    return count;
}

// The byte length of the first `count` code points of `text` (all of it when it has fewer).
std::size_t prefix_bytes(std::string_view text, std::size_t count) {
    std::size_t bytes = 0;
    for (std::size_t seen = 0; bytes < text.size(); ++bytes) {
        if (!is_continuation_byte(text[bytes]) && seen++ == count) {
            break;
        }
    }
    return bytes;
}

// Appends one line of the text (no line break in it) to `out`, wrapped.
void wrap_line(std::string_view line, std::size_t width, std::string& out) {
    std::size_t used = 0; // code points on the output line so far
    bool line_started = false;
    std::size_t start = 0;
    while (start <= line.size()) {
        std::size_t end = line.find(' ', start);
        if (end == std::string_view::npos) {
            end = line.size();
        }
        std::string_view word = line.substr(start, end - start);
        start = end + 1;
        std::size_t length = code_points(word);
        if (line_started && used + 1 + length <= width) {
            out += ' ';
            out += word;
            used += 1 + length;
            continue;
        }
        if (line_started) {
            out += '\n';
            used = 0;
        }
        line_started = true;
        while (length > width) {
            // After the last separator of the part that fits, so that folder names stay whole.
            std::size_t cut = prefix_bytes(word, width);
            const std::size_t separator = word.substr(0, cut).find_last_of("/\\");
            if (separator != std::string_view::npos && separator > 0) {
                cut = separator + 1;
            }
            out += word.substr(0, cut);
            out += '\n';
            // Counted by what was cut, not by what is left: recounting the rest made an unbroken
            // text quadratic in its length.
            length -= code_points(word.substr(0, cut));
            word.remove_prefix(cut);
        }
        out += word;
        used = length;
    }
}

} // namespace

std::string wrap_box_text(std::string_view text, std::size_t width) {
    if (width == 0) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size() + text.size() / width + 1);
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        wrap_line(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start), width, out);
        if (end == std::string_view::npos) {
            return out;
        }
        out += '\n';
        start = end + 1;
    }
}

void show_system_error_box(const char* title, const char* text) {
    // Without a display the box cannot open; the line on standard output still reports it.
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, wrap_box_text(text).c_str(), nullptr);
}

void show_error_box(const char* text) {
    // Modal: input meanwhile is not acted on afterwards, a termination signal does not wait for
    // the player, and the process SDL forks to show the box on X11 ends with the program.
    const glue::ModalBoxScope open;
    installed_box.load(std::memory_order_acquire)(text);
}

void show_error_message(const char* text) {
    show_error_box(text);
    std::printf("[ERROR] %s\n", text);
    std::fflush(stdout);
}

void set_error_box(ErrorBox box) {
    installed_box.store(box ? box : &sdl_error_box, std::memory_order_release);
}

} // namespace plixoui
