#pragma once

// What several element kinds share.

#include "plixoui/ui_element.h"

#include <cstdint>

namespace plixoui::detail {

// The period of the pulse a focused option or slider handle shows.
inline constexpr std::uint32_t kFocusPulsePeriodMs = 750;

// A kind that can be clicked shows whether it is enabled: the "disabled" look, the pointer, and
// whether it can take focus.
inline void show_enabled(Element& element, bool enabled) {
    element.set_style_enabled("disabled", !enabled);
    element.set_cursor(enabled ? Cursor::Pointer : Cursor::None);
    element.set_focusable(enabled);
}

} // namespace plixoui::detail
