#pragma once

// Which installed packages the program refused, and which refusals the player has yet to read.
// Two kinds: packages the scans of the mods folder refused, which never show in the mods tab,
// and enabled texture packs the renderer's current load left out, whole or in part, which show
// as enabled.
// Either way an install of one would look like a success: the mod menu tells the player why,
// once. A refusal is told again only when it comes back after a scan (or load) without it, or
// when its package was written again (installed once more, or changed by the player): never at
// each later scan or load while nothing changed.

#include "glue/texture_pack_actions.h"
#include "plixo/mod_context.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

namespace plixo::menus {

class ModRefusalNotices {
public:
    // Takes the refusals of a new scan (they replace those of the scan before).
    void scanned(const std::vector<plixo::mods::ModOpenError>& refusals);
    // Takes the packs the current texture-pack load leaves out (they replace those taken before).
    // A pack's refusal of one kind is one refusal however its counts grow.
    void packs_loaded(const std::vector<glue::RefusedTexturePack>& refusals);
    // A refusal the player has not been told of and that no prompt on its way to the player
    // carries.
    bool has_untold() const;

    // A package's path, the refusal's status (a scan's) and value (a scan's, or the kind of a
    // load's), the package's last write, how often the installer has put it in place, and the
    // step from which on a pack has been refused without a break (0 for a scan's).
    using Key =
        std::tuple<std::filesystem::path, std::int32_t, std::string, std::int64_t, std::uint64_t, std::uint64_t>;
    struct Offer {
        std::vector<std::string> lines;
        std::vector<Key> keys;
    };
    // The refusals has_untold counts, one line each: the last scan's in its order
    // (plixo::mods::describe_mod_open_error), then the last load's in its order ("<package file
    // name>: <reason>"). They are on their way to the player from here on, and told once the
    // prompt that carries them is shown (shown, with the offer's keys); a prompt may wait behind
    // another that the player has yet to answer.
    Offer offer_untold();
    void shown(const std::vector<Key>& keys);

private:
    struct Refusal {
        Key key;
        std::string line;
        bool told = false;
        bool offered = false;
    };
    // Replaces `refusals` by `next`, which keep the marks of the refusals they repeat.
    static void replace(std::vector<Refusal>& refusals, std::vector<Refusal> next);
    static Key key_of(const std::filesystem::path& package, std::int32_t status, const std::string& value,
                      std::uint64_t since);

    std::vector<Refusal> scan_refusals_;
    std::vector<Refusal> pack_refusals_;
};

} // namespace plixo::menus
