/* The cases of the differential suite, shared by the guest drivers that run them under qemu
 * (the reference) and by the host test that runs them translated. A case is a function of
 * the o32 or the n32 group, its four argument words, and whether diff_buffer is printed.
 *
 * Output of one case, in both places:
 *   > FUNCTION A0 A1 A2 A3
 *   v0=0x%016llx v1=0x%016llx
 *   diff_buffer=HEX              (for the functions that write it)
 */
#ifndef N64PLIXO_DIFFERENTIAL_CASES_H
#define N64PLIXO_DIFFERENTIAL_CASES_H

#include <stdint.h>

/* One length for diff_buffer on both sides of the comparison. The reference output and the
   translated output are compared as text, so guest and host have to print the same number of
   bytes: 64 bytes at two hex digits each make a diff_buffer line of 128 digits. It is a plain
   literal, so it can size an array in C as well as in C++. Changing it alters the output of the
   functions whose second list column is 1, which makes reference output recorded with the old
   length useless. */
#define DIFF_BUFFER_BYTES 64

/* X(function, prints diff_buffer, takes any arguments (used by the random variant)) */
#define DIFF_O32_FUNCTIONS(X)                                                                                          \
    X(alu_add_sub, 0, 1)                                                                                               \
    X(alu_logic, 0, 1)                                                                                                 \
    X(alu_shifts, 0, 1)                                                                                                \
    X(alu_compare, 0, 1)                                                                                               \
    X(multiply, 0, 1)                                                                                                  \
    X(divide, 0, 1)                                                                                                    \
    X(memory_widths, 1, 1)                                                                                             \
    X(memory_unaligned, 1, 1)                                                                                          \
    X(float_single, 1, 0)                                                                                              \
    X(float_double, 1, 0)                                                                                              \
    X(jump_table, 0, 1)                                                                                                \
    X(recursion, 0, 1)                                                                                                 \
    X(indirect_calls, 0, 1)                                                                                            \
    X(word_left_right, 0, 1)                                                                                           \
    X(word_store_left, 1, 1)                                                                                           \
    X(word_store_right, 1, 1)                                                                                          \
    X(byte_half_word, 1, 1)                                                                                            \
    X(div_raw, 0, 1)                                                                                                   \
    X(divu_raw, 0, 1)                                                                                                  \
    X(mult_raw, 0, 1)                                                                                                  \
    X(multu_raw, 0, 1)                                                                                                 \
    X(branch_likely, 0, 1)                                                                                             \
    X(fcompare_s, 0, 0)                                                                                                \
    X(fcompare_d, 0, 0)                                                                                                \
    X(fround_s, 1, 0)                                                                                                  \
    X(fround_d, 1, 0)                                                                                                  \
    X(fodd_pairs, 1, 0)                                                                                                \
    X(jalr_slot_writes, 0, 1)                                                                                          \
    X(jalr_slot_reads, 0, 1)                                                                                           \
    X(jr_tail_slot_writes, 0, 1)                                                                                       \
    X(jr_table_slot_writes, 0, 1)                                                                                      \
    X(register_pressure, 0, 1)                                                                                         \
    X(callee_changes_register, 0, 1)                                                                                   \
    X(fodd_in_loop, 1, 0)                                                                                              \
    X(fpair_in_loop, 1, 0)                                                                                             \
    X(loop_keeps_saved, 0, 1)                                                                                          \
    X(written_on_one_path, 0, 1)                                                                                       \
    X(joins_keep_constants, 1, 1)                                                                                      \
    X(constant_across_call, 0, 1)                                                                                      \
    X(callee_contracts, 0, 0)                                                                                          \
    X(first_read_after_call, 0, 1)                                                                                     \
    X(stack_frames, 0, 1)                                                                                              \
    X(stack_across_calls, 0, 1)                                                                                        \
    X(scratch_across_calls, 0, 1)                                                                                      \
    X(slot_over_known_operand, 0, 1)

