#pragma once

// Hands the TLB emulation's two natives (osMapTLB, qx_osVirtualToPhysical) to the runtime's
// replacement table, whose rows of those names forward to them. Call once during start-up,
// before the translation driver binds the table and before any game thread runs.

namespace glue {

void register_tlb_natives();

} // namespace glue
