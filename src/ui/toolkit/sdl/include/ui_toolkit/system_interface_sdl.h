#pragma once

// The toolkit's system interface on SDL: time from SDL's performance counter, mouse cursors by
// name, SDL's clipboard, SDL's text input while a text field has focus, and the log on the
// standard error stream.

#include "ui_toolkit/system_interface.h"

#include <array>
#include <cstdint>

struct SDL_Cursor;
struct SDL_Window;

class SystemInterface_SDL : public Rml::SystemInterface {
public:
    SystemInterface_SDL();
    ~SystemInterface_SDL() override;
    SystemInterface_SDL(const SystemInterface_SDL&) = delete;
    SystemInterface_SDL& operator=(const SystemInterface_SDL&) = delete;

    // The window the toolkit draws into: caret positions (in its pixels) become its points.
    void set_window(SDL_Window* window);

    // Seconds since construction.
    double GetElapsedTime() override;
    // "" and unknown names give the arrow; "move", "pointer", "resize", "cross", "text" and
    // "unavailable" their system cursors. Needs SDL's video subsystem; nothing happens without.
    void SetMouseCursor(const Rml::String& cursor_name) override;
    void SetClipboardText(const Rml::String& text) override;
    void GetClipboardText(Rml::String& text) override;
    // SDL's text input runs while a text field has focus, its candidate box at the caret (in
    // the window's pixels).
    void ActivateKeyboard(Rml::Vector2f caret_position, float line_height) override;
    void DeactivateKeyboard() override;

private:
    enum Cursor { kArrow, kMove, kPointer, kResize, kCross, kText, kUnavailable, kCursorCount };

    SDL_Window* window_ = nullptr;
    std::uint64_t start_ = 0;
    std::array<SDL_Cursor*, kCursorCount> cursors_{};
};
