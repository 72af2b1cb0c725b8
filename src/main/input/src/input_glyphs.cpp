/*
 * Produces the text shown for a binding: an icon-font character where a table has one, and plain
 * text with the number elsewhere. InputField::to_string picks a converter by input type, and the
 * converter looks up a code point and encodes it with utf8. Key strings are built once on first
 * use, while the button and axis tables are constants indexed by SDL's numbering. Ids can be
 * arbitrary integers from a settings file, so the converters check them before indexing.
 */
#include "input/input_glyphs.h"
#include "input/input_field.h"

#include <SDL_scancode.h>

#include <cstdint>
#include <cstdlib>
#include <unordered_map>

namespace plixo {
namespace {

// Encodes in one to three bytes, which covers code points up to U+FFFF; a table entry above that
// would need a fourth branch. For example U+2460 becomes E2 91 A0.
std::string utf8(char32_t code_point) {
    std::string out;
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
    return out;
}

std::unordered_map<int, std::string> build_key_glyphs() {
    std::unordered_map<int, std::string> glyphs;
    for (int i = 0; i < 26; ++i) {
        // Relies on both SDL's letter scancodes and the fullwidth letters being consecutive: i = 2
        // maps C to U+FF23.
        glyphs[SDL_SCANCODE_A + i] = utf8(U'\uFF21' + static_cast<char32_t>(i)); // fullwidth letters
    }
    for (int i = 0; i < 9; ++i) {
        glyphs[SDL_SCANCODE_1 + i] = utf8(U'\uFF11' + static_cast<char32_t>(i));
    }
    // Zero cannot join the loop above: SDL puts its scancode after 9, while Unicode puts the digit
    // before 1.
    glyphs[SDL_SCANCODE_0] = utf8(U'\uFF10');
    for (int i = 0; i < 12; ++i) {
        // The circled numbers run on from 1, so F1 gets U+2460 and F12 gets U+246B.
        glyphs[SDL_SCANCODE_F1 + i] = utf8(U'\u2460' + static_cast<char32_t>(i));
    }
    const std::pair<SDL_Scancode, char32_t> singles[] = {
        {SDL_SCANCODE_RETURN, U'\u242E'},      {SDL_SCANCODE_ESCAPE, U'\u242F'},
        {SDL_SCANCODE_BACKSPACE, U'\u242D'},   {SDL_SCANCODE_TAB, U'\u242B'},
        {SDL_SCANCODE_SPACE, U'\u243A'},       {SDL_SCANCODE_CAPSLOCK, U'\u242C'},
        {SDL_SCANCODE_PRINTSCREEN, U'\u2430'}, {SDL_SCANCODE_SCROLLLOCK, U'\u2431'},
        {SDL_SCANCODE_PAUSE, U'\u2432'},       {SDL_SCANCODE_INSERT, U'\u2434'},
        {SDL_SCANCODE_HOME, U'\u2435'},        {SDL_SCANCODE_PAGEUP, U'\u2436'},
        {SDL_SCANCODE_DELETE, U'\u2437'},      {SDL_SCANCODE_END, U'\u2438'},
        {SDL_SCANCODE_PAGEDOWN, U'\u2439'},    {SDL_SCANCODE_NUMLOCKCLEAR, U'\u2433'},
        {SDL_SCANCODE_RIGHT, U'\u23F5'},       {SDL_SCANCODE_LEFT, U'\u23F4'},
        {SDL_SCANCODE_DOWN, U'\u23F7'},        {SDL_SCANCODE_UP, U'\u23F6'},
    };
    for (const auto& [scancode, glyph] : singles) {
        glyphs[scancode] = utf8(glyph);
    }
    // Both shift keys share one glyph, so a leading letter tells left from right.
    glyphs[SDL_SCANCODE_LSHIFT] = "L" + utf8(U'\u2429');
    glyphs[SDL_SCANCODE_RSHIFT] = "R" + utf8(U'\u2429');
    return glyphs;
}

const std::unordered_map<int, std::string>& key_glyphs() {
    // Built on the first call, which C++ guarantees happens once even with several threads, and
    // only read afterwards.
    static const std::unordered_map<int, std::string> glyphs = build_key_glyphs();
    return glyphs;
}

// Indexed by SDL game-controller button; 0 where the icon font has no glyph (misc, paddles).
constexpr char32_t kButtonGlyphs[kControllerButtonCount] = {
    U'\u21A7', U'\u21A6', U'\u21A4', U'\u21A5', U'\u21FA', U'\u21F9', U'\u21FB',
    U'\u21BA', U'\u21BB', U'\u2198', U'\u2199', U'\u219F', U'\u21A1', U'\u219E',
    U'\u21A0', 0,         0,         0,         0,         0,         U'\u21E7',
};

// Indexed by |axis id| - 1: the glyph of the positive and of the negative direction.
constexpr char32_t kAxisGlyphs[kControllerAxisIdLimit][2] = {
    {U'\u21C0', U'\u21BC'}, {U'\u21C2', U'\u21BE'}, {U'\u21C1', U'\u21BD'},
    {U'\u21C3', U'\u21BF'}, {U'\u2196', U'\u21DC'}, {U'\u2197', U'\u21DD'},
};

} // namespace

std::string keyboard_key_to_string(int scancode) {
    const auto& glyphs = key_glyphs();
    // find leaves the shared map unchanged for an unknown scancode, which then appears as its bare
    // number.
    if (auto it = glyphs.find(scancode); it != glyphs.end()) {
        return it->second;
    }
    return std::to_string(scancode);
}

std::string controller_button_to_string(int button) {
    // The range tests must precede the table access they guard. A zero entry takes the text route
    // as well, so button 15 shows as "Button 15".
    if (button >= 0 && button < kControllerButtonCount && kButtonGlyphs[button] != 0) {
        return utf8(kButtonGlyphs[button]);
    }
    return "Button " + std::to_string(button);
}

std::string controller_axis_to_string(int axis_id) {
    // 64-bit so that INT_MIN, which a settings file may hold, has a magnitude.
    const std::int64_t magnitude = std::llabs(static_cast<std::int64_t>(axis_id));
    if (magnitude >= 1 && magnitude <= kControllerAxisIdLimit) {
        // The row is the zero-based axis and the column is the direction: id -2 takes row 1,
        // column 1, which is U+21BE.
        return utf8(kAxisGlyphs[magnitude - 1][axis_id > 0 ? 0 : 1]);
    }
    // Shows the zero-based axis number with its direction, so an id of 100, past the limit, reads
    // "Axis 99+".
    return "Axis " + std::to_string(magnitude - 1) + (axis_id > 0 ? "+" : "-");
}

std::string InputField::to_string() const {
    switch (input_type) {
    case InputType::None:
        return {};
    case InputType::Keyboard:
        return keyboard_key_to_string(input_id);
    case InputType::ControllerButton:
        return controller_button_to_string(input_id);
    case InputType::ControllerAxis:
        return controller_axis_to_string(input_id);
    }
    // Reached when the type number matches none of the cases, which a settings file can bring
    // about. Type 99 with id 4 gives "99,4".
    return std::to_string(static_cast<std::uint32_t>(input_type)) + "," + std::to_string(input_id);
}

} // namespace plixo
