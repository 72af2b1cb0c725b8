/*
 * Registers the TLB mapping and address conversion handlers as native functions.
 */
#include "glue/tlb_natives.h"

#include "glue/tlb.h"
#include "plixo/native_table.h"

namespace glue {

void register_tlb_natives() {
    plixo::set_tlb_natives(osMapTLB, qx_osVirtualToPhysical);
}

} // namespace glue
