/*
 * Replays controller input from a text script: the constructor parses entries such as "2:A+UP:0.5"
 * (start, tokens, duration) once, and apply adds whatever is active at time t to the caller's
 * buttons and stick.
 */
#include "input/scripted_input.h"
#include "input/game_input.h"

#include <cstdlib>
#include <utility>

namespace plixo {
namespace {

// Numbers are read as strtof reads them: leading text that is no number gives 0.
float leading_number(std::string_view text) {
    // strtof needs a terminated string, which a view into the script is not.
    const std::string copy(text);
    return std::strtof(copy.c_str(), nullptr);
}

struct ButtonWord {
    std::string_view word;
    std::uint16_t bit;
};

constexpr ButtonWord kButtonWords[] = {
    {"A", 0x8000},  {"B", 0x4000},  {"Z", 0x2000},  {"L", 0x0020},  {"R", 0x0010},  {"START", 0x1000}, {"DU", 0x0800},
    {"DD", 0x0400}, {"DL", 0x0200}, {"DR", 0x0100}, {"CU", 0x0008}, {"CD", 0x0004}, {"CL", 0x0002},    {"CR", 0x0001},
};

} // namespace

ScriptedInput::ScriptedInput(std::string_view script) {
    while (true) {
        const std::size_t end = script.find(';');
        const std::string_view entry = script.substr(0, end);
        const std::size_t first = entry.find(':');
        const std::size_t last = entry.rfind(':');
        // An entry needs a start, a token list and a duration; anything less is skipped.
        if (first != std::string_view::npos && last != first) {
            // Parsing the whole entry yields the start, as strtof stops at the first colon.
            Entry parsed{leading_number(entry), leading_number(entry.substr(last + 1)), {}};
            std::string_view tokens = entry.substr(first + 1, last - first - 1);
            while (true) {
                const std::size_t plus = tokens.find('+');
                // Each token is copied, so the entries do not depend on the script text
                // afterwards.
                parsed.tokens.emplace_back(tokens.substr(0, plus));
                if (plus == std::string_view::npos) {
                    break;
                }
                tokens.remove_prefix(plus + 1);
            }
            entries_.push_back(std::move(parsed));
        }
        if (end == std::string_view::npos) {
            break;
        }
        script.remove_prefix(end + 1);
    }
}

void ScriptedInput::apply(float t, std::uint16_t& buttons, float& x, float& y) const {
    for (const Entry& entry : entries_) {
        // The end is exclusive: start 2 with duration 1 is active at 2 but no longer at 3, so
        // back-to-back entries do not overlap.
        if (!(entry.start <= t && t < entry.start + entry.duration)) {
            continue;
        }
        // Buttons add up across entries, while a later direction overwrites an earlier one on the
        // same axis. Words must match exactly; unknown ones do nothing.
        for (const std::string& token : entry.tokens) {
            for (const ButtonWord& button : kButtonWords) {
                if (token == button.word) {
                    buttons |= button.bit;
                }
            }
            if (token == "UP") {
                y = 1;
            } else if (token == "DOWN") {
                y = -1;
            } else if (token == "LEFT") {
                x = -1;
            } else if (token == "RIGHT") {
                x = 1;
            }
        }
    }
}

} // namespace plixo