/* The n32 group is kept apart because its functions work on 64-bit registers, which o32 code
   cannot assume. Like the list above, it is expanded by passing in a macro of three parameters,
   which is applied to the rows in order; the list puts no commas or semicolons between them, so
   that macro supplies its own. Every row but the last ends in a backslash, so a row appended at
   the end needs one added to the row before it. Here fconv64 alone has 0 in the third column: its
   words are a double and a rounding mode, so arbitrary words are not suitable input. */
#define DIFF_N32_FUNCTIONS(X)                                                                                          \
    X(alu64, 1, 1)                                                                                                     \
    X(alu32_on64, 1, 1)                                                                                                \
    X(mem64_loads, 1, 1)                                                                                               \
    X(mem64_store_left, 1, 1)                                                                                          \
    X(mem64_store_right, 1, 1)                                                                                         \
    X(mem64_stores, 1, 1)                                                                                              \
    X(dmult_raw, 0, 1)                                                                                                 \
    X(dmultu_raw, 0, 1)                                                                                                \
    X(ddiv_raw, 0, 1)                                                                                                  \
    X(ddivu_raw, 0, 1)                                                                                                 \
    X(muldiv32_on64, 1, 1)                                                                                             \
    X(fconv64, 1, 0)                                                                                                   \
    X(narrow_words, 1, 1)                                                                                              \
    X(low_words_at_joins, 1, 1)                                                                                        \
    X(sp_high_word_across_calls, 0, 1)

/* One run of one function. The struct is a plain aggregate, always written with its struct
   keyword, so the same header compiles as C and as C++. The tables below are static, which gives
   each source file that includes them its own copy and avoids duplicate definitions at link time.
   Cases are tied to the function lists by name alone and each table belongs to one group, so a new
   function needs a row in its list and at least one case in the matching table. Without a case it
   is listed but gets no fixed input from here. */
struct diff_case {
    /* Must be spelled exactly like a row of the list for the same group. The compiler cannot check
       this: a misspelled string still compiles and only fails to match when the name is looked up
       or the outputs are compared. The same text is the FUNCTION field of the output line, so
       renaming a function means changing the list row, its cases and any recorded output together.
       It points to a string literal, which lives as long as the program, so nothing has to copy or
       free it. */
    const char* function;
    /* The words A0 to A3 of the output line, always stored as 32 bits, in the n32 table too. Words
       a function does not need are written as 0. A float is given by its bit pattern. A double
       takes two words, high word first: 1.5 is 0x3FF80000, 0. This shifts what follows it: the
       rounding mode is the second word for fround_s but the third for fround_d and fconv64. The
       float_single rows mix both kinds, two floats and then one double, so 0x40091EB8, 0x51EB851F
       is 3.14. Negative integers are in two's complement, so 0xFFFFFFFB is -5. */
    uint32_t args[4];
};

/* Exponent all ones, top fraction bit (bit 22) clear and the other fraction bits set: 0x7F800000 |
   0x003FFFFF = 0x7FBFFFFF. The older MIPS convention marks a quiet NaN by a clear top bit, while
   x86 and ARM mark it by a set one, so the same word changes kind when a host reads it. The
   fraction must not become zero, because 0x7F800000 is infinity and would compare as an ordinary
   number. Only the single-precision rows use this name; fcompare_d spells out the matching double
   as 0x7FF7FFFF, 0xFFFFFFFF. */
#define F_NAN_Q 0x7FBFFFFFu /* quiet in the console's NaN encoding */
/* The opposite pattern, with only the top fraction bit set: 0x7F800000 | 0x00400000 = 0x7FC00000.
   Its double counterpart in the fcompare_d rows is 0x7FF80000, 0. The fcompare_s rows place a NaN
   on the right (1 against F_NAN_Q), on the left (F_NAN_S against 1) and on both sides, because an
   ordered comparison must be false wherever the NaN stands. A translation that swaps operands or
   negates a condition, for example turning a < b into !(a >= b), gives the right answer for
   ordinary numbers and a wrong one only in these rows. */
