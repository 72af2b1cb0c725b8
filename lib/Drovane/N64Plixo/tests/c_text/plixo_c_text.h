/* The macros and helpers that translated C text is compiled against: guest memory access
 * in RDRAM's host word order, 32-bit results held sign-extended, the console's division
 * and rounding results, and the run-time entry points the text calls. */
#ifndef N64PLIXO_PLIXO_C_TEXT_H
#define N64PLIXO_PLIXO_C_TEXT_H

#include <plixo/plixo_context.h>

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#define PLIXO_FUNC

/* The text writes the upper half of lui as S32(0X8010 << 16): the 0u joins the left operand
 * of such a shift (+ binds tighter than <<), so the shift is done unsigned and never
 * overflows an int. For every other operand it changes nothing. */
#define S32(x) ((uint64_t)(int64_t)(int32_t)(0u + x))
#define U32(x) ((uint32_t)(x))
#define S64(x) ((int64_t)(x))
#define U64(x) ((uint64_t)(x))
#define SIGNED(x) ((int64_t)(x))

#define ADD32(a, b) S32((uint32_t)(a) + (uint32_t)(b))
#define SUB32(a, b) S32((uint32_t)(a) - (uint32_t)(b))
#define MUL_S(a, b) ((a) * (b))
#define MUL_D(a, b) ((a) * (b))
#define DIV_S(a, b) ((a) / (b))
#define DIV_D(a, b) ((a) / (b))

/* Offset into RDRAM of guest address base + offset (KSEG0). */
#define PLIXO_ADDR(offset, base) ((uint32_t)((uint64_t)(base) + (uint64_t)(int64_t)(offset)) - 0x80000000u)
#define MEM_W(offset, base) (*(int32_t*)(rdram + PLIXO_ADDR(offset, base)))
#define MEM_WU(offset, base) (*(uint32_t*)(rdram + PLIXO_ADDR(offset, base)))
#define MEM_H(offset, base) (*(int16_t*)(rdram + (PLIXO_ADDR(offset, base) ^ 2)))
#define MEM_HU(offset, base) (*(uint16_t*)(rdram + (PLIXO_ADDR(offset, base) ^ 2)))
#define MEM_B(offset, base) (*(int8_t*)(rdram + (PLIXO_ADDR(offset, base) ^ 3)))
#define MEM_BU(offset, base) (*(uint8_t*)(rdram + (PLIXO_ADDR(offset, base) ^ 3)))
#define LD(offset, base) plixo_ld(rdram, PLIXO_ADDR(offset, base))
#define SD(value, offset, base) plixo_sd(rdram, PLIXO_ADDR(offset, base), (uint64_t)(value))

static inline uint64_t plixo_ld(uint8_t* rdram, uint32_t at) {
    return ((uint64_t) * (uint32_t*)(rdram + at) << 32) | *(uint32_t*)(rdram + at + 4);
}
static inline void plixo_sd(uint8_t* rdram, uint32_t at, uint64_t value) {
    *(uint32_t*)(rdram + at) = (uint32_t)(value >> 32);
    *(uint32_t*)(rdram + at + 4) = (uint32_t)value;
}
static inline uint8_t* plixo_byte(uint8_t* rdram, uint32_t at) {
    return rdram + (at ^ 3);
}

/* Unaligned loads and stores of `size` bytes (4 or 8), big-endian in guest order. The left
 * forms move the bytes from the address to the end of the unit into the value's high end,
 * the right forms the bytes from the unit's start to the address into its low end. */
