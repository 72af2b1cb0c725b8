/*
 * Turns its argument into a table factor times 100 plus the argument: 5 gives 505.
 */
#include "minigame.h"

static u32 factors_a[4] = {3, 5, 7, 11};

u32 ovl_a_entry(u32 x) {
    return factors_a[x & 3] * 100 + x;
}
