/*
 * Keeps one list of mod callbacks per event and runs the right list when game code raises an
 * event. The table is sized first, then filled and sorted by mod order, and triggering reads it
 * until it is cleared.
 */
#include "plixo/mod_events.h"

#include <cstring>

#include "mod_callbacks.h"

namespace plixo::mods {
namespace {

constexpr const char* kModEventsSource = "lib/Drovane/libplixo/src/mod_events";

// Never destroyed: a game thread may still raise an event while the process ends.
std::vector<std::vector<EventCallback>>& event_table() {
    static auto* const events = new std::vector<std::vector<EventCallback>>;
    return *events;
}

} // namespace

void resize_event_table(std::uint64_t count) {
    event_table().resize(count);
}

void add_event_callback(std::uint64_t event_index, std::uint64_t mod_index, GenericFunction function) {
    // The table must already be sized to include this event, since at() throws for an index beyond
    // it.
    event_table().at(event_index).push_back({mod_index, function});
}

// Callbacks are appended as they are registered, so this has to run after the last one is added
// for mod order to hold.
void sort_event_callbacks(const ModContext& context) {
    for (std::vector<EventCallback>& callbacks : event_table()) {
        detail::sort_by_mod_order(callbacks, context, false);
    }
}

void clear_event_table() {
    event_table().clear();
}

void plixo_trigger_event(std::uint8_t* rdram, plixo_context* ctx, std::uint32_t event_index) {
    const std::vector<std::vector<EventCallback>>& events = event_table();
    // With three events, indexes 0 to 2 are valid and 3 already ends here.
    if (event_index >= events.size()) {
        char printed[128];
        std::snprintf(printed, sizeof(printed), "Event %u triggered, but only %zu events have been registered!\n",
                      event_index, events.size());
        detail::end_with_mod_error(printed, "Encountered an error with loaded mods: event index out of bounds",
                                   kModEventsSource, __LINE__, "plixo_trigger_event");
    }
    // On this frame, so that a callback raising another event keeps its own copy.
    plixo_context saved;
    std::memcpy(&saved, ctx, sizeof(plixo_context));
    detail::run_callbacks(events[event_index], rdram, ctx, saved);
}

} // namespace plixo::mods
