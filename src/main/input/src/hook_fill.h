#pragma once

// Hook tables: a hook the caller left empty takes the default behaviour.

#include <functional>
#include <utility>

namespace plixo::detail {

template <typename F, typename D> void fill(std::function<F>& hook, D fallback) {
    if (!hook) {
        hook = std::move(fallback);
    }
}

} // namespace plixo::detail
