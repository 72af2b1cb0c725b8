#pragma once

// What the Windows crash filter and thread sampler share with the stack walk.

#include <cstddef>
#include <cstdint>

namespace platform {

// The return addresses of the stack whose innermost frame runs at `pc` with these stack and
// frame pointers, innermost first, through the unwind tables of the modules and of generated
// code (RtlAddFunctionTable); a frame without one is a leaf, its return address at sp.
std::size_t unwind_return_addresses(std::uintptr_t pc, std::uintptr_t sp, std::uintptr_t fp, std::uintptr_t* out,
                                    std::size_t max);

} // namespace platform
