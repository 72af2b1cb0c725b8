#pragma once

// What hook slots and events share: callbacks ordered by the mod order, called one after the
// other from the same registers, and the end of the program when guest code names a slot or
// event that was never registered.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "plixo/mod_code_handle.h"
#include "plixo/mod_context.h"
#include "thalvix/error.h"

namespace plixo::mods::detail {

// By the mods' positions in the mod order; callbacks of one mod keep their relative order.
inline void sort_by_mod_order(std::vector<ModCallback>& callbacks, const ModContext& context, bool descending) {
    std::stable_sort(callbacks.begin(), callbacks.end(), [&](const ModCallback& a, const ModCallback& b) {
        const std::uint64_t first = context.get_mod_order_index(a.mod_index);
        const std::uint64_t second = context.get_mod_order_index(b.mod_index);
        return descending ? first > second : first < second;
    });
}

// Each callback starts from `saved`, the registers the dispatch was entered with, and its
// register changes are undone before the next one and before returning to the caller. `saved`
// must stay in place while callbacks run (they may dispatch again).
inline void run_callbacks(const std::vector<ModCallback>& callbacks, std::uint8_t* rdram, plixo_context* ctx,
                          const plixo_context& saved) {
    for (const ModCallback& callback : callbacks) {
        translated_function(callback.function)(rdram, ctx);
        std::memcpy(ctx, &saved, sizeof(plixo_context));
    }
}

// `printed` goes to standard output, `reported` through the error path; then the program ends
// with status 1, naming `function` at `source_path`:`line`. Standard output is flushed first so
// that the lines keep their order where both streams go to one log file.
[[noreturn]] inline void end_with_mod_error(const char* printed, const char* reported, const char* source_path,
                                            int line, const char* function) {
    std::fputs(printed, stdout);
    std::fflush(stdout);
    thalvix::report_error(reported);
    thalvix::fatal_exit(source_path, line, function, 1);
}

} // namespace plixo::mods::detail
