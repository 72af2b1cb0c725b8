/*
 * Answers the toolkit's platform requests with SDL calls. The start count taken at construction is
 * the zero of the clock, cursors are created on demand and kept until destruction, and the window,
 * if one is set, is used only to scale the caret rectangle for text input.
 */
#include "ui_toolkit/system_interface_sdl.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <utility>

SystemInterface_SDL::SystemInterface_SDL() : start_(SDL_GetPerformanceCounter()) {}

// Slots of cursors that were never requested are still null and are skipped.
SystemInterface_SDL::~SystemInterface_SDL() {
    for (SDL_Cursor* cursor : cursors_)
        if (cursor)
            SDL_FreeCursor(cursor);
}

void SystemInterface_SDL::set_window(SDL_Window* window) {
    window_ = window;
}

double SystemInterface_SDL::GetElapsedTime() {
    // The counts are subtracted as integers before the conversion, so a large counter value costs
    // no precision.
    return static_cast<double>(SDL_GetPerformanceCounter() - start_) /
           static_cast<double>(SDL_GetPerformanceFrequency());
}

void SystemInterface_SDL::SetMouseCursor(const Rml::String& cursor_name) {
    static constexpr std::pair<const char*, int> kNames[] = {{"move", kMove},     {"pointer", kPointer},
                                                             {"resize", kResize}, {"cross", kCross},
                                                             {"text", kText},     {"unavailable", kUnavailable}};
    // Indexed by Cursor, so the entries must stay in the order of that enum.
    static constexpr SDL_SystemCursor kSystemCursors[kCursorCount] = {
        SDL_SYSTEM_CURSOR_ARROW,     SDL_SYSTEM_CURSOR_SIZEALL, SDL_SYSTEM_CURSOR_HAND, SDL_SYSTEM_CURSOR_SIZENWSE,
        SDL_SYSTEM_CURSOR_CROSSHAIR, SDL_SYSTEM_CURSOR_IBEAM,   SDL_SYSTEM_CURSOR_NO};
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0)
        return;
    int cursor = kArrow;
    for (const auto& [name, index] : kNames)
        if (cursor_name == name)
            cursor = index;
    // Made on first use: the video subsystem may start after this interface does.
    SDL_Cursor*& made = cursors_[static_cast<std::size_t>(cursor)];
    // A failed creation leaves the slot null, so the next request for this cursor tries again.
    if (!made)
        made = SDL_CreateSystemCursor(kSystemCursors[cursor]);
    if (made)
        SDL_SetCursor(made);
}

void SystemInterface_SDL::SetClipboardText(const Rml::String& text) {
    SDL_SetClipboardText(text.c_str());
}

void SystemInterface_SDL::GetClipboardText(Rml::String& text) {
    char* clipboard = SDL_GetClipboardText();
    text = clipboard ? clipboard : "";
    // SDL hands over the buffer, so it is released once its text has been copied.
    SDL_free(clipboard);
}

void SystemInterface_SDL::ActivateKeyboard(Rml::Vector2f caret_position, float line_height) {
    // The toolkit works in the window's pixels; SDL places the candidate box in window points,
    // which differ from pixels on high-density displays.
    float scale_x = 1.0f, scale_y = 1.0f;
    if (window_) {
        int points_w = 0, points_h = 0, pixels_w = 0, pixels_h = 0;
        SDL_GetWindowSize(window_, &points_w, &points_h);
        SDL_GetWindowSizeInPixels(window_, &pixels_w, &pixels_h);
        // Zero sizes keep the scale at 1 and avoid a division by zero. A window of 800 points and
        // 1600 pixels gives 0.5, so a caret at pixel 300 lands on point 150.
        if (points_w > 0 && points_h > 0 && pixels_w > 0 && pixels_h > 0) {
            scale_x = static_cast<float>(points_w) / static_cast<float>(pixels_w);
            scale_y = static_cast<float>(points_h) / static_cast<float>(pixels_h);
        }
    }
    // Converting a float outside int's range is undefined, so values are clamped first, and
    // infinities and NaN become 0.
    auto points = [](float value, float scale) {
        value *= scale;
        return std::isfinite(value) ? static_cast<int>(std::clamp(value, -1.0e6f, 1.0e6f)) : 0;
    };
    SDL_Rect caret{points(caret_position.x, scale_x), points(caret_position.y, scale_y), 1,
                   std::max(1, points(line_height, scale_y))};
    // The rectangle is set before input starts, so the candidate box has its place from the
    // beginning.
    SDL_SetTextInputRect(&caret);
    SDL_StartTextInput();
}

void SystemInterface_SDL::DeactivateKeyboard() {
    SDL_StopTextInput();
}
