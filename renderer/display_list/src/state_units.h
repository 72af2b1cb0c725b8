#pragma once

// The RSP and RDP of the state a command handler runs on.

#include "vaelo/rdp.h"
#include "vaelo/rsp.h"
#include "vaelo/state.h"

namespace Vaelo::detail {

inline RSP& rspOf(State* state) {
    return *state->rsp;
}

inline RDP& rdpOf(State* state) {
    return *state->rdp;
}

} // namespace Vaelo::detail
