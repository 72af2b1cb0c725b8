#pragma once

#include <utility>
#include <vector>

namespace platform::detail {

// The cleanups one thread registered, kept by the OS's per-thread slot that runs them when the
// thread ends.
struct ThreadExitList {
    std::vector<std::pair<void (*)(void*), void*>> cleanups;

    // Last registered first.
    static void run(void* list) {
        auto* const self = static_cast<ThreadExitList*>(list);
        while (!self->cleanups.empty()) {
            const auto [cleanup, value] = self->cleanups.back();
            self->cleanups.pop_back();
            cleanup(value);
        }
        delete self;
    }
};

} // namespace platform::detail
