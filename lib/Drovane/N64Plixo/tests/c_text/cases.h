/* The guest functions that are run both translated to C and under qemu-mips, and their
 * inputs. Each function reads four words from io[0..3] and writes four to io[4..7]. Shared
 * by the MIPS driver and the host runner, so both run exactly the same cases. */
#ifndef N64PLIXO_C_TEXT_CASES_H
#define N64PLIXO_C_TEXT_CASES_H

#include <stdint.h>

#define C_TEXT_FUNCTIONS(X)                                                                                            \
    X(integer_ops)                                                                                                     \
    X(switch_table)                                                                                                    \
    X(loop_sum)                                                                                                        \
    X(memory_ops)                                                                                                      \
    X(float_ops)                                                                                                       \
    X(unordered_compares)                                                                                              \
    X(round_even)                                                                                                      \
    X(calls)                                                                                                           \
    X(register_jumps)

struct c_text_case {
    const char* function;
    uint32_t in[4];
};

#define F_ONE 0x3F800000u
#define F_NAN 0x7FC00000u

static const struct c_text_case c_text_cases[] = {
    {"integer_ops", {5, 3, 0xFFFFFFF0u, 0x7FFFFFFFu}},
    {"integer_ops", {0x80000000u, 7, 12345, 0xFFFFFFFFu}},
    {"integer_ops", {0xDEADBEEFu, 0x31, 0x1234, 2}},
    {"switch_table", {0, 0, 0, 0}},
    {"switch_table", {3, 10, 0, 0}},
    {"switch_table", {6, 10, 0, 0}},
    {"switch_table", {9, 10, 0, 0}},
    {"loop_sum", {10, 3, 0, 0}},
    {"loop_sum", {0, 3, 0, 0}},
    {"loop_sum", {100, 0xFFFFFFFFu, 0, 0}},
    {"memory_ops", {0x11223344u, 0x55667788u, 1, 0}},
    {"memory_ops", {0x8090A0B0u, 0xC0D0E0F0u, 3, 0}},
    {"memory_ops", {0xFFFFFFFFu, 0x01020304u, 2, 0}},
    {"float_ops", {0x40200000u, 0x3FC00000u, 7, 0}},           /* 2.5f, 1.5f */
    {"float_ops", {0xC0600000u, 0x40000000u, 0xFFFFFFFDu, 0}}, /* -3.5f, 2.0f */
    {"float_ops", {0x3F000000u, 0x41200000u, 100000, 0}},      /* 0.5f, 10.0f */
    {"unordered_compares", {F_ONE, F_NAN, 0, 0}},
    {"unordered_compares", {F_NAN, F_NAN, 0, 0}},
    {"unordered_compares", {F_ONE, 0x40000000u, 0, 0}},
    {"unordered_compares", {0x40000000u, F_ONE, 0, 0}},
    {"unordered_compares", {F_ONE, F_ONE, 0, 0}},
    {"round_even", {0x40200000u, 0xC0600000u, 0x3F000000u, 0x3FC00000u}}, /* 2.5 -3.5 0.5 1.5 */
    {"round_even", {0xBF000000u, 0x40100000u, 0x40300000u, 0xC0200000u}}, /* -0.5 2.25 2.75 -2.5 */
    {"calls", {4, 9, 0, 0}},
    {"calls", {0xFFFFFFFEu, 3, 1, 0}},
    {"register_jumps", {5, 7, 0, 0}},           /* jalr whose slot clears its register */
    {"register_jumps", {5, 7, 1, 0}},           /* jalr whose slot reads it */
    {"register_jumps", {0xFFFFFFFFu, 2, 2, 0}}, /* indirect tail call, slot clears */
    {"register_jumps", {0, 100, 3, 0}},         /* switch, slot clears */
    {"register_jumps", {3, 100, 3, 0}},
    {"register_jumps", {6, 100, 3, 0}},
};

#define C_TEXT_CASE_COUNT (sizeof(c_text_cases) / sizeof(c_text_cases[0]))

#endif
