#pragma once

// Where the settings files live and how one of them is read and written.
//
// The four files ("general.json", "graphics.json", "controls.json", "sound.json") lie directly
// in the data folder. Each is replaced through a staging file (name + ".temp") and keeps its
// previous contents in name + ".bak", which reading falls back to when the file itself is
// missing or does not parse. A file that does not parse is never written over: it is kept
// under name + ".bad" (see set_aside_damaged_json), which no save writes. Written files are
// pretty-printed with four spaces per level, object members in byte order of their keys, and
// no line break after the last bracket.

#include <filesystem>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

namespace platform {
struct CommitFailure;
}

namespace plixo {

// The data folder: the current folder when a "portable.txt" entry of any kind lies in it
// (start-up has made the program's folder current), else "PellonaPlixoiled" in the user's
// local application-data folder, else the empty path (names then resolve against the
// current folder). Computed anew on every call; the folder is not created. File-system
// errors are reported as warnings and never raised.
std::filesystem::path get_app_folder_path();

// Reads the file, or its ".bak" companion when the file is missing or does not parse; a
// warning says which file was read and why, whenever it is not the file itself.
// False when neither gives a value; `out` is then unspecified.
bool read_json_file(const std::filesystem::path& path, nlohmann::json& out);

// When `path` is a regular file that opens but holds no JSON value, keeps it aside under the
// first free of path + ".bad", ".bad.2" ... ".bad.9" (platform::set_aside_file; the last is
// replaced when all are taken) and returns that name, with a warning. Nothing (and the file
// stays) when it is missing, cannot be opened, parses, or cannot be renamed; in the last case
// `error`, when given, holds the system's reason.
std::optional<std::filesystem::path> set_aside_damaged_json(const std::filesystem::path& path,
                                                            std::error_code* error = nullptr);

// Writes `value` safely: into the ".temp" companion, checked after closing, then committed
// with the previous contents kept in ".bak". A file at `path` that no longer parses is set
// aside first, so neither a good ".bak" nor the damaged contents are lost; when it cannot be,
// nothing is written. False (with a warning) when anything failed; the file at `path` then
// still holds its old contents, and `failure`, when given, says which file failed and why.
bool save_json_file(const std::filesystem::path& path, const nlohmann::json& value,
                    platform::CommitFailure* failure = nullptr);

} // namespace plixo
