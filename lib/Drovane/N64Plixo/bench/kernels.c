/* Guest kernels for the execution-speed benchmark. The same C runs three ways: translated
 * from its MIPS build, under qemu-mips, and compiled for the host. Each kernel repeats its
 * work `reps` times and returns a value that depends on all of it. */
#include <stdint.h>

typedef uint32_t u32;

static unsigned char data[16384];
static u32 numbers[1024];
static float matrix_a[32 * 32], matrix_b[32 * 32], matrix_c[32 * 32];

static u32 next_random(u32* state) {
    *state = *state * 1664525u + 1013904223u;
    return *state;
}

/* Fletcher-style sums over 16 KiB of bytes. */
u32 kernel_checksum(u32 reps) {
    u32 seed = 1;
    for (u32 i = 0; i < sizeof(data); i++) {
        data[i] = (unsigned char)(next_random(&seed) >> 24);
    }
    u32 a = 1, b = 0;
    for (u32 r = 0; r < reps; r++) {
        for (u32 i = 0; i < sizeof(data); i++) {
            a = (a + data[i]) % 65521u;
            b = (b + a) % 65521u;
        }
    }
    return (b << 16) | a;
}

/* Insertion sort of 1024 pseudo-random words. */
u32 kernel_sort(u32 reps) {
    u32 seed = reps;
    u32 result = 0;
    for (u32 r = 0; r < reps; r++) {
        for (u32 i = 0; i < 1024; i++) {
            numbers[i] = next_random(&seed);
        }
        for (u32 i = 1; i < 1024; i++) {
            const u32 v = numbers[i];
            u32 j = i;
            while (j > 0 && numbers[j - 1] > v) {
                numbers[j] = numbers[j - 1];
                j--;
            }
            numbers[j] = v;
        }
        result += numbers[r & 1023];
    }
    return result;
}

/* 32 x 32 single-precision matrix products. */
u32 kernel_matmul(u32 reps) {
    for (u32 i = 0; i < 32 * 32; i++) {
        matrix_a[i] = (float)(i % 17) * 0.25f;
        matrix_b[i] = (float)(i % 13) * 0.5f - 1.0f;
    }
    for (u32 r = 0; r < reps; r++) {
        for (u32 i = 0; i < 32; i++) {
            for (u32 j = 0; j < 32; j++) {
                float sum = 0.0f;
                for (u32 k = 0; k < 32; k++) {
                    sum += matrix_a[i * 32 + k] * matrix_b[k * 32 + j];
                }
                matrix_c[i * 32 + j] = sum;
            }
        }
        matrix_a[r & 1023] = matrix_c[(r * 7) & 1023] * 0.001f;
    }
    union {
        float f;
        u32 u;
    } v = {matrix_c[511]};
    return v.u;
}

/* A byte-code interpreter: a switch over opcodes, dispatched through a jump table. */
u32 kernel_interpreter(u32 reps) {
    static const unsigned char program[] = {
        1, 5, 2, 3, 4, 6, 7, 1, 9, 5, 2, 8, 3, 6, 4, 7, 0,
    };
    u32 acc = 7, x = 3, steps = 0;
    for (u32 r = 0; r < reps; r++) {
        for (u32 pc = 0;; pc++) {
            const unsigned op = program[pc];
            if (op == 0) {
                break;
            }
            switch (op) {
            case 1:
                acc += x;
                break;
            case 2:
                acc ^= acc << 3;
                break;
            case 3:
                x = acc >> 5;
                break;
            case 4:
                acc -= 0x1234;
                break;
            case 5:
                x += 17;
                break;
            case 6:
                acc = (acc << 1) | (acc >> 31);
                break;
            case 7:
                x ^= acc;
                break;
            case 8:
                acc *= 3;
                break;
            default:
                acc += r;
                break;
            }
            steps++;
        }
    }
    return acc ^ x ^ steps;
}
