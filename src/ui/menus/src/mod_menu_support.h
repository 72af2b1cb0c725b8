#pragma once

// What the mods tab's element classes share: making a child in the open context, and the look
// and navigation target of its bars.

#include "plixoui/ui_color.h"
#include "plixoui/ui_context.h"

#include <memory>
#include <utility>

namespace plixoui::detail {

inline constexpr Color kModBarBackground{0, 0, 0, 89};
inline constexpr Color kModBarDivider{255, 255, 255, 25};
// The id selector of the mods tab's header in the configuration document.
inline constexpr const char* kModsTabSelector = "#tab_mods";

// A new element of kind T, made and owned by the calling thread's open context.
template <typename T, typename... Args> T* make_child(Args&&... args) {
    return add_resource(get_current_context(), std::make_unique<T>(std::forward<Args>(args)...));
}

} // namespace plixoui::detail
