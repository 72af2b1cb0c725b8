/*
 * Defines the zero-initialised 4 KiB instruction and data memories.
 */
#include "rsp/memories.h"

alignas(16) std::array<std::uint32_t, 1024> rsp_imem{};
alignas(16) std::array<std::uint32_t, 1024> rsp_dmem{};