static inline uint64_t plixo_load_left(uint8_t* rdram, uint64_t old, uint32_t at, unsigned size) {
    const unsigned k = at & (size - 1);
    uint64_t value = old;
    for (unsigned i = 0; i < size - k; i++) {
        const unsigned shift = 8 * (size - 1 - i);
        value = (value & ~((uint64_t)0xFF << shift)) | ((uint64_t)*plixo_byte(rdram, at + i) << shift);
    }
    return value;
}
static inline uint64_t plixo_load_right(uint8_t* rdram, uint64_t old, uint32_t at, unsigned size) {
    const unsigned k = at & (size - 1);
    uint64_t value = old;
    for (unsigned i = 0; i <= k; i++) {
        const unsigned shift = 8 * i;
        value = (value & ~((uint64_t)0xFF << shift)) | ((uint64_t)*plixo_byte(rdram, at - i) << shift);
    }
    return value;
}
static inline void plixo_store_left(uint8_t* rdram, uint32_t at, uint64_t value, unsigned size) {
    const unsigned k = at & (size - 1);
    for (unsigned i = 0; i < size - k; i++) {
        *plixo_byte(rdram, at + i) = (uint8_t)(value >> (8 * (size - 1 - i)));
    }
}
static inline void plixo_store_right(uint8_t* rdram, uint32_t at, uint64_t value, unsigned size) {
    const unsigned k = at & (size - 1);
    for (unsigned i = 0; i <= k; i++) {
        *plixo_byte(rdram, at - i) = (uint8_t)(value >> (8 * i));
    }
}
#define do_lwl(rdram, old, base, offset) S32(plixo_load_left(rdram, old, PLIXO_ADDR(offset, base), 4))
#define do_lwr(rdram, old, base, offset) S32(plixo_load_right(rdram, old, PLIXO_ADDR(offset, base), 4))
#define do_ldl(rdram, old, base, offset) plixo_load_left(rdram, old, PLIXO_ADDR(offset, base), 8)
#define do_ldr(rdram, old, base, offset) plixo_load_right(rdram, old, PLIXO_ADDR(offset, base), 8)
#define do_swl(rdram, offset, base, value) plixo_store_left(rdram, PLIXO_ADDR(offset, base), value, 4)
#define do_swr(rdram, offset, base, value) plixo_store_right(rdram, PLIXO_ADDR(offset, base), value, 4)
#define do_sdl(rdram, offset, base, value) plixo_store_left(rdram, PLIXO_ADDR(offset, base), value, 8)
#define do_sdr(rdram, offset, base, value) plixo_store_right(rdram, PLIXO_ADDR(offset, base), value, 8)

/* Multiply and divide into hi and lo. A zero divisor gives what the VR4300 leaves: hi the
 * dividend, lo -1 (or 1 for a negative signed dividend); the one overflowing quotient
 * gives the dividend back. */
static inline void DIV(int32_t a, int32_t b, uint64_t* lo, uint64_t* hi) {
    if (b == 0) {
        *lo = a >= 0 ? UINT64_MAX : 1;
        *hi = S32(a);
    } else if (a == INT32_MIN && b == -1) {
        *lo = S32(a);
        *hi = 0;
    } else {
        *lo = S32(a / b);
        *hi = S32(a % b);
    }
}
static inline void DIVU(uint32_t a, uint32_t b, uint64_t* lo, uint64_t* hi) {
    *lo = b == 0 ? UINT64_MAX : S32(a / b);
    *hi = b == 0 ? S32(a) : S32(a % b);
}
static inline void DDIV(int64_t a, int64_t b, uint64_t* lo, uint64_t* hi) {
    if (b == 0) {
        *lo = a >= 0 ? UINT64_MAX : 1;
        *hi = (uint64_t)a;
    } else if (a == INT64_MIN && b == -1) {
        *lo = (uint64_t)a;
        *hi = 0;
    } else {
        *lo = (uint64_t)(a / b);
        *hi = (uint64_t)(a % b);
    }
}
static inline void DDIVU(uint64_t a, uint64_t b, uint64_t* lo, uint64_t* hi) {
    *lo = b == 0 ? UINT64_MAX : a / b;
    *hi = b == 0 ? a : a % b;
}
static inline void DMULT(int64_t a, int64_t b, uint64_t* lo, uint64_t* hi) {
    const __int128 product = (__int128)a * b;
    *lo = (uint64_t)product;
    *hi = (uint64_t)(product >> 64);
}
static inline void DMULTU(uint64_t a, uint64_t b, uint64_t* lo, uint64_t* hi) {
    const unsigned __int128 product = (unsigned __int128)a * b;
    *lo = (uint64_t)product;
    *hi = (uint64_t)(product >> 64);
}

