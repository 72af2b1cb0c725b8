#pragma once

// Which packages the scans of the mods folder refused, and which refusals the player has yet to
// read. A refused package never shows in the mods tab, so an install of one would look like a
// success: the mod menu tells the player why after each scan it runs, once. A refusal is told
// again only when it comes back after a scan without it, or when its package was written again
// (installed once more, or changed by the player): never at each later scan while nothing changed.

#include "plixo/mod_context.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace plixo::menus {

class ModRefusalNotices {
public:
    // Takes the refusals of a new scan (they replace those of the scan before).
    void scanned(const std::vector<plixo::mods::ModOpenError>& refusals);
    bool has_untold() const;
    // The refusals of the last scan the player has not been told of, one line each in the scan's
    // order (plixo::mods::describe_mod_open_error); they count as told from here on.
    std::vector<std::string> take_untold();

private:
    // A package's path, the refusal's status and value, the package's last write and how often
    // the installer has put it in place.
    using Key = std::tuple<std::filesystem::path, std::int32_t, std::string, std::int64_t, std::uint64_t>;
    struct Refusal {
        Key key;
        std::string line;
        bool told = false;
    };
    std::vector<Refusal> refusals_;
};

} // namespace plixo::menus
