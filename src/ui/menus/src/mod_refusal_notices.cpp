#include "menus/mod_refusal_notices.h"

#include "platform/paths.h"
#include "platform/printable_text.h"
#include "plixo/mod_installer.h"

#include <algorithm>
#include <map>
#include <system_error>

namespace plixo::menus {
namespace {

// A package the player changed is another package, though it is refused in the same words: its
// write time tells it apart (one installed again is told apart by the installer's count). A
// package that cannot be read (one registered in memory has no file) counts as never written.
std::int64_t last_write(const std::filesystem::path& path) {
    std::error_code error;
    const std::filesystem::file_time_type time = std::filesystem::last_write_time(path, error);
    return error ? 0 : static_cast<std::int64_t>(time.time_since_epoch().count());
}

} // namespace

ModRefusalNotices::Key ModRefusalNotices::key_of(const std::filesystem::path& package, std::int32_t status,
                                                 const std::string& value, std::uint64_t since) {
    return {package, status, value, last_write(package), plixo::mods::times_installed(package), since};
}

void ModRefusalNotices::replace(std::vector<Refusal>& refusals, std::vector<Refusal> next) {
    std::map<Key, const Refusal*> before;
    for (const Refusal& refusal : refusals) {
        before.emplace(refusal.key, &refusal);
    }
    for (Refusal& refusal : next) {
        if (const auto repeated = before.find(refusal.key); repeated != before.end()) {
            refusal.told = repeated->second->told;
            refusal.offered = repeated->second->offered;
        }
    }
    refusals = std::move(next);
}

void ModRefusalNotices::scanned(const std::vector<plixo::mods::ModOpenError>& refusals) {
    std::vector<Refusal> next;
    next.reserve(refusals.size());
    for (const plixo::mods::ModOpenError& error : refusals) {
        next.push_back({key_of(error.path, static_cast<std::int32_t>(error.status), error.error_param, 0),
                        plixo::mods::describe_mod_open_error(error)});
    }
    replace(scan_refusals_, std::move(next));
}

void ModRefusalNotices::packs_loaded(const std::vector<glue::RefusedTexturePack>& refusals) {
    std::vector<Refusal> next;
    next.reserve(refusals.size());
    for (const glue::RefusedTexturePack& pack : refusals) {
        const std::filesystem::path& package = pack.refusal.path;
        // Keyed by what the refusal is, not by its counts, which grow while the game draws: the
        // player hears of textures left out once, and an untold line takes the newest counts.
        // The reason may quote the pack's own bytes (a parser's complaint about its database).
        next.push_back({key_of(package, 0, glue::texture_pack_refusal_kind(pack.refusal), pack.since),
                        platform::printable_text(platform::path_to_utf8(package.filename())) + ": " +
                            platform::printable_text(pack.refusal.reason)});
    }
    replace(pack_refusals_, std::move(next));
}

bool ModRefusalNotices::has_untold() const {
    const auto untold = [](const Refusal& refusal) { return !refusal.told && !refusal.offered; };
    return std::any_of(scan_refusals_.begin(), scan_refusals_.end(), untold) ||
           std::any_of(pack_refusals_.begin(), pack_refusals_.end(), untold);
}

ModRefusalNotices::Offer ModRefusalNotices::offer_untold() {
    Offer offer;
    for (std::vector<Refusal>* refusals : {&scan_refusals_, &pack_refusals_}) {
        for (Refusal& refusal : *refusals) {
            if (!refusal.told && !refusal.offered) {
                offer.lines.push_back(refusal.line);
                offer.keys.push_back(refusal.key);
                refusal.offered = true;
            }
        }
    }
    return offer;
}

void ModRefusalNotices::shown(const std::vector<Key>& keys) {
    // A refusal gone since the offer (a later scan no longer made it) has nothing left to mark.
    for (std::vector<Refusal>* refusals : {&scan_refusals_, &pack_refusals_}) {
        for (Refusal& refusal : *refusals) {
            if (std::find(keys.begin(), keys.end(), refusal.key) != keys.end()) {
                refusal.told = true;
            }
        }
    }
}

} // namespace plixo::menus
