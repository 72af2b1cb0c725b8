#pragma once

// What the toolkit asks of the platform: time, logging, the mouse cursor, the clipboard and the
// on-screen text input.

#include "ui_toolkit/types.h"

namespace Rml {

namespace Log {
enum Type { LT_ALWAYS = 0, LT_ERROR, LT_ASSERT, LT_WARNING, LT_INFO, LT_DEBUG };
// Formats a message (printf style) and hands it to the system interface's LogMessage. Checked as
// the C library's C99 vsnprintf formats (gnu_printf: on Windows mingw-w64's own, not the
// system's, which knows no "%zu").
void Message(Type type, const char* format, ...) __attribute__((format(gnu_printf, 2, 3)));
} // namespace Log

class SystemInterface {
public:
    virtual ~SystemInterface() = default;
    // Seconds since an arbitrary start; never goes back.
    virtual double GetElapsedTime();
    // Writes the message (to the standard error stream by default); returns true to go on.
    virtual bool LogMessage(Log::Type type, const String& message);
    virtual void SetMouseCursor(const String& cursor_name);
    virtual void SetClipboardText(const String& text);
    virtual void GetClipboardText(String& text);
    // A text field took focus (caret position and line height in context pixels) or lost it.
    virtual void ActivateKeyboard(Vector2f caret_position, float line_height);
    virtual void DeactivateKeyboard();
};

} // namespace Rml
