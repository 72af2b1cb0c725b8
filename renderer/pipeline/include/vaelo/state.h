#pragma once

// The renderer State: everything the display-list side of the renderer builds a frame from.

#include <memory>

#include "vaelo/rsp.h"

namespace Vaelo {

class State {
public:
    virtual ~State() = default;

    // The display-list interpreter's RSP state.
    std::unique_ptr<RSP> rsp;
};

} // namespace Vaelo
