#pragma once

// Library editors key each entry's widgets by the entry's name.

#include <string>

#include "vaelo/imgui_compat.h"

namespace Vaelo {

inline void pushNameId(const std::string& name) {
    ImGui::PushID(name.data(), name.data() + name.size());
}

} // namespace Vaelo
