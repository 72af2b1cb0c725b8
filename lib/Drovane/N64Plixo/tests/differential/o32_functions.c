/* Guest functions of the differential suite in C, built for the VR4300 with the o32 ABI
 * (32-bit registers, FR = 0). Each takes four words and returns a 64-bit value, which o32
 * hands back in v0 (high word) and v1 (low word); some also write diff_buffer.
 *
 * Floating-point cases avoid NaN results of arithmetic and out-of-range conversions: the
 * console's FPU traps on those (unimplemented operation) rather than defining a result, so
 * neither qemu's nor the host's choice of bits is the console's behaviour. */
#include <stdint.h>

typedef uint32_t u32;
typedef int32_t s32;
typedef uint64_t u64;

/* Written by the memory and floating-point cases; its initial bytes are a fixed pattern so
 * that partial stores show which bytes they kept. */
unsigned char diff_buffer[64] __attribute__((aligned(8))) = {
    0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF,
    0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10,
    0x80, 0x7F, 0x81, 0x7E, 0x82, 0x7D, 0x83, 0x7C, 0xF0, 0x0F, 0xE1, 0x1E, 0xD2, 0x2D, 0xC3, 0x3C,
    0x13, 0x57, 0x9B, 0xDF, 0x24, 0x68, 0xAC, 0xE0, 0xA5, 0x5A, 0x96, 0x69, 0xC0, 0xFF, 0xEE, 0x11,
};

static inline float as_float(u32 bits) {
    union {
        u32 u;
        float f;
    } v = {bits};
    return v.f;
}
static inline u32 float_bits(float f) {
    union {
        float f;
        u32 u;
    } v = {f};
    return v.u;
}
static inline double as_double(u32 hi, u32 lo) {
    union {
        u64 u;
        double d;
    } v = {((u64)hi << 32) | lo};
    return v.d;
}
static inline u64 double_bits(double d) {
    union {
        double d;
        u64 u;
    } v = {d};
    return v.u;
}
static inline u64 pair(u32 hi, u32 lo) {
    return ((u64)hi << 32) | lo;
}

u64 alu_add_sub(u32 a, u32 b, u32 c, u32 d) {
    const u32 sum = a + b + 0x7FFF;
    const u32 diff = c - d - 0x8000;
    return pair(sum ^ (diff << 1), (a - c) + (b + d) * 3);
}

u64 alu_logic(u32 a, u32 b, u32 c, u32 d) {
    return pair((a & b) | (c ^ 0xF0F0) | ~(d | a), ((a ^ c) & ~(b & d)) | (u32)(a | 0x1234));
}

u64 alu_shifts(u32 a, u32 b, u32 c, u32 d) {
    const s32 sa = (s32)a;
    return pair((a << (b & 31)) ^ (c >> (d & 31)) ^ (u32)(sa >> (c & 31)),
                (a << 7) ^ (c >> 13) ^ (u32)(sa >> 29) ^ (b << 31) ^ (d >> 1));
}

u64 alu_compare(u32 a, u32 b, u32 c, u32 d) {
    const s32 sa = (s32)a, sb = (s32)b;
    u32 r = 0;
    r |= (sa < sb) << 0;
    r |= (a < b) << 1;
    r |= (sa < 100) << 2;
    r |= (a < 100u) << 3;
    r |= (sa <= sb) << 4;
    r |= (c == d) << 5;
    r |= (c != a) << 6;
    r |= (sa > -5) << 7;
    r |= (a >= 0xFFFF0000u) << 8;
    return pair(r, (u32)(sa < sb ? c : d) + (a > b ? 1u : 2u));
}

u64 multiply(u32 a, u32 b, u32 c, u32 d) {
    const int64_t sp = (int64_t)(s32)a * (s32)b;
    const u64 up = (u64)c * d;
    return pair((u32)(sp >> 32) ^ (u32)up, (u32)sp + (u32)(up >> 32) + a * c);
}

/* Divisors are kept non-zero here; division by zero and INT_MIN / -1 have their own
 * assembly cases, where the exact instruction is known. */
u64 divide(u32 a, u32 b, u32 c, u32 d) {
    const s32 sa = (s32)a, sb = (s32)(b | 1) >> 1 | 1;
    const u32 ud = d | 0x10;
    return pair((u32)(sa / sb) + c / ud, (u32)(sa % sb) ^ (c % ud));
}

/* Byte, halfword and word stores and loads of every width and sign at several offsets. */
u64 memory_widths(u32 a, u32 b, u32 c, u32 d) {
    volatile unsigned char* buf = diff_buffer;
    const u32 off = a & 7;
    buf[off] = (unsigned char)b;
    *(volatile uint16_t*)(buf + 16 + (off & 6)) = (uint16_t)c;
    *(volatile u32*)(buf + 24 + (off & 4)) = d;
    const s32 sb = *(volatile signed char*)(buf + off + 1);
    const u32 ub = buf[off + 2];
    const s32 sh = *(volatile int16_t*)(buf + 32 + (off & 6));
    const u32 uh = *(volatile uint16_t*)(buf + 34 + (off & 6));
    const u32 w = *(volatile u32*)(buf + 40 + (off & 4));
    return pair((u32)sb + ub * 3 + (u32)sh, uh ^ w ^ (u32)(*(volatile signed char*)(buf + 16)));
}

struct __attribute__((packed)) unaligned_word {
    unsigned char pad;
    u32 value;
};