#define F_NAN_S 0x7FC00000u /* signalling in the console's encoding, quiet on the host */

/* Fixed inputs aimed at edges. 0x80000000 with 0xFFFFFFFF is INT_MIN / -1, whose quotient does not
   fit in 32 bits, and a zero divisor appears as well; both are undefined for C's own / operator.
   The same words go to mult_raw and multu_raw, where 0xFFFFFFFF squared is 1 when signed and
   0xFFFFFFFE00000001 when unsigned. Rounding modes 0 to 3 follow the MIPS order nearest-even,
   toward zero, up, down: 2.5 gives 2, 2, 3, 2 and -3.5 gives -4, -3, -3, -4. Small first words
   such as 0 to 3 step through byte positions within a word. */
static const struct diff_case diff_o32_cases[] = {
    {"alu_add_sub", {5, 3, 0xFFFFFFF0u, 0x7FFFFFFFu}},
    {"alu_add_sub", {0x7FFFFFFFu, 1, 0x80000000u, 1}},
    {"alu_add_sub", {0xDEADBEEFu, 0x12345678u, 0, 0xFFFFFFFFu}},
    {"alu_logic", {0xF0F0F0F0u, 0x0FF00FF0u, 0x12345678u, 0x80000001u}},
    {"alu_logic", {0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0}},
    {"alu_shifts", {0x80000001u, 33, 0xF0000000u, 4}},
    {"alu_shifts", {0x12345678u, 31, 0x87654321u, 63}},
    {"alu_shifts", {0xFFFFFFFFu, 0, 1, 32}},
    {"alu_compare", {0xFFFFFFFFu, 0, 5, 5}},
    {"alu_compare", {3, 0x80000000u, 1, 2}},
    {"alu_compare", {100, 100, 0xFFFF0000u, 7}},
    {"alu_compare", {0xFFFFFFFBu, 0xFFFFFFFBu, 0, 0}},
    {"multiply", {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}},
    {"multiply", {0x7FFFFFFFu, 0x80000000u, 0x12345678u, 0x9ABCDEF0u}},
    {"multiply", {3, 5, 7, 11}},
    {"divide", {100, 7, 1000, 3}},
    {"divide", {0x80000000u, 0xFFFFFFFFu, 0xFFFFFFFFu, 1}},
    {"divide", {0xFFFFFF9Cu, 14, 12345, 0}},
    {"memory_widths", {0, 0x80, 0x8001, 0xDEADBEEFu}},
    {"memory_widths", {1, 0x7F, 0x7FFE, 0x01234567u}},
    {"memory_widths", {2, 0xFF, 0xFFFF, 0x80000000u}},
    {"memory_widths", {3, 0x01, 0x0102, 0xCAFEBABEu}},
    {"memory_widths", {5, 0x80, 0x8001, 0xDEADBEEFu}},
    {"memory_widths", {7, 0x80, 0x8001, 0xDEADBEEFu}},
    {"memory_unaligned", {0, 0x11223344u, 0, 0}},
    {"memory_unaligned", {1, 0x11223344u, 0, 0}},
    {"memory_unaligned", {2, 0x11223344u, 0, 0}},
    {"memory_unaligned", {3, 0x11223344u, 0, 0}},
    {"float_single", {0x40200000u, 0x3FC00000u, 0x40091EB8u, 0x51EB851Fu}}, /* 2.5 1.5 3.14 */
    {"float_single", {0xC0600000u, 0x40000000u, 0x3FB99999u, 0x9999999Au}}, /* -3.5 2 0.1 */
    {"float_single", {0x3DCCCCCDu, 0x40400000u, 0x3FD33333u, 0x33333333u}}, /* 0.1 3 0.3 */
    {"float_double", {0x3FF80000u, 0, 0xC0020000u, 0}},                     /* 1.5 -2.25 */
    {"float_double", {0x41CDCD65u, 0, 0x40080000u, 0}},                     /* 1e9 3 */
    {"float_double", {0x3FB99999u, 0x9999999Au, 0x3FD33333u, 0x33333333u}}, /* 0.1 0.3 */
    {"jump_table", {0, 100, 7, 0xF0}},
    {"jump_table", {2, 100, 7, 0xF0}},
    {"jump_table", {4, 100, 7, 0xF0}},
    {"jump_table", {7, 100, 7, 0xF0}},
    {"jump_table", {8, 100, 7, 0xF0}},
    {"jump_table", {9, 100, 7, 0xF0}},
    {"jump_table", {0xFFFFFFFFu, 100, 7, 0xF0}},
    {"recursion", {10, 2, 0, 0}},
    {"recursion", {15, 1, 0, 0}},
    {"recursion", {19, 2, 0, 0}},
    {"indirect_calls", {0, 3, 4, 5}},
    {"indirect_calls", {1, 3, 4, 5}},
    {"indirect_calls", {2, 7, 8, 9}},
    {"indirect_calls", {5, 0xFFFFFFFFu, 2, 3}},
    {"word_left_right", {0, 0xA5A5A5A5u, 0, 0}},
    {"word_left_right", {1, 0xA5A5A5A5u, 0, 0}},
    {"word_left_right", {2, 0xA5A5A5A5u, 0, 0}},
    {"word_left_right", {3, 0xA5A5A5A5u, 0, 0}},
    {"word_left_right", {4, 0xA5A5A5A5u, 0, 0}},
    {"word_left_right", {5, 0x00000000u, 0, 0}},
    {"word_left_right", {6, 0xA5A5A5A5u, 0, 0}},
    {"word_left_right", {7, 0x00000000u, 0, 0}},
    {"word_store_left", {0, 0x11223344u, 0, 0}},
    {"word_store_left", {1, 0x11223344u, 0, 0}},
    {"word_store_left", {2, 0x11223344u, 0, 0}},
    {"word_store_left", {3, 0x11223344u, 0, 0}},
    {"word_store_left", {6, 0x11223344u, 0, 0}},
    {"word_store_right", {0, 0x11223344u, 0, 0}},
    {"word_store_right", {1, 0x11223344u, 0, 0}},
    {"word_store_right", {2, 0x11223344u, 0, 0}},
    {"word_store_right", {3, 0x11223344u, 0, 0}},
    {"word_store_right", {5, 0x11223344u, 0, 0}},
    {"byte_half_word", {0, 0xFFFFFF80u, 0x89ABCDEFu, 0}},
    {"byte_half_word", {1, 0xFFFFFF80u, 0x89ABCDEFu, 0}},
    {"byte_half_word", {2, 0x7Fu, 0x89ABCDEFu, 0}},
    {"byte_half_word", {3, 0xFFFFFF80u, 0x89ABCDEFu, 0}},
    {"byte_half_word", {4, 0x1234u, 0x01234567u, 0}},
    {"byte_half_word", {6, 0xFFFFFF80u, 0x89ABCDEFu, 0}},
    {"byte_half_word", {7, 0xFFFFFF80u, 0x89ABCDEFu, 0}},
    {"div_raw", {5, 0, 0, 0}},
    {"div_raw", {0xFFFFFFFBu, 0, 0, 0}},
    {"div_raw", {0, 0, 0, 0}},
    {"div_raw", {0x80000000u, 0xFFFFFFFFu, 0, 0}},
    {"div_raw", {17, 5, 0, 0}},
    {"div_raw", {0xFFFFFFEFu, 5, 0, 0}},
    {"div_raw", {17, 0xFFFFFFFBu, 0, 0}},
    {"divu_raw", {5, 0, 0, 0}},
    {"divu_raw", {0x80000000u, 0xFFFFFFFFu, 0, 0}},
    {"divu_raw", {0xFFFFFFFFu, 2, 0, 0}},
    {"divu_raw", {17, 5, 0, 0}},
    {"mult_raw", {0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0}},
    {"mult_raw", {0x80000000u, 0x80000000u, 0, 0}},
    {"mult_raw", {0x7FFFFFFFu, 2, 0, 0}},
    {"mult_raw", {0x12345u, 0x6789u, 0, 0}},
    {"multu_raw", {0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0}},
    {"multu_raw", {0x80000000u, 0x80000000u, 0, 0}},
    {"multu_raw", {0x7FFFFFFFu, 2, 0, 0}},
    {"branch_likely", {0, 0, 0, 0}},
    {"branch_likely", {1, 1, 0, 0}},
    {"branch_likely", {0xFFFFFFFFu, 5, 0, 0}},
    {"branch_likely", {7, 0xFFFFFFF0u, 0, 0}},
    {"branch_likely", {15, 0, 0, 0}},
    {"fcompare_s", {0x3F800000u, 0x40000000u, F_NAN_S, F_NAN_S}}, /* 1 2 */
    {"fcompare_s", {0x40000000u, 0x3F800000u, 0, 0}},
    {"fcompare_s", {0x3F800000u, 0x3F800000u, 0, 0}},
    {"fcompare_s", {0x3F800000u, F_NAN_Q, 0, 0}},
    {"fcompare_s", {F_NAN_S, 0x3F800000u, 0, 0}},
    {"fcompare_s", {F_NAN_Q, F_NAN_S, 0, 0}},
    {"fcompare_s", {0, 0x80000000u, 0, 0}},           /* +0 -0 */
    {"fcompare_s", {0xFF800000u, 0x7F800000u, 0, 0}}, /* -inf +inf */
    {"fcompare_d", {0x3FF00000u, 0, 0x40000000u, 0}},
    {"fcompare_d", {0x40000000u, 0, 0x3FF00000u, 0}},
    {"fcompare_d", {0x3FF00000u, 0, 0x3FF00000u, 0}},
    {"fcompare_d", {0x3FF00000u, 0, 0x7FF80000u, 0}},
    {"fcompare_d", {0x7FF7FFFFu, 0xFFFFFFFFu, 0x3FF00000u, 0}},
    {"fcompare_d", {0, 0, 0x80000000u, 0}},
    {"fround_s", {0x40200000u, 0, 0, 0}}, /* 2.5 in each mode */
    {"fround_s", {0x40200000u, 1, 0, 0}},
    {"fround_s", {0x40200000u, 2, 0, 0}},
    {"fround_s", {0x40200000u, 3, 0, 0}},
    {"fround_s", {0xC0600000u, 0, 0, 0}}, /* -3.5 */
    {"fround_s", {0xC0600000u, 1, 0, 0}},
    {"fround_s", {0xC0600000u, 2, 0, 0}},
    {"fround_s", {0xC0600000u, 3, 0, 0}},
    {"fround_s", {0x3F000000u, 0, 0, 0}}, /* 0.5 */
    {"fround_s", {0xBF000000u, 0, 0, 0}}, /* -0.5 */
    {"fround_s", {0x3FC00000u, 1, 0, 0}}, /* 1.5 */
    {"fround_s", {0x40300000u, 2, 0, 0}}, /* 2.75 */
    {"fround_s", {0xC0100000u, 3, 0, 0}}, /* -2.25 */
    {"fround_s", {0x4AFFFFFFu, 0, 0, 0}}, /* 8388607.5 */
    {"fround_s", {0x4AFFFFFFu, 3, 0, 0}},
    {"fround_d", {0x40040000u, 0, 0, 0}}, /* 2.5 in each mode */
    {"fround_d", {0x40040000u, 0, 1, 0}},
    {"fround_d", {0x40040000u, 0, 2, 0}},
    {"fround_d", {0x40040000u, 0, 3, 0}},
    {"fround_d", {0xC00C0000u, 0, 0, 0}}, /* -3.5 */
    {"fround_d", {0xC00C0000u, 0, 2, 0}},
    {"fround_d", {0x41DFFFFFu, 0xFFA00000u, 0, 0}}, /* 2147483646.5 */
    {"fround_d", {0xBFE00000u, 0, 0, 0}},           /* -0.5 */
    {"fround_d", {0x3F50624Du, 0xD2F1A9FCu, 2, 0}}, /* 0.001 */
    {"fround_d", {0x3F50624Du, 0xD2F1A9FCu, 3, 0}},
    {"fodd_pairs", {0x3F800000u, 0x40490FDBu, 0xC0000000u, 0x41200000u}},
    {"fodd_pairs", {0x40400000u, 0x12345678u, 0xBF800000u, 0}},
    {"jalr_slot_writes", {5, 7, 0, 0}},
    {"jalr_slot_reads", {5, 7, 0, 0}},
    {"jr_tail_slot_writes", {0xFFFFFFFFu, 2, 0, 0}},
    {"jr_table_slot_writes", {0, 100, 0, 0}},
    {"jr_table_slot_writes", {3, 100, 0, 0}},
    {"jr_table_slot_writes", {6, 100, 0, 0}},
    {"register_pressure", {1, 2, 3, 4}},
    {"register_pressure", {0xDEADBEEFu, 0x12345678u, 0x80000000u, 0xFFFFFFFFu}},
    {"register_pressure", {7, 0xFFFFFFF0u, 99, 3}},
    {"callee_changes_register", {5, 7, 0, 0}},
    {"callee_changes_register", {0x7FFFFFF0u, 0x10u, 0, 0}},
    {"fodd_in_loop", {0x40000000u, 0x12345678u, 0x3FC00000u, 0}}, /* 2 1.5 */
    {"fpair_in_loop", {0x9ABCDEF0u, 0x40000000u, 0x3FC00000u, 0}},
    {"loop_keeps_saved", {1000, 0, 0, 0}},
    {"written_on_one_path", {0, 5, 0, 100}},
    {"written_on_one_path", {1, 5, 0, 100}},
    {"joins_keep_constants", {0, 0, 0, 0}},
    {"joins_keep_constants", {1, 1, 0, 0}},
    {"joins_keep_constants", {0, 2, 0, 0}},
    {"joins_keep_constants", {1, 3, 0, 0}},
    {"constant_across_call", {0, 0, 0, 0}},
    {"constant_across_call", {0, 40, 0, 0}},
    {"callee_contracts", {1, 2, 3, 4}},
    {"callee_contracts", {9, 0xFFFFFFF0u, 0x12345678u, 0x80000001u}},
    {"callee_contracts", {14, 7, 0, 0xFFFFFFFFu}},
    {"first_read_after_call", {1, 2, 0x12345678u, 0x9ABCDEF0u}},
    {"stack_frames", {0, 0x80, 0x12345678u, 0x87654321u}},
    {"stack_frames", {0x1F8, 0x7F01, 0xCAFEBABEu, 5}},
    {"stack_frames", {0x13, 0xFFFF, 0x80000000u, 7}},
    {"stack_across_calls", {5, 0x1234, 0xCAFE0000u, 7}},
    {"stack_across_calls", {15, 0xFFFFFFFFu, 1, 0x80000000u}},
    {"scratch_across_calls", {5, 0x1234, 0xCAFE0000u, 7}},
    {"scratch_across_calls", {2, 0xFFFFFFFFu, 0x80000000u, 0x7FFFFFF8u}},
    /* a0 equal to the constant, and to the value each slot leaves; then below and above */
    {"slot_over_known_operand", {4, 9, 0, 0}},
    {"slot_over_known_operand", {9, 9, 0, 0}},
    {"slot_over_known_operand", {4, 4, 0, 0}},
    {"slot_over_known_operand", {3, 9, 0, 0}},
    {"slot_over_known_operand", {5, 9, 0, 0}},
};

