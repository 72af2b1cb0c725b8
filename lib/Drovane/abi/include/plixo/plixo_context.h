/* The guest CPU's register file as translated code sees it.
 *
 * Every guest-callable function (translated game and mod code, native replacements of
 * console-library functions, hooks, exports) has the form plixo_func: it takes the RDRAM
 * base and the calling thread's context and returns nothing. Code translated ahead of time
 * reads and writes this record at fixed offsets, so the layout below, reserved bytes and
 * padding included, is an interface: it is pinned by static assertions at the end.
 *
 * This header is valid C11 and C++20. */
#ifndef PLIXO_PLIXO_CONTEXT_H
#define PLIXO_PLIXO_CONTEXT_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Integer register: 32-bit values are always held sign-extended to 64 bits. */
typedef uint64_t gpr;

/* One 8-byte floating-point slot. fl and u32l view the low 4 bytes (host order). */
typedef union plixo_fpr {
    uint64_t u64;
    double d;
    float fl;
    uint32_t u32l;
} plixo_fpr;

typedef struct plixo_context {
    gpr r0, r1, r2, r3, r4, r5, r6, r7, r8, r9, r10, r11, r12, r13, r14, r15;
    gpr r16, r17, r18, r19, r20, r21, r22, r23, r24, r25, r26, r27, r28, r29, r30, r31;
    plixo_fpr f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15;
    plixo_fpr f16, f17, f18, f19, f20, f21, f22, f23, f24, f25, f26, f27, f28, f29, f30, f31;
    /* Nothing reads or writes these; they are zero in a new context. */
    uint8_t reserved[16];
    /* Odd single register n as a 32-bit word is f_odd[(n - 1) * 2]. With FR = 0 this points
     * at the high word of f0 (odd n is the high half of slot n - 1); with FR = 1 at the low
     * word of f1 (odd n is slot n). It points into this record: a copy moved elsewhere must
     * have it set again before translated code runs on it. */
    uint32_t* f_odd;
    /* Coprocessor-0 Status; fr_mode mirrors its bit 26 (FR). */
    uint32_t cop0_status;
    uint8_t fr_mode;
    uint8_t padding[3];
} plixo_context;

typedef void(plixo_func)(uint8_t* rdram, plixo_context* ctx);

#define PLIXO_CONTEXT_SIZE 544
#define PLIXO_CONTEXT_GPR_OFFSET(n) (8 * (n))
#define PLIXO_CONTEXT_FPR_OFFSET(n) (256 + 8 * (n))
#define PLIXO_CONTEXT_RESERVED_OFFSET 512
#define PLIXO_CONTEXT_F_ODD_OFFSET 528
#define PLIXO_CONTEXT_COP0_STATUS_OFFSET 536
#define PLIXO_CONTEXT_FR_MODE_OFFSET 540
#define PLIXO_STATUS_FR_BIT 26u

/* Points f_odd at the right word for the context's current fr_mode. */
static inline void plixo_context_bind_f_odd(plixo_context* ctx) {
    ctx->f_odd = (uint32_t*)((uint8_t*)ctx + PLIXO_CONTEXT_FPR_OFFSET(0) + 4 + 4 * (ctx->fr_mode ? 1 : 0));
}

/* A new context: every byte zero (r0 must read 0), Status 0, FR = 0. */
static inline void plixo_context_init(plixo_context* ctx) {
    memset(ctx, 0, sizeof(*ctx));
    plixo_context_bind_f_odd(ctx);
}

#ifdef __cplusplus
} /* extern "C" */
#define PLIXO_STATIC_ASSERT static_assert
#define PLIXO_ALIGNOF alignof
#else
#define PLIXO_STATIC_ASSERT _Static_assert
#define PLIXO_ALIGNOF _Alignof
#endif

