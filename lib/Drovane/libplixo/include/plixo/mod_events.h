#pragma once

// Mod events: numbered notifications that any number of mods handle. Global event indexes
// start with the game's named base events; after them each code mod, in load order, owns a
// block as long as the number of events it declares, from its base event index on. Mod code
// raises its own event k as its base event index + k through plixo_trigger_event.
//
// The mod loader sizes, fills and sorts the table on the game start thread before any game
// thread runs; afterwards game threads only read it, concurrently and without a lock.

#include <cstdint>
#include <vector>

#include "plixo/mod_code_handle.h"
#include "plixo/plixo_context.h"

namespace plixo::mods {

class ModContext;

using EventCallback = ModCallback;

// New events have no callbacks; events beyond `count` are dropped.
void resize_event_table(std::uint64_t count);
void add_event_callback(std::uint64_t event_index, std::uint64_t mod_index, GenericFunction function);
// Orders every event's callbacks by their mods' positions in the mod order, first mod first.
// Callbacks of one mod keep the order they were added in.
void sort_event_callbacks(const ModContext& context);
void clear_event_table();

// Calls every callback of the event with (rdram, ctx), each starting from the registers the
// event was raised with; no callback's register changes reach the raising code (memory
// writes do). An index beyond the table ends the program. Allocates nothing.
void plixo_trigger_event(std::uint8_t* rdram, plixo_context* ctx, std::uint32_t event_index);

} // namespace plixo::mods
