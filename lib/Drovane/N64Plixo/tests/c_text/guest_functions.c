/* Guest functions whose translation to C is compiled and run against qemu-mips. Built for
 * the VR4300 (MIPS III, o32, FR = 0) without zero-division traps. */
#include <stdint.h>

typedef uint32_t u32;

static inline float as_float(u32 bits) {
    /* Reinterprets the bits without converting the value: 0x3FC00000 becomes 1.5f. */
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

void integer_ops(u32* io) {
    const int32_t a = (int32_t)io[0], b = (int32_t)io[1];
    const u32 c = io[2], d = io[3];
    /* The masks keep shift counts within 0 to 31, as C does not define larger ones for 32-bit
       values. */
    io[4] = (u32)(a * b) ^ (c >> (d & 31)) ^ (u32)(a >> (b & 31));
    /* The 64-bit casts make the upper product halves count, once signed and once unsigned. */
    io[5] = (u32)((int64_t)a * b >> 32) + (u32)((uint64_t)c * d >> 32) + (a < b) + (c < d);
    /* Setting the lowest bit keeps both divisors from being zero: d = 2 divides by 3. */
    io[6] = (u32)(a / (b | 1)) - (c % (d | 1)) + (u32)(a % 7);
    io[7] = ~(c | d) + (c << 3) - (u32)(int16_t)d + (u32)(int8_t)c;
}

/* Dense enough for a jump table. */
void switch_table(u32* io) {
    u32 r;
    switch (io[0]) {
    case 0:
        r = io[1] + 1;
        break;
    case 1:
        r = io[1] * 3;
        break;
    case 2:
        r = io[1] - 7;
        break;
    case 3:
        r = io[1] << 2;
        break;
    case 4:
        r = io[1] ^ 0x55;
        break;
    case 5:
        r = io[1] | 0x100;
        break;
    case 6:
        r = io[1] >> 1;
        break;
    case 7:
        r = ~io[1];
        break;
    /* io[0] is unsigned, so everything from 8 upwards ends here; the case with 9 yields 0xDEAD. */
    default:
        r = 0xDEAD;
        break;
    }
    io[4] = r;
    io[5] = io[6] = io[7] = 0;
}

void loop_sum(u32* io) {
    /* Unsigned, so both results wrap instead of overflowing. For io[0] = 10 and io[1] = 3 the sum
       is 3 * 45 = 135 and the product 3^5 = 243; a count of 0 leaves 0 and 1. */
    u32 sum = 0, product = 1;
    for (u32 i = 0; i < io[0]; i++) {
        sum += i * io[1];
        if (i & 1) {
            product *= 3;
        }
    }
    io[4] = sum;
    io[5] = product;
    io[6] = io[7] = 0;
}

/* Packing puts value at offset 1 and drops its alignment, so the compiler must use accesses that
   work at any address. */
struct __attribute__((packed)) unaligned_word {
    uint8_t pad;
    u32 value;
};

void memory_ops(u32* io) {
    uint8_t buffer[16];
    for (int i = 0; i < 16; i++) {
        /* Repeats the four bytes of io[0], lowest first, and adds the index, cut to 8 bits. For
           0x11223344, buffer[5] is 0x33 + 5 = 0x38. */
        buffer[i] = (uint8_t)(io[0] >> ((i & 3) * 8)) + (uint8_t)i;
    }
    /* At most 7, so the word at offset + 1 ends at byte 11 or earlier, inside the buffer. An
       offset of 1 covers bytes 2 to 5. */
    const u32 offset = io[2] & 7;
    struct unaligned_word* w = (struct unaligned_word*)(buffer + offset);
    const u32 old = w->value;
    w->value = io[1];
    /* Volatile forces real narrow loads from memory, signed and unsigned, instead of values worked
       out from the stores above. */
    volatile int16_t* halves = (volatile int16_t*)buffer;
    volatile int8_t* bytes = (volatile int8_t*)buffer;
    io[4] = old;
    io[5] = (u32)halves[1] + (u32)(uint16_t)halves[4];
    io[6] = (u32)bytes[3] + (u32)(uint8_t)bytes[offset + 2];
    io[7] = ((volatile u32*)buffer)[1] ^ ((volatile u32*)buffer)[2];
}

void float_ops(u32* io) {
    const float a = as_float(io[0]), b = as_float(io[1]);
    const int32_t n = (int32_t)io[2];
    /* For 2.5, 1.5 and 7 this is 10.75; io[5] then truncates 34.9375 to 34, and io[6] is 8 because
       only d > 10.0 holds. */
    const double d = (double)a * b + n;
    io[4] = float_bits(a * b - a / b + (float)n);
    io[5] = (u32)(int32_t)(d * 3.25);
    io[6] = (a < b) | ((a <= b) << 1) | ((a == b) << 2) | ((d > 10.0) << 3);
    /* The sign is removed first, so a negative d, such as -10 in the second case, does not give a
       NaN. */
    io[7] = float_bits((float)__builtin_sqrt(d < 0 ? -d : d));
}

/* The compares whose result differs from their ordered partners when an operand is NaN. */

static u32 condition(void) {
    /* Turns the floating-point condition flag into 1 or 0. It reads the flag left by the latest
       compare, so it has to follow its compare directly. With noreorder the assembler does not
       fill the delay slots, hence the nops. */
    u32 bit;
    __asm__ volatile(".set noreorder\n\t"
                     "li %0, 1\n\t"
                     "bc1f 1f\n\t"
                     "nop\n\t"
                     "b 2f\n\t"
                     "nop\n"
                     "1:\tli %0, 0\n"
                     "2:\n\t.set reorder"
                     : "=r"(bit));
    return bit;
}

void unordered_compares(u32* io) {
    const float a = as_float(io[0]), b = as_float(io[1]);
    const double da = a, db = b;
    /* One bit per compare, in the order they run. For 1.0 and NaN the first four hold and the last
       two do not, giving 0x0F; for 1.0 and 1.0 the result is 0x2A. */
    u32 bits = 0;
    __asm__ volatile("c.un.s %0, %1" ::"f"(a), "f"(b));
    bits |= condition() << 0;
    __asm__ volatile("c.ueq.s %0, %1" ::"f"(a), "f"(b));
    bits |= condition() << 1;
    __asm__ volatile("c.ult.s %0, %1" ::"f"(a), "f"(b));
    bits |= condition() << 2;
    __asm__ volatile("c.ule.s %0, %1" ::"f"(a), "f"(b));
    bits |= condition() << 3;
    __asm__ volatile("c.olt.s %0, %1" ::"f"(a), "f"(b));
    bits |= condition() << 4;
    __asm__ volatile("c.eq.s %0, %1" ::"f"(a), "f"(b));
    bits |= condition() << 5;
    io[4] = bits;
    bits = 0;
    /* The "not" forms are true for a NaN, while c.le.d is false: 1.0 and NaN give 0x0F again, but
       1.0 and 1.0 give 0x1A. */
    __asm__ volatile("c.ngle.d %0, %1" ::"f"(da), "f"(db));
    bits |= condition() << 0;
    __asm__ volatile("c.ngl.d %0, %1" ::"f"(da), "f"(db));
    bits |= condition() << 1;
    __asm__ volatile("c.nge.d %0, %1" ::"f"(da), "f"(db));
    bits |= condition() << 2;
    __asm__ volatile("c.ngt.d %0, %1" ::"f"(da), "f"(db));
    bits |= condition() << 3;
    __asm__ volatile("c.le.d %0, %1" ::"f"(da), "f"(db));
    bits |= condition() << 4;
    io[5] = bits;
    io[6] = io[7] = 0;
}

void round_even(u32* io) {
    for (int i = 0; i < 4; i++) {
        float in = as_float(io[i]);
        float out;
        __asm__ volatile("round.w.s %0, %1" : "=f"(out) : "f"(in));
        const double din = in;
        float dout;
        __asm__ volatile("round.w.d %0, %1" : "=f"(dout) : "f"(din));
        /* The rounded integer sits as raw bits in a float register, so float_bits fetches it
           without a conversion. The low half comes from the single and the high half from the
           double: -3.5 rounds to -4 both ways and gives 0xFFFCFFFC. */
        io[4 + i] = (float_bits(out) & 0xFFFF) | (float_bits(dout) << 16);
    }
}

__attribute__((noinline)) u32 helper_mix(u32 a, u32 b) {
    return a * 31 + b;
}

typedef u32 (*mix_fn)(u32, u32);
/* Volatile makes the compiler load the pointer at each use, so the call through it stays indirect.
   noinline above likewise keeps the direct calls real. */
volatile mix_fn mix_pointer = helper_mix;

void calls(u32* io) {
    io[4] = helper_mix(io[0], io[1]);
    io[5] = mix_pointer(io[1], io[2]);
    /* Uses the two results just stored, so it has to come after them. */
    io[6] = helper_mix(io[4], io[5]) + io[3];
    io[7] = 0;
}

/* The register jumps of tests/guest/register_jumps.s (o32: a 64-bit result is v0:v1). io[2]
 * picks the form; io[4] = v0, io[5] = v1. */
uint64_t jalr_slot_writes(u32 a0, u32 a1);
uint64_t jalr_slot_reads(u32 a0, u32 a1);
uint64_t jr_tail_slot_writes(u32 a0, u32 a1);
uint64_t jr_table_slot_writes(u32 a0, u32 a1);

void register_jumps(u32* io) {
    uint64_t r;
    if (io[2] == 0) {
        r = jalr_slot_writes(io[0], io[1]);
    } else if (io[2] == 1) {
        r = jalr_slot_reads(io[0], io[1]);
    } else if (io[2] == 2) {
        r = jr_tail_slot_writes(io[0], io[1]);
    } else {
        r = jr_table_slot_writes(io[0], io[1]);
    }
    io[4] = (u32)(r >> 32);
    io[5] = (u32)r;
}

/* Raw hi and lo of div and divu, also for a zero divisor (where qemu differs from the
 * console, so these run against fixed expectations only). */
void divide_raw(u32* io) {
    u32 lo, hi, ulo, uhi;
    /* Naming $zero as destination makes the assembler emit the bare divide, without its own zero
       check. The moves share the asm statement so that no other code can change hi and lo in
       between. */
    __asm__ volatile("div $zero, %2, %3\n\tmflo %0\n\tmfhi %1" : "=r"(lo), "=r"(hi) : "r"(io[0]), "r"(io[1]));
    __asm__ volatile("divu $zero, %2, %3\n\tmflo %0\n\tmfhi %1" : "=r"(ulo), "=r"(uhi) : "r"(io[0]), "r"(io[1]));
    io[4] = lo;
    io[5] = hi;
    io[6] = ulo;
    io[7] = uhi;
}
