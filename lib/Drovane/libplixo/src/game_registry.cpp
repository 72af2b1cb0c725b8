#include "plixo/game_registry.h"

#include <mutex>
#include <unordered_map>

#include "plixo/runtime_services.h"

namespace plixo {
namespace {

// Guards the registry. Lookups hand out copies, so no caller keeps a reference into the map
// after the lock is released. Never held together with the current-game or mod-context locks.
std::mutex game_registry_mutex;
std::unordered_map<std::string, GameEntry> game_registry;

} // namespace

bool register_game_entry(const GameEntry& entry) {
    {
        std::lock_guard lock(game_registry_mutex);
        game_registry.try_emplace(entry.game_id, entry);
    }
    // Mods target the game under its mod game id. An entry without one never loads mod code
    // (that rule reads the mod game id alone), but its texture packs and the menus' mod list
    // still need the game known, under its own id.
    const std::string& mods_game_id = entry.mod_game_id.empty() ? entry.game_id : entry.mod_game_id;
    if (!mods_game_id.empty()) {
        mods::with_mod_context([&](mods::ModContext& context) { context.register_game(mods_game_id); });
    }
    return true;
}

std::optional<GameEntry> find_game_entry(std::string_view game_id) {
    std::lock_guard lock(game_registry_mutex);
    const auto it = game_registry.find(std::string(game_id));
    if (it == game_registry.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::vector<GameEntry> registered_game_entries() {
    std::lock_guard lock(game_registry_mutex);
    std::vector<GameEntry> entries;
    entries.reserve(game_registry.size());
    for (const auto& [id, entry] : game_registry) {
        entries.push_back(entry);
    }
    return entries;
}

} // namespace plixo
