#pragma once

// The inspector's window layout file is ImGui's own, and ImGui's loader trusts it: a table
// section that claims a column count outside 1 to 64, or a column whose order or sort position
// lies outside its table, makes it write outside its records (at the first frame, or when the
// table is shown). The file is checked before ImGui reads it, and one that ImGui could not have
// written is set aside.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace Vaelo {

// Files larger than this are no layout ImGui wrote; they are not read at all.
inline constexpr std::uintmax_t InspectorLayoutMaxBytes = 4 << 20;

// Why ImGui must not read the layout text, or empty when it may.
std::string inspectorLayoutProblem(std::string_view text);

// Checks the layout file at `path`; one that is missing or fine stays as it is. A bad one is
// renamed with ".bad" appended (replacing an older one), so that ImGui starts from no layout,
// and the reason is written to the error stream. False when a bad file could not be set aside:
// ImGui must not be given the path then.
bool setAsideBadInspectorLayout(const std::filesystem::path& path);

} // namespace Vaelo
