#include "menus/mod_refusal_notices.h"

#include "plixo/mod_installer.h"

#include <algorithm>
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

void ModRefusalNotices::scanned(const std::vector<plixo::mods::ModOpenError>& refusals) {
    std::map<Key, bool> told;
    for (const Refusal& refusal : refusals_) {
        told.emplace(refusal.key, refusal.told);
    }
    std::vector<Refusal> next;
    next.reserve(refusals.size());
    for (const plixo::mods::ModOpenError& error : refusals) {
        Refusal& refusal = next.emplace_back();
        refusal.key = {error.path, static_cast<std::int32_t>(error.status), error.error_param, last_write(error.path),
                       plixo::mods::times_installed(error.path)};
        refusal.line = plixo::mods::describe_mod_open_error(error);
        const auto before = told.find(refusal.key);
        refusal.told = before != told.end() && before->second;
    }
    refusals_ = std::move(next);
}

bool ModRefusalNotices::has_untold() const {
    return std::any_of(refusals_.begin(), refusals_.end(), [](const Refusal& refusal) { return !refusal.told; });
}

std::vector<std::string> ModRefusalNotices::take_untold() {
    std::vector<std::string> lines;
    for (Refusal& refusal : refusals_) {
        if (!refusal.told) {
            lines.push_back(refusal.line);
            refusal.told = true;
        }
    }
    return lines;
}

} // namespace plixo::menus
