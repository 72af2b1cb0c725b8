#pragma once

// The sixteen per-element handlers of one family, for dispatch tables indexed by the
// instruction's element field.
#define RSP_HANDLERS_OF(family)                                                                                        \
    {                                                                                                                  \
        &family<0>, &family<1>, &family<2>, &family<3>, &family<4>, &family<5>, &family<6>, &family<7>, &family<8>,    \
            &family<9>, &family<10>, &family<11>, &family<12>, &family<13>, &family<14>, &family<15>                   \
    }
