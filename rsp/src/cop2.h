#pragma once

#include <cstdint>

#include "vector_unit.h"

namespace rsp {

// Executes one COP2 word (moves between the scalar registers and the vector unit, and the
// computational instructions). Returns false, having changed nothing, when the word is
// not supported; the caller then ends the task.
bool execute_cop2(std::uint32_t word, std::uint32_t* regs, RspVectorUnit& vu);

} // namespace rsp