/* A 64-bit operand is split into two words, high word first, so {0, 100, 0, 7} for ddiv_raw is 100
   / 7, giving 14 remainder 2, and 0xFFFFFFFF, 0xFFFFFF9C in front makes it -100 / 7, giving -14
   remainder -2. The first ddiv_raw row is INT64_MIN / -1, whose quotient overflows 64 bits, and
   the next two divide by zero. The mem64 loads and left and right stores step through 0 to 7, one
   for each byte of a doubleword. The fconv64 value 2^52 + 1 is exact as a double but far outside
   32 bits, so a conversion that narrows on the way shows up. */
static const struct diff_case diff_n32_cases[] = {
    {"alu64", {0x80000000u, 0, 0, 0}},
    {"alu64", {0x12345678u, 0x9ABCDEF0u, 0, 0x3F}},
    {"alu64", {0x40000000u, 0, 0x3FFFFFFFu, 0xFFFFFFFFu}},
    {"alu64", {0xFFFFFFFFu, 0xFFFFFFFEu, 1, 0x40}},
    {"alu32_on64", {0x7FFFFFFFu, 1, 33, 4}},
    {"alu32_on64", {0x80000000u, 0xFFFFFFFFu, 4, 31}},
    {"alu32_on64", {0x12345678u, 0x87654321u, 0, 63}},
    {"mem64_loads", {0, 0, 0xA5A5A5A5u, 0x5A5A5A5Au}},
    {"mem64_loads", {1, 0, 0xA5A5A5A5u, 0x5A5A5A5Au}},
    {"mem64_loads", {2, 0, 0xA5A5A5A5u, 0x5A5A5A5Au}},
    {"mem64_loads", {3, 0, 0xA5A5A5A5u, 0x5A5A5A5Au}},
    {"mem64_loads", {4, 0, 0xA5A5A5A5u, 0x5A5A5A5Au}},
    {"mem64_loads", {5, 0, 0xA5A5A5A5u, 0x5A5A5A5Au}},
    {"mem64_loads", {6, 0, 0xA5A5A5A5u, 0x5A5A5A5Au}},
    {"mem64_loads", {7, 0, 0xA5A5A5A5u, 0x5A5A5A5Au}},
    {"mem64_store_left", {0, 0, 0x01020304u, 0x05060708u}},
    {"mem64_store_left", {1, 0, 0x01020304u, 0x05060708u}},
    {"mem64_store_left", {2, 0, 0x01020304u, 0x05060708u}},
    {"mem64_store_left", {3, 0, 0x01020304u, 0x05060708u}},
    {"mem64_store_left", {4, 0, 0x01020304u, 0x05060708u}},
    {"mem64_store_left", {5, 0, 0x01020304u, 0x05060708u}},
    {"mem64_store_left", {6, 0, 0x01020304u, 0x05060708u}},
    {"mem64_store_left", {7, 0, 0x01020304u, 0x05060708u}},
    {"mem64_store_right", {0, 0, 0x01020304u, 0x05060708u}},
    {"mem64_store_right", {1, 0, 0x01020304u, 0x05060708u}},
    {"mem64_store_right", {2, 0, 0x01020304u, 0x05060708u}},
    {"mem64_store_right", {3, 0, 0x01020304u, 0x05060708u}},
    {"mem64_store_right", {4, 0, 0x01020304u, 0x05060708u}},
    {"mem64_store_right", {5, 0, 0x01020304u, 0x05060708u}},
    {"mem64_store_right", {6, 0, 0x01020304u, 0x05060708u}},
    {"mem64_store_right", {7, 0, 0x01020304u, 0x05060708u}},
    {"mem64_stores", {0, 0, 0x8899AABBu, 0xCCDDEEFFu}},
    {"mem64_stores", {1, 0, 0x8899AABBu, 0xCCDDEEFFu}},
    {"mem64_stores", {2, 0, 0x8899AABBu, 0xCCDDEEFFu}},
    {"mem64_stores", {3, 0, 0x8899AABBu, 0xCCDDEEFFu}},
    {"dmult_raw", {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}},
    {"dmult_raw", {0x80000000u, 0, 0x80000000u, 0}},
    {"dmult_raw", {0x7FFFFFFFu, 0xFFFFFFFFu, 0, 2}},
    {"dmult_raw", {0x12345678u, 0x9ABCDEF0u, 0x0FEDCBA9u, 0x87654321u}},
    {"dmultu_raw", {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}},
    {"dmultu_raw", {0x80000000u, 0, 0x80000000u, 0}},
    {"dmultu_raw", {0x7FFFFFFFu, 0xFFFFFFFFu, 0, 2}},
    {"dmultu_raw", {0x12345678u, 0x9ABCDEF0u, 0x0FEDCBA9u, 0x87654321u}},
    {"ddiv_raw", {0x80000000u, 0, 0xFFFFFFFFu, 0xFFFFFFFFu}},
    {"ddiv_raw", {0, 5, 0, 0}},
    {"ddiv_raw", {0xFFFFFFFFu, 0xFFFFFFFBu, 0, 0}},
    {"ddiv_raw", {0, 100, 0, 7}},
    {"ddiv_raw", {0xFFFFFFFFu, 0xFFFFFF9Cu, 0, 7}},
    {"ddiv_raw", {0x12345678u, 0x9ABCDEF0u, 0xFFFFFFFFu, 0xFFFFFFFDu}},
    {"ddivu_raw", {0, 5, 0, 0}},
    {"ddivu_raw", {0x80000000u, 0, 0xFFFFFFFFu, 0xFFFFFFFFu}},
    {"ddivu_raw", {0xFFFFFFFFu, 0xFFFFFFFFu, 0, 10}},
    {"ddivu_raw", {0x12345678u, 0x9ABCDEF0u, 1, 0}},
    {"muldiv32_on64", {0xFFFFFFFFu, 0xFFFFFFFFu, 5, 3}},
    {"muldiv32_on64", {0x80000000u, 0x80000000u, 0x80000000u, 0xFFFFFFFFu}},
    {"muldiv32_on64", {0x12345678u, 0x9ABCDEF0u, 0xFFFFFFFBu, 7}},
    {"muldiv32_on64", {7, 6, 17, 5}},
    {"fconv64", {0x40040000u, 0, 0, 0}}, /* 2.5 in each mode */
    {"fconv64", {0x40040000u, 0, 1, 0}},
    {"fconv64", {0x40040000u, 0, 2, 0}},
    {"fconv64", {0x40040000u, 0, 3, 0}},
    {"fconv64", {0xC00C0000u, 0, 0, 0}},           /* -3.5 */
    {"fconv64", {0x430C6BF5u, 0x26340004u, 0, 0}}, /* 1e15 + 0.5 */
    {"fconv64", {0x43300000u, 0x00000001u, 0, 0}}, /* 2^52 + 1 */
    {"fconv64", {0xBFE00000u, 0, 2, 0}},           /* -0.5 */
    {"fconv64", {0xBFE00000u, 0, 3, 0}},
    {"narrow_words", {0x7FFFFFFFu, 1, 0, 0}},
    {"narrow_words", {0x12345678u, 0x9ABCDEF0u, 0, 0}},
    {"narrow_words", {0xFFFFFFFFu, 0x80000000u, 0, 0}},
    {"low_words_at_joins", {0x12345678u, 0x9ABCDEF0u, 0, 0x7FFFFFF0u}},
    {"low_words_at_joins", {0x12345678u, 0x9ABCDEF0u, 1, 0x7FFFFFF0u}},
    {"low_words_at_joins", {0x80000000u, 0x7FFFFFFFu, 1, 0x40000000u}},
    {"low_words_at_joins", {0xFFFFFFFFu, 0x80000001u, 0, 0xFFFFFFFFu}},
    {"sp_high_word_across_calls", {1, 0, 0, 0}},
    {"sp_high_word_across_calls", {0xFFFFFFFFu, 0, 0, 0}},
};

#endif
