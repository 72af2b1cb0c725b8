#pragma once

// Whether the game has started. The runtime core knows; the service threads ask it through
// a query it installs (until then, and without one, the game has not started).

namespace thalvix {

using GameStartedQuery = bool (*)();
void set_game_started_query(GameStartedQuery query);
bool game_has_started();

} // namespace thalvix
