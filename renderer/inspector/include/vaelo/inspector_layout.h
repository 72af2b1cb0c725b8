#pragma once

// The inspector's window layout file is ImGui's own, and ImGui's loader trusts it: a table
// section that claims a column count outside 1 to 64, or a column whose order or sort position
// lies outside its table, makes it write outside its records (at the first frame, or when the
// table is shown). Its number reader is lenient besides (it skips blanks, takes signs and a
// second "0x"), and its section types end at a NUL byte, so a check that reads the file any other
// way can be got around. Only what ImGui's own writer spells is therefore taken; the file is read
// by us, checked, and ImGui is handed the checked text, so that it never opens the file for
// reading (a FIFO in its place would hold its first frame for ever).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace Vaelo {

// Files larger than this are no layout ImGui wrote; they are not read at all.
inline constexpr std::uintmax_t InspectorLayoutMaxBytes = 4 << 20;

// ImGui's loader looks each section's window or table up among those it has read before, and
// keeps every table's columns, so its time grows with the square of the sections (a few hundred
// thousand small ones hold the first frame for minutes). The inspector's windows save ten
// sections (the Game editor, the four preset libraries and five modal prompts) and its tables
// none; the bounds leave room for ImGui's own windows ("Debug##Default"), windows whose names
// carry an id, and windows and tables yet to come.
inline constexpr std::size_t InspectorLayoutMaxWindows = 64;
inline constexpr std::size_t InspectorLayoutMaxTables = 16;

// Why ImGui must not read the layout text, or empty when it may: anything but the lines its
// writer spells (text only, "Window" and "Table" sections within the bounds above, numbers as
// printf writes them whose values, as ImGui's reader takes them, fit their fields, table columns,
// orders and sort positions within their table) is refused.
std::string inspectorLayoutProblem(std::string_view text);

// The layout text at `path` for ImGui's loader: empty when there is no file or it cannot be
// read. A file that is not fine (not a regular file, too large, or refused by
// inspectorLayoutProblem) is set aside as the settings' damaged files are (".bad", then ".bad.2"
// ... ".bad.9"; platform::set_aside_file) and the reason written to the error stream; ImGui then
// starts from no layout. Nothing when a bad file could not
// be set aside: ImGui must not be given the path then.
std::optional<std::string> readInspectorLayout(const std::filesystem::path& path);

} // namespace Vaelo
