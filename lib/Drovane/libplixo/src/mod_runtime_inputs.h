#pragma once

#include <cstdint>

#include "plixo/mod_code_handle.h"

namespace plixo::mods {

// The runtime functions and the game's section address table that translated mod code and
// game functions translated again for hooks call and read; events from `base_event_index` on.
ModCodeHandleInputs mod_runtime_inputs(std::uint32_t base_event_index);

} // namespace plixo::mods