/* Float to integer: out-of-range and NaN inputs give the x86-64 conversions' result. */
static inline int32_t plixo_to_i32(double x) {
    return (x >= -2147483648.0 && x < 2147483648.0) ? (int32_t)x : INT32_MIN;
}
static inline int64_t plixo_to_i64(double x) {
    return (x >= -9223372036854775808.0 && x < 9223372036854775808.0) ? (int64_t)x : INT64_MIN;
}
/* Nearest with halves to even, independent of the current rounding mode. */
static inline double plixo_round_even(double x) {
    const double r = round(x);
    return fabs(x - trunc(x)) == 0.5 ? 2.0 * round(x / 2.0) : r;
}
#define CVT_S_W(x) ((float)(int32_t)(x))
#define CVT_D_W(x) ((double)(int32_t)(x))
#define CVT_S_L(x) ((float)(int64_t)(x))
#define CVT_D_L(x) ((double)(int64_t)(x))
#define CVT_D_S(x) ((double)(x))
#define CVT_S_D(x) ((float)(x))
#define CVT_W_S(x) plixo_to_i32(nearbyint(x))
#define CVT_W_D(x) plixo_to_i32(nearbyint(x))
#define CVT_L_S(x) plixo_to_i64(nearbyint(x))
#define CVT_L_D(x) plixo_to_i64(nearbyint(x))
#define TRUNC_W_S(x) plixo_to_i32(x)
#define TRUNC_W_D(x) plixo_to_i32(x)
#define TRUNC_L_S(x) plixo_to_i64(x)
#define TRUNC_L_D(x) plixo_to_i64(x)
#define ROUND_EVEN_W_S(x) plixo_to_i32(plixo_round_even(x))
#define ROUND_EVEN_W_D(x) plixo_to_i32(plixo_round_even(x))
#define ROUND_EVEN_L_S(x) plixo_to_i64(plixo_round_even(x))
#define ROUND_EVEN_L_D(x) plixo_to_i64(plixo_round_even(x))

/* Unordered compares: true when either operand is a NaN. */
#define UN_S(a, b) (isnan(a) || isnan(b))
#define UEQ_S(a, b) (UN_S(a, b) || (a) == (b))
#define ULT_S(a, b) (UN_S(a, b) || (a) < (b))
#define ULE_S(a, b) (UN_S(a, b) || (a) <= (b))
#define UN_D UN_S
#define UEQ_D UEQ_S
#define ULT_D ULT_S
#define ULE_D ULE_S

/* Single and double views of an odd register only exist with FR = 1. */
#define CHECK_FR(ctx, n)                                                                                               \
    do {                                                                                                               \
        if (((n)&1) && !(ctx)->fr_mode) {                                                                              \
            fprintf(stderr, "odd float register %d used as a value with FR = 0\n", (n));                               \
            abort();                                                                                                   \
        }                                                                                                              \
    } while (0)
#define NAN_CHECK(x) ((void)0)
#define TRACE_ENTRY()
#define TRACE_RETURN()

extern int32_t section_addresses[];
extern int32_t reference_section_addresses[];
#define PLIXO_RELOC_ADDRESS(table, section, offset) ((uint32_t)table[section] + (uint32_t)(offset))
#define RELOC_HI16(section, offset) ((PLIXO_RELOC_ADDRESS(section_addresses, section, offset) + 0x8000u) >> 16)
#define RELOC_LO16(section, offset) (PLIXO_RELOC_ADDRESS(section_addresses, section, offset) & 0xFFFFu)
#define REF_RELOC_HI16(section, offset)                                                                                \
    ((PLIXO_RELOC_ADDRESS(reference_section_addresses, section, offset) + 0x8000u) >> 16)
#define REF_RELOC_LO16(section, offset) (PLIXO_RELOC_ADDRESS(reference_section_addresses, section, offset) & 0xFFFFu)

/* Run-time entry points, provided by whoever runs the text. */
plixo_func* plixo_lookup_function(uint32_t vram);
#define LOOKUP_FUNC(vram) (*plixo_lookup_function((uint32_t)(vram)))
uint64_t cop0_status_read(plixo_context* ctx);
void cop0_status_write(plixo_context* ctx, uint32_t value);
uint32_t get_cop1_cs(void);
void set_cop1_cs(uint32_t value);
void switch_error(const char* function, uint32_t jump_vram, uint32_t table_vram);
void do_break(uint32_t vram);
void pause_self(uint8_t* rdram);
void plixo_syscall_handler(uint8_t* rdram, plixo_context* ctx, uint32_t vram);
void plixo_trigger_event(uint8_t* rdram, plixo_context* ctx, uint32_t event_index);
extern uint32_t base_event_index;

/* The table of translated functions that the dump tool writes after them. */
typedef struct plixo_c_text_function {
    const char* name;
    uint32_t vram;
    plixo_func* function;
} plixo_c_text_function;
extern const plixo_c_text_function plixo_c_text_functions[];
extern const unsigned plixo_c_text_function_count;

#endif