/* Unaligned words through gcc's own lwl/lwr and swl/swr pairs. */
u64 memory_unaligned(u32 a, u32 b, u32 c, u32 d) {
    (void)c;
    (void)d;
    volatile struct unaligned_word* w = (volatile struct unaligned_word*)(diff_buffer + (a & 7));
    const u32 before = w->value;
    w->value = b;
    return pair(before, w->value + 1);
}

/* Single precision through registers of both parities; gcc spreads singles over odd ones. */
u64 float_single(u32 a, u32 b, u32 c, u32 d) {
    const float x = as_float(a), y = as_float(b);
    volatile float* out = (volatile float*)diff_buffer;
    out[0] = x + y;
    out[1] = x - y;
    out[2] = x * y;
    out[3] = x / y;
    out[4] = -x;
    out[5] = x < 0 ? -x : x;
    out[6] = (float)(s32)c;
    out[7] = __builtin_sqrtf(y < 0 ? -y : y);
    out[8] = (float)as_double(c, d);
    const s32 t = (s32)(x * 0.5f);
    return pair((u32)t, (x < y) | (x <= y) << 1 | (x == y) << 2);
}

u64 float_double(u32 a, u32 b, u32 c, u32 d) {
    const double x = as_double(a, b), y = as_double(c, d);
    volatile double* out = (volatile double*)diff_buffer;
    out[0] = x + y;
    out[1] = x - y;
    out[2] = x * y;
    out[3] = x / y;
    out[4] = -x;
    out[5] = __builtin_sqrt(y < 0 ? -y : y);
    out[6] = (double)(s32)a + (double)as_float(b);
    const s32 t = (s32)(x * 0.25);
    return pair((u32)t, (x < y) | (x <= y) << 1 | (x == y) << 2 | (u32)(float_bits((float)y) & 0xFFFF) << 8);
}

/* Dense enough for gcc to jump through a table. */
u64 jump_table(u32 a, u32 b, u32 c, u32 d) {
    u32 r;
    switch (a) {
    case 0:
        r = b + 1;
        break;
    case 1:
        r = b * 3;
        break;
    case 2:
        r = b - c;
        break;
    case 3:
        r = b << 2;
        break;
    case 4:
        r = b ^ d;
        break;
    case 5:
        r = b | 0x100;
        break;
    case 6:
        r = b >> 1;
        break;
    case 7:
        r = ~b;
        break;
    case 8:
        r = c & d;
        break;
    default:
        r = 0xDEAD;
        break;
    }
    return pair(r, a);
}

static u32 __attribute__((noinline)) fib(u32 n) {
    return n < 2 ? n : fib(n - 1) + fib(n - 2);
}

static u32 __attribute__((noinline)) ackermann(u32 m, u32 n) {
    if (m == 0) {
        return n + 1;
    }
    if (n == 0) {
        return ackermann(m - 1, 1);
    }
    return ackermann(m - 1, ackermann(m, n - 1));
}

u64 recursion(u32 a, u32 b, u32 c, u32 d) {
    (void)c;
    (void)d;
    return pair(fib(a % 20), ackermann(b % 3, a % 5));
}

typedef u32 (*binary_fn)(u32, u32);
static u32 __attribute__((noinline)) op_add(u32 x, u32 y) {
    return x + y;
}
static u32 __attribute__((noinline)) op_mul(u32 x, u32 y) {
    return x * y;
}
static u32 __attribute__((noinline)) op_xor(u32 x, u32 y) {
    return x ^ y;
}
static binary_fn const operations[] = {op_add, op_mul, op_xor};

/* Calls through function pointers (jalr), resolved by address at run time. */
u64 indirect_calls(u32 a, u32 b, u32 c, u32 d) {
    volatile u32 pick = a % 3;
    const u32 first = operations[pick](b, c);
    return pair(first, operations[(pick + 1) % 3](first, d));
}

/* More values live at once than the host has registers for, through a switch in a loop:
 * the translation keeps some of them in host registers and some in memory, and the jump
 * table lands in the middle of code that relies on both. Divisions and calls in the cases
 * need scratch registers and the context. */
static u32 __attribute__((noinline)) mix3(u32 x, u32 y, u32 z) {
    return (x ^ (y << 3)) + (z >> 2);
}

u64 register_pressure(u32 a, u32 b, u32 c, u32 d) {
    u32 v0 = a, v1 = b, v2 = c, v3 = d, v4 = a ^ b, v5 = c + d, v6 = a * 3;
    u32 v7 = b >> 1, v8 = c | 5, v9 = d - 7, v10 = a + c, v11 = b ^ d, v12 = a - d;
    for (u32 i = 0; i < 40; i++) {
        switch ((v0 + i) % 9) {
        case 0:
            v1 += v2;
            v3 ^= v4;
            break;
        case 1:
            v5 -= v6;
            v7 += i;
            break;
        case 2:
            v8 = v8 * 7 + v9;
            v10 ^= v11 >> 3;
            break;
        case 3:
            v12 = mix3(v12, v1, v5) + v3;
            break;
        case 4:
            v2 = v2 / ((v9 & 15) + 1) + v12;
            v4 = v4 % ((v11 & 7) + 1);
            break;
        case 5:
            v6 += v7 ^ v8;
            v9 -= v10;
            break;
        case 6:
            v11 = v11 * 13 + v0;
            v1 ^= v12;
            break;
        case 7:
            v3 = mix3(v3, v6, v9) ^ v4;
            v10 += v2;
            break;
        default:
            v0 += v5 ^ v8;
            break;
        }
        v0 = v0 * 5 + v11 + i;
    }
    return pair(v0 ^ v1 ^ v2 ^ v3 ^ v4 ^ v5 ^ v6, v7 + v8 + v9 + v10 + v11 + v12);
}
