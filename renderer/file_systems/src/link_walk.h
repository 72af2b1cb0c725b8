#pragma once

// Following the links of a path below a pack folder from the folder's open handle: what is left of
// the path is first looked up whole, and where that meets a link, walked one component at a time,
// each looked up from the folder it lies in, up to the link, whose target is read once. Resolving a
// path from the root for every prefix instead (as a canonical form is made) costs a lookup of every
// component before it for each one, which a path through a link at the top of thousands of folders
// turns into millions.

#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/folder_handle.h"

namespace Vaelo {

// The pack folder a walk starts from.
struct LinkWalkFolder {
    const platform::FolderHandle& handle; // open
    // Its canonical path, and the absolute path it was given by: a link whose target is absolute is
    // followed when the target names a path below either, as it stands.
    const std::filesystem::path& canonical;
    const std::filesystem::path& given;
};

// The components of a relative path, without empty and "." ones.
std::deque<std::string> pathComponents(const std::filesystem::path& path);

// Resolves `rest` below the folder `resolved` names (components below the pack folder, folders
// reached without links; empty for the pack folder itself): the link-free components of what it
// names, the last of them whatever it is (found or not: the caller's query says). A ".." steps up
// from what the components before it resolved to, never above the pack folder. Nothing when the
// path leads out of the pack (by ".." or a link), or through a link whose target cannot be read
// (`error` clear then); or when a folder on the way is missing or no folder, the links are too
// many (too_many_symbolic_link_levels, as a system's lookup answers a loop) or a lookup failed
// (`error` says why).
std::optional<std::vector<std::string>> walkLinksBelow(const LinkWalkFolder& folder, std::vector<std::string> resolved,
                                                       std::deque<std::string> rest, std::error_code& error);

// The components joined by "/".
std::string joinComponents(const std::vector<std::string>& components);

} // namespace Vaelo
