#include "minigame.h"

static u32 factors_b[4] = {13, 17, 19, 23};

/* Calls back into the main code. */
u32 ovl_b_entry(u32 x) {
    return factors_b[x & 3] * 1000 + x + (patched_constant() & 0xF);
}