PLIXO_STATIC_ASSERT(sizeof(plixo_fpr) == 8, "plixo_fpr is 8 bytes");
PLIXO_STATIC_ASSERT(sizeof(plixo_context) == PLIXO_CONTEXT_SIZE, "plixo_context is 544 bytes");
PLIXO_STATIC_ASSERT(PLIXO_ALIGNOF(plixo_context) == 8, "plixo_context is 8-byte aligned");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, r0) == PLIXO_CONTEXT_GPR_OFFSET(0), "r0 offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, r1) == PLIXO_CONTEXT_GPR_OFFSET(1), "r1 offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, r2) == PLIXO_CONTEXT_GPR_OFFSET(2), "r2 offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, r3) == PLIXO_CONTEXT_GPR_OFFSET(3), "r3 offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, r4) == PLIXO_CONTEXT_GPR_OFFSET(4), "r4 offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, r5) == PLIXO_CONTEXT_GPR_OFFSET(5), "r5 offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, r6) == PLIXO_CONTEXT_GPR_OFFSET(6), "r6 offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, r7) == PLIXO_CONTEXT_GPR_OFFSET(7), "r7 offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, r8) == PLIXO_CONTEXT_GPR_OFFSET(8), "r8 offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, r9) == PLIXO_CONTEXT_GPR_OFFSET(9), "r9 offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, r10) == PLIXO_CONTEXT_GPR_OFFSET(10), "r10 offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, r11) == PLIXO_CONTEXT_GPR_OFFSET(11), "r11 offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, r12) == PLIXO_CONTEXT_GPR_OFFSET(12), "r12 offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, r13) == PLIXO_CONTEXT_GPR_OFFSET(13), "r13 offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, r14) == PLIXO_CONTEXT_GPR_OFFSET(14), "r14 offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, r15) == PLIXO_CONTEXT_GPR_OFFSET(15), "r15 offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, r16) == PLIXO_CONTEXT_GPR_OFFSET(16), "r16 offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, r17) == PLIXO_CONTEXT_GPR_OFFSET(17), "r17 offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, r18) == PLIXO_CONTEXT_GPR_OFFSET(18), "r18 offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, r19) == PLIXO_CONTEXT_GPR_OFFSET(19), "r19 offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, r20) == PLIXO_CONTEXT_GPR_OFFSET(20), "r20 offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, r21) == PLIXO_CONTEXT_GPR_OFFSET(21), "r21 offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, r22) == PLIXO_CONTEXT_GPR_OFFSET(22), "r22 offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, r23) == PLIXO_CONTEXT_GPR_OFFSET(23), "r23 offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, r24) == PLIXO_CONTEXT_GPR_OFFSET(24), "r24 offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, r25) == PLIXO_CONTEXT_GPR_OFFSET(25), "r25 offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, r26) == PLIXO_CONTEXT_GPR_OFFSET(26), "r26 offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, r27) == PLIXO_CONTEXT_GPR_OFFSET(27), "r27 offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, r28) == PLIXO_CONTEXT_GPR_OFFSET(28), "r28 offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, r29) == PLIXO_CONTEXT_GPR_OFFSET(29), "r29 offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, r30) == PLIXO_CONTEXT_GPR_OFFSET(30), "r30 offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, r31) == PLIXO_CONTEXT_GPR_OFFSET(31), "r31 offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, f0) == PLIXO_CONTEXT_FPR_OFFSET(0), "f0 offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, f1) == PLIXO_CONTEXT_FPR_OFFSET(1), "f1 offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, f2) == PLIXO_CONTEXT_FPR_OFFSET(2), "f2 offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, f3) == PLIXO_CONTEXT_FPR_OFFSET(3), "f3 offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, f4) == PLIXO_CONTEXT_FPR_OFFSET(4), "f4 offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, f5) == PLIXO_CONTEXT_FPR_OFFSET(5), "f5 offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, f6) == PLIXO_CONTEXT_FPR_OFFSET(6), "f6 offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, f7) == PLIXO_CONTEXT_FPR_OFFSET(7), "f7 offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, f8) == PLIXO_CONTEXT_FPR_OFFSET(8), "f8 offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, f9) == PLIXO_CONTEXT_FPR_OFFSET(9), "f9 offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, f10) == PLIXO_CONTEXT_FPR_OFFSET(10), "f10 offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, f11) == PLIXO_CONTEXT_FPR_OFFSET(11), "f11 offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, f12) == PLIXO_CONTEXT_FPR_OFFSET(12), "f12 offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, f13) == PLIXO_CONTEXT_FPR_OFFSET(13), "f13 offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, f14) == PLIXO_CONTEXT_FPR_OFFSET(14), "f14 offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, f15) == PLIXO_CONTEXT_FPR_OFFSET(15), "f15 offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, f16) == PLIXO_CONTEXT_FPR_OFFSET(16), "f16 offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, f17) == PLIXO_CONTEXT_FPR_OFFSET(17), "f17 offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, f18) == PLIXO_CONTEXT_FPR_OFFSET(18), "f18 offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, f19) == PLIXO_CONTEXT_FPR_OFFSET(19), "f19 offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, f20) == PLIXO_CONTEXT_FPR_OFFSET(20), "f20 offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, f21) == PLIXO_CONTEXT_FPR_OFFSET(21), "f21 offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, f22) == PLIXO_CONTEXT_FPR_OFFSET(22), "f22 offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, f23) == PLIXO_CONTEXT_FPR_OFFSET(23), "f23 offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, f24) == PLIXO_CONTEXT_FPR_OFFSET(24), "f24 offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, f25) == PLIXO_CONTEXT_FPR_OFFSET(25), "f25 offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, f26) == PLIXO_CONTEXT_FPR_OFFSET(26), "f26 offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, f27) == PLIXO_CONTEXT_FPR_OFFSET(27), "f27 offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, f28) == PLIXO_CONTEXT_FPR_OFFSET(28), "f28 offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, f29) == PLIXO_CONTEXT_FPR_OFFSET(29), "f29 offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, f30) == PLIXO_CONTEXT_FPR_OFFSET(30), "f30 offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, f31) == PLIXO_CONTEXT_FPR_OFFSET(31), "f31 offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, reserved) == PLIXO_CONTEXT_RESERVED_OFFSET, "reserved offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, f_odd) == PLIXO_CONTEXT_F_ODD_OFFSET, "f_odd offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, cop0_status) == PLIXO_CONTEXT_COP0_STATUS_OFFSET, "cop0_status offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, fr_mode) == PLIXO_CONTEXT_FR_MODE_OFFSET, "fr_mode offset");
PLIXO_STATIC_ASSERT(offsetof(plixo_context, padding) == PLIXO_CONTEXT_FR_MODE_OFFSET + 1, "padding offset");

#undef PLIXO_STATIC_ASSERT
#undef PLIXO_ALIGNOF

#endif /* PLIXO_PLIXO_CONTEXT_H */
