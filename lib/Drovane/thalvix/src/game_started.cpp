/*
 * Answers whether the game has started by calling the installed query; while none is installed the
 * answer is false.
 */
#include "thalvix/game_started.h"

#include <atomic>

namespace thalvix {
namespace {

std::atomic<GameStartedQuery> installed_query{nullptr};

} // namespace

void set_game_started_query(GameStartedQuery query) {
    installed_query.store(query, std::memory_order_release);
}

bool game_has_started() {
    const GameStartedQuery query = installed_query.load(std::memory_order_acquire);
    return query != nullptr && query();
}

} // namespace thalvix
