#pragma once

// Lists of URIs as drag sources on X11 hand dropped files over ("text/uri-list").

#include <filesystem>
#include <string_view>
#include <vector>

namespace platform {

// The local files `list` names, in its order: one URI a line (lines end with CR LF, or LF alone
// from some sources; a line that starts with '#' is a comment), each a "file:" URI whose host is
// empty, "localhost" or `host` (this machine's name), its percent escapes decoded. The rest is
// left out: files of other machines, URIs of other schemes, and URIs that name no file (a
// relative path, an escape that makes a NUL).
std::vector<std::filesystem::path> local_files_of_uri_list(std::string_view list, std::string_view host);

} // namespace platform
