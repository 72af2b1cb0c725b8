/* Compiles the context header as C (its layout assertions run here too) and reports
 * what a C compiler makes of it, for comparison with the C++ view. */
#include "plixo/plixo_context.h"

size_t plixo_context_size_in_c(void) {
    return sizeof(plixo_context);
}
size_t plixo_context_f_odd_offset_in_c(void) {
    return offsetof(plixo_context, f_odd);
}
size_t plixo_context_fr_mode_offset_in_c(void) {
    return offsetof(plixo_context, fr_mode);
}
