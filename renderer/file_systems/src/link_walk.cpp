#include "link_walk.h"

#include <algorithm>

#include "path_containment.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace Vaelo {
namespace {

// As many links as a system's own lookup follows in one path before it calls it a loop.
constexpr std::size_t kMaxLinks = 40;

// The folder `components` names below the pack folder, opened a component at a time without
// passing a link.
platform::FolderHandle openBelow(const platform::FolderHandle& folder, const std::vector<std::string>& components,
                                 std::error_code& error) {
    platform::FolderHandle opened;
    for (const std::string& name : components) {
        platform::FolderHandle next = (opened.is_open() ? opened : folder).open_subfolder(name, error);
        if (error) {
            return {};
        }
        opened = std::move(next);
    }
    return opened;
}

// The components below the pack folder of an absolute link target that names a path below it as
// it stands.
std::optional<std::deque<std::string>> belowPackFolder(const fs::path& target, const LinkWalkFolder& folder) {
    const fs::path normal = target.lexically_normal();
    for (const fs::path* base : {&folder.canonical, &folder.given}) {
        if (!base->empty() && isInsideFolder(normal, *base)) {
            return pathComponents(normal.lexically_relative(*base));
        }
    }
    return std::nullopt;
}

} // namespace

std::deque<std::string> pathComponents(const fs::path& path) {
    std::deque<std::string> components;
    for (const fs::path& part : path) {
        std::string name = platform::path_to_utf8(part);
        if (!name.empty() && name != ".") {
            components.push_back(std::move(name));
        }
    }
    return components;
}

std::string joinComponents(const std::vector<std::string>& components) {
    std::string joined;
    for (const std::string& name : components) {
        if (!joined.empty()) {
            joined.push_back('/');
        }
        joined += name;
    }
    return joined;
}

std::optional<std::vector<std::string>> walkLinksBelow(const LinkWalkFolder& folder, std::vector<std::string> resolved,
                                                       std::deque<std::string> rest, std::error_code& error) {
    error.clear();
    // The open folder `resolved` names; the pack folder's own handle while it names that. A ".."
    // lets go of it, and the next lookup opens its folder again from the pack folder.
    platform::FolderHandle held;
    bool holding = resolved.empty();
    const auto here = [&]() -> const platform::FolderHandle& { return resolved.empty() ? folder.handle : held; };
    std::size_t links = 0;
    // Whether what is left may be link-free, asked of the system in one lookup from the pack folder
    // first: a path through one link at the top of many folders costs a walk of the link alone.
    bool tryWhole = true;
    while (!rest.empty()) {
        if (tryWhole) {
            tryWhole = false;
            if (std::find(rest.begin(), rest.end(), "..") == rest.end()) {
                std::vector<std::string> whole = resolved;
                whole.insert(whole.end(), rest.begin(), rest.end());
                std::error_code wholeError;
                folder.handle.status_below(joinComponents(whole), wholeError);
                if (wholeError != std::errc::too_many_symbolic_link_levels) {
                    error.clear();
                    return whole; // found or not, the caller's query says
                }
            }
        }
        std::string name = std::move(rest.front());
        rest.pop_front();
        if (name == "..") {
            if (resolved.empty()) {
                return std::nullopt; // above the pack folder
            }
            resolved.pop_back();
            holding = resolved.empty();
            continue;
        }
        if (!holding) {
            held = openBelow(folder.handle, resolved, error);
            if (error) {
                return std::nullopt;
            }
            holding = true;
        }
        const bool last = rest.empty();
        if (!last) {
            platform::FolderHandle subfolder = here().open_subfolder(name, error);
            if (!error) {
                held = std::move(subfolder);
                resolved.push_back(std::move(name));
                continue;
            }
        }
        // Not a folder reached without a link: a link, or what the caller's query tells of.
        std::error_code statusError;
        here().status_below(name, statusError);
        if (statusError != std::errc::too_many_symbolic_link_levels) {
            if (!last) {
                if (statusError) {
                    error = statusError;
                }
                return std::nullopt;
            }
            error.clear();
            resolved.push_back(std::move(name));
            return resolved;
        }
        if (++links > kMaxLinks) {
            error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
            return std::nullopt;
        }
        fs::path at = folder.canonical;
        for (const std::string& component : resolved) {
            at /= platform::path_from_utf8(component);
        }
        const fs::path target = fs::read_symlink(at / platform::path_from_utf8(name), error);
        if (error) {
            // Gone since, or a kind of link this system does not read: not followed.
            error.clear();
            return std::nullopt;
        }
        std::deque<std::string> targetComponents;
        if (target.has_root_path()) {
            std::optional<std::deque<std::string>> below = belowPackFolder(target, folder);
            if (!below) {
                return std::nullopt;
            }
            targetComponents = std::move(*below);
            resolved.clear();
            holding = true;
        } else {
            targetComponents = pathComponents(target);
        }
        // A relative target continues from the link's folder.
        rest.insert(rest.begin(), std::make_move_iterator(targetComponents.begin()),
                    std::make_move_iterator(targetComponents.end()));
        tryWhole = true;
    }
    return resolved;
}

} // namespace Vaelo
