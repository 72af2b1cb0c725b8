#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Full path of the running executable, or an empty path when the OS does not tell.
std::filesystem::path executable_path();

// The per-user folder for application data: $XDG_DATA_HOME when it is an absolute path,
// else $HOME/.local/share; nothing when neither is known.
std::optional<std::filesystem::path> local_app_data_folder();

// Where the program keeps its data: `program_folder` itself when a "portable.txt" entry
// (of any kind) lies in it, else `folder_name` inside the local application-data folder,
// else the empty path (files then resolve against the current folder).
std::filesystem::path choose_data_folder(const std::filesystem::path& program_folder, std::string_view folder_name);

// Paths from and to UTF-8 text (settings, mod manifests, messages). On Windows a path is wide
// and a narrow string would be read in the ANSI code page, which cannot hold every name.
std::filesystem::path path_from_utf8(std::string_view utf8);
std::string path_to_utf8(const std::filesystem::path& path);
// path_to_utf8 for a message, or `fallback` for a wide name that is no Unicode (an unpaired
// surrogate), which has no UTF-8 text.
std::string path_to_utf8_or(const std::filesystem::path& path, std::string_view fallback);

// The form of `path` under which two paths are equal when the system's file names take them for
// one file by their letters: on Windows, whose file names ignore letter case, the path in
// capitals (the system's own mapping, one unit for one); elsewhere the path itself.
std::filesystem::path file_name_key(const std::filesystem::path& path);

// Whether Windows takes the file name `name` (one component, UTF-8) for a device rather than a
// file: CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM or LPT with a digit 0 to 9 or a superscript 1 to
// 3, in any letter case, alone or before a dot (an extension), with the blanks Windows drops
// before that dot and the dots and blanks it drops at the end. Opening such a name there opens
// the device, so names that programs make into files of their own are refused on every system:
// a package named so here would break there.
bool is_device_name(std::string_view name);

} // namespace platform
