// The player's decisions about mods: which are enabled (with the mods they require), in which
// order they apply, and "mods.json", which keeps both between sessions.

#include <algorithm>
#include <numeric>

#include "config_save_queue.h"
#include "plixo/mod_context.h"
#include "plixo/mods_json.h"
#include "plixo/version.h"

namespace plixo::mods {
namespace {

bool targets_game(const ModHandle& mod, std::uint64_t game) {
    return std::find(mod.game_indexes.begin(), mod.game_indexes.end(), game) != mod.game_indexes.end();
}

} // namespace

void ModContext::run_enabled_callbacks(ModHandle& mod) {
    for (const std::uint64_t type : mod.content_types) {
        // Before mods are loaded for a game only content that may change while a game runs
        // reacts (texture packs take effect at once); code waits for the game-start load.
        const ModContentType& content = content_types_[type];
        if (content.on_enabled != nullptr && (active_game_index_ != kNoIndex || content.allow_runtime_toggle)) {
            content.on_enabled(*this, mod);
        }
    }
}

// Uses the same condition as run_enabled_callbacks, so content that was passed over when enabled
// before a game starts is passed over when disabled before it too.
void ModContext::run_disabled_callbacks(ModHandle& mod) {
    for (const std::uint64_t type : mod.content_types) {
        const ModContentType& content = content_types_[type];
        if (content.on_disabled != nullptr && (active_game_index_ != kNoIndex || content.allow_runtime_toggle)) {
            content.on_disabled(*this, mod);
        }
    }
}

// Adds to the set the ids that mod_id requires, directly or through other mods, and calls on_added
// for each newly added one that is opened. The set also marks what was visited, so cycles end: if
// A requires B and B requires A, starting at A adds B, then A, then stops. An id already in the
// set is not followed again, so a set passed in must already hold the requirements of its members.
template <class OnAdded>
void ModContext::collect_required_dependencies(const std::string& mod_id, std::unordered_set<std::string>& into,
                                               OnAdded&& on_added) {
    std::vector<std::string> stack{mod_id};
    while (!stack.empty()) {
        const std::string id = std::move(stack.back());
        stack.pop_back();
        const auto opened = opened_mods_by_id_.find(id);
        // A required mod that is not opened stays in the set but has no manifest to follow.
        if (opened == opened_mods_by_id_.end()) {
            continue;
        }
        for (const ModDependency& dependency : opened_mods_[opened->second].manifest.dependencies) {
            if (dependency.optional || !into.insert(dependency.mod_id).second) {
                continue;
            }
            stack.push_back(dependency.mod_id);
            if (const auto added = opened_mods_by_id_.find(dependency.mod_id); added != opened_mods_by_id_.end()) {
                on_added(opened_mods_[added->second]);
            }
        }
    }
}

void ModContext::load_mods_config() {
    std::unordered_set<std::string> enabled;
    std::vector<std::string> order;
    // A missing or unreadable file is an empty one: scan order, default-enabled mods.
    read_mods_json(mods_json_path_, enabled, order);

    const std::size_t count = opened_mods_.size();
    // Sort keys put mods the file does not list first, in scan order, and listed ones after them
    // in file order. With a, b, c opened and the file listing c, a, the keys are 4, 1, 3 and the
    // order becomes b, c, a. The keys are distinct, so an unstable sort is enough.
    std::vector<std::uint64_t> keys(count);
    std::iota(keys.begin(), keys.end(), std::uint64_t{0});
    std::vector<bool> listed(count, false);
    for (std::size_t position = 0; position < order.size(); ++position) {
        const auto opened = opened_mods_by_id_.find(order[position]);
        if (opened != opened_mods_by_id_.end()) {
            keys[opened->second] = count + position;
            listed[opened->second] = true;
        }
    }
    {
        // The lock covers only the reordering, because enable_mod below takes mod_lock_ itself.
        std::lock_guard lock(mod_lock_);
        mod_order_.resize(count);
        std::iota(mod_order_.begin(), mod_order_.end(), std::uint64_t{0});
        std::sort(mod_order_.begin(), mod_order_.end(),
                  [&](std::uint64_t a, std::uint64_t b) { return keys[a] < keys[b]; });
        rebuild_mod_order_positions();
    }
    for (std::size_t index = 0; index < count; ++index) {
        const ModManifest& manifest = opened_mods_[index].manifest;
        // A mod the file lists but does not enable stays off, whatever its manifest says.
        if (enabled.contains(manifest.mod_id) || (!listed[index] && manifest.enabled_by_default)) {
            // Passing false for save keeps loading the settings from queueing a write of them.
            enable_mod(manifest.mod_id, true, false);
        }
    }
}

// Changes the player's own choice and recomputes which mods are required by it. An unknown mod, or
// one that may not change now, returns early without a save; a call that finds the mod already in
// the wanted state still queues one if asked.
void ModContext::enable_mod(const std::string& mod_id, bool enabled, bool save) {
    {
        std::lock_guard lock(mod_lock_);
        const auto opened = opened_mods_by_id_.find(mod_id);
        if (opened == opened_mods_by_id_.end()) {
            return;
        }
        ModHandle& mod = opened_mods_[opened->second];
        // Once a game is active, a mod may change only if it is toggleable at runtime and made for
        // that game.
        if (active_game_index_ != kNoIndex && !(mod.runtime_toggleable && targets_game(mod, active_game_index_))) {
            return;
        }
        if (enabled) {
            if (enabled_mods_.insert(mod_id).second) {
                run_enabled_callbacks(mod);
                // Passing auto_enabled_mods_ itself means that a dependency already held there
                // gets no second callback.
                collect_required_dependencies(mod_id, auto_enabled_mods_,
                                              [&](ModHandle& dependency) { run_enabled_callbacks(dependency); });
            }
        } else if (enabled_mods_.erase(mod_id) != 0) {
            // The requirements are rebuilt from the mods still enabled, since a dependency can be
            // shared. If A and B both require C, disabling A leaves C in this set through B;
            // disabling B as well leaves the set empty and C is turned off.
            std::unordered_set<std::string> still_required;
            for (const std::string& id : enabled_mods_) {
                collect_required_dependencies(id, still_required, [](ModHandle&) {});
            }
            // Content goes off only for mods that are now neither enabled nor required: a mod
            // another enabled mod still needs, or one the player enabled too, keeps it.
            if (!still_required.contains(mod_id)) {
                run_disabled_callbacks(mod);
            }
            for (const std::string& id : auto_enabled_mods_) {
                if (id == mod_id || still_required.contains(id) || enabled_mods_.contains(id)) {
                    continue;
                }
                if (const auto dropped = opened_mods_by_id_.find(id); dropped != opened_mods_by_id_.end()) {
                    run_disabled_callbacks(opened_mods_[dropped->second]);
                }
            }
            // Replaced only after the loop, which needs the old set to find what has been dropped.
            auto_enabled_mods_ = std::move(still_required);
        }
    }
    if (save) {
        config_queue_->enqueue(ModConfigQueueSave{});
    }
}

// Moves a mod to a position counted among the mods visible for the game. With order {0, 1, 2, 3}
// and mod 1 hidden, moving 0 to index 1 first leaves {1, 2, 3}; 3 is the visible mod at index 1,
// so the result is {1, 2, 0, 3}. An index past the last visible mod puts it at the end.
void ModContext::set_mod_index(const std::string& game_id, const std::string& mod_id, std::uint64_t index) {
    {
        std::lock_guard lock(mod_lock_);
        const auto registered = registered_games_.find(game_id);
        const std::uint64_t game = registered != registered_games_.end() ? registered->second : kNoIndex;
        const auto opened = opened_mods_by_id_.find(mod_id);
        if (opened == opened_mods_by_id_.end()) {
            return;
        }
        const std::uint64_t moved = opened->second;
        // Positions count only the mods the menu shows for the game; the others keep their
        // places between them.
        const auto visible = [&](std::uint64_t row) {
            return game_id.empty() || targets_game(opened_mods_[row], game);
        };
        // The mod is taken out before the search, so the index refers to the list without it, and
        // the iterators below are not invalidated by the removal.
        std::erase(mod_order_, moved);
        auto place = mod_order_.end();
        std::uint64_t seen = 0;
        for (auto it = mod_order_.begin(); it != mod_order_.end(); ++it) {
            // Short-circuiting matters here: seen advances only for visible mods.
            if (visible(*it) && seen++ == index) {
                place = it;
                break;
            }
        }
        mod_order_.insert(place, moved);
        // The positions are rebuilt before the callbacks, so a callback that asks for order
        // positions gets the new ones.
        rebuild_mod_order_positions();
        for (const std::uint64_t type : opened_mods_[moved].content_types) {
            if (const auto on_reordered = content_types_[type].on_reordered) {
                on_reordered(*this);
            }
        }
    }
    config_queue_->enqueue(ModConfigQueueSave{});
}

// Prepares one mod for a game. It drops section addresses left by an earlier load, checks the
// required runtime version, then runs on_enabled for each content type without the toggle test of
// run_enabled_callbacks, so code is registered here too.
ModLoadStatus ModContext::load_mod(ModHandle& mod, std::string& error_param) {
    mod.section_load_addresses.clear();
    const ModVersion& minimum = mod.manifest.minimum_plixo_version;
    if (program_version() < minimum) {
        // The caller gets the version the mod needs, not the one that is running.
        error_param = minimum.to_string();
        return ModLoadStatus::MinimumVersionNotMet;
    }
    for (const std::uint64_t type : mod.content_types) {
        if (const auto on_enabled = content_types_[type].on_enabled) {
            on_enabled(*this, mod);
        }
    }
    return ModLoadStatus::Good;
}

} // namespace plixo::mods
