// Where translated code keeps the RDRAM base and the guest context: in the kit's saved
// registers S0 and S1, set by a function's plixo_func entry and left so by everything it
// calls directly.
#pragma once

#include <cstdint>

namespace N64Plixo {

// S0 holds the RDRAM base plus 0x80000000; adding this gives the base back.
inline constexpr int64_t kKseg0Bias = static_cast<int64_t>(0xFFFFFFFF80000000ull);
// S1 points this far into the context, so that all 32 integer registers lie within a signed
// 8-bit displacement of it.
inline constexpr int32_t kContextBias = 128;

} // namespace N64Plixo
