/* What random programs take from a C library and from libgcc, for freestanding o32 code on the
 * VR4300: the cross toolchain's libgcc is built for a later ISA, so the 64-bit division and the
 * conversions between 64-bit integers and floating point are written out here. The translated
 * run and the qemu reference link this same object, so only determinism matters, but each
 * routine computes what the C operation means. */
typedef unsigned long long u64;
typedef long long s64;
typedef unsigned int u32;

void* memcpy(void* dst, const void* src, unsigned long n) {
    unsigned char* d = dst;
    const unsigned char* s = src;
    while (n--) {
        *d++ = *s++;
    }
    return dst;
}

void* memmove(void* dst, const void* src, unsigned long n) {
    unsigned char* d = dst;
    const unsigned char* s = src;
    if (d < s) {
        while (n--) {
            *d++ = *s++;
        }
    } else {
        d += n;
        s += n;
        while (n--) {
            *--d = *--s;
        }
    }
    return dst;
}

void* memset(void* dst, int c, unsigned long n) {
    unsigned char* d = dst;
    while (n--) {
        *d++ = (unsigned char)c;
    }
    return dst;
}

/* The programs print only when asked on their command line, which they do not have. */
int printf(const char* format, ...) {
    (void)format;
    return 0;
}

double fabs(double x) {
    union {
        double d;
        u64 u;
    } v;
    v.d = x;
    v.u &= ~((u64)1 << 63);
    return v.d;
}

float fabsf(float x) {
    union {
        float f;
        u32 u;
    } v;
    v.f = x;
    v.u &= ~(1u << 31);
    return v.f;
}

/* Restoring division, one quotient bit a step; division by zero gives an all-ones quotient. */
static u64 divide(u64 n, u64 d, u64* remainder) {
    u64 q = 0;
    u64 r = 0;
    int i;
    for (i = 63; i >= 0; --i) {
        r = (r << 1) | ((n >> i) & 1);
        if (r >= d) {
            r -= d;
            q |= (u64)1 << i;
        }
    }
    *remainder = r;
    return q;
}

static u64 magnitude(s64 v) {
    return v < 0 ? -(u64)v : (u64)v;
}

u64 __udivdi3(u64 n, u64 d) {
    u64 r;
    return divide(n, d, &r);
}

u64 __umoddi3(u64 n, u64 d) {
    u64 r;
    divide(n, d, &r);
    return r;
}

s64 __divdi3(s64 n, s64 d) {
    u64 r;
    const u64 q = divide(magnitude(n), magnitude(d), &r);
    return (n < 0) != (d < 0) ? (s64)-q : (s64)q;
}

s64 __moddi3(s64 n, s64 d) {
    u64 r;
    divide(magnitude(n), magnitude(d), &r);
    return n < 0 ? (s64)-r : (s64)r;
}

/* Both halves are exact as doubles and so is the high one scaled: one rounding, in the sum. */
double __floatundidf(u64 a) {
    return (double)(u32)(a >> 32) * 4294967296.0 + (double)(u32)a;
}

double __floatdidf(s64 a) {
    return a < 0 ? -__floatundidf(magnitude(a)) : __floatundidf((u64)a);
}

float __floatundisf(u64 a) {
    return (float)__floatundidf(a);
}

float __floatdisf(s64 a) {
    return (float)__floatdidf(a);
}

/* Truncation toward zero; NaNs and values below 1 give 0, values too large all ones. */
static u64 to_unsigned(double a) {
    u32 high;
    if (!(a >= 1.0)) {
        return 0;
    }
    if (a >= 18446744073709551616.0) {
        return ~(u64)0;
    }
    high = (u32)(a / 4294967296.0);
    return ((u64)high << 32) | (u32)(a - (double)high * 4294967296.0);
}

u64 __fixunsdfdi(double a) {
    return to_unsigned(a);
}

u64 __fixunssfdi(float a) {
    return to_unsigned(a);
}

s64 __fixdfdi(double a) {
    return a < 0 ? (s64)-to_unsigned(-a) : (s64)to_unsigned(a);
}

s64 __fixsfdi(float a) {
    return __fixdfdi(a);
}
