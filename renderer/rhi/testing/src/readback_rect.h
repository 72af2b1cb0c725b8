#pragma once

// The rectangle a window read-back covers, as each system's read-back checks it.

#include <string>

#include "vaelo/testing/window_readback.h"

namespace Vaelo::testing {

// `rect` with a width or height of 0 stretched to the window's edge, into `resolved`. False, with
// `error` said, when it leaves a window of this size.
bool resolveReadbackRect(const ReadbackRect& rect, int windowWidth, int windowHeight, ReadbackRect& resolved,
                         std::string& error);

} // namespace Vaelo::testing
