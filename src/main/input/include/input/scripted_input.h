#pragma once

// Scripted input for diagnostics (the QX_INPUT variable): entries "start:TOKENS:duration"
// separated by ';', where TOKENS are button and stick words joined by '+'. For example
// "0:A+UP:1;1:B:0.5" holds A with the stick up for a second, then B for half a second.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plixo {

class ScriptedInput {
public:
    explicit ScriptedInput(std::string_view script);

    // Adds the entries active at t seconds after the script started: buttons are ORed in,
    // stick words override the stick axis they name.
    void apply(float t, std::uint16_t& buttons, float& x, float& y) const;

private:
    struct Entry {
        float start;
        float duration;
        std::vector<std::string> tokens;
    };
    std::vector<Entry> entries_;
};

} // namespace plixo
