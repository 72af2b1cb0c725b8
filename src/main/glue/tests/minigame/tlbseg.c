#include "minigame.h"

/* Reached through its own data at 0x5000xxxx, which the section's relocations name. */
static u32 tlb_table[4] = {0x100, 0x200, 0x300, 0x400};
static u32 tlb_calls;

u32 tlb_entry(u32 x) {
    tlb_calls++;
    return tlb_table[x & 3] + tlb_calls * 0x10000 + x;
}
