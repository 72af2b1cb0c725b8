/* Guest kernels for the execution-speed benchmark. The same C runs three ways: translated
 * from its MIPS build, under qemu-mips, and compiled for the host (-O2 -fno-tree-vectorize,
 * so that the comparison is instruction for instruction). Each kernel repeats its work
 * `reps` times and returns a value that depends on all of it. */
#include <stdint.h>

typedef uint32_t u32;

static unsigned char data[16384];
static u32 numbers[1024];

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

/* Calls: a doubly recursive function and many small leaf calls. */
static u32 __attribute__((noinline)) fib(u32 n) {
    return n < 2 ? n : fib(n - 1) + fib(n - 2);
}

static u32 __attribute__((noinline)) step(u32 acc, u32 i) {
    return (acc ^ (i << 3)) + (acc >> 5) + i;
}

static u32 __attribute__((noinline)) twice(u32 acc, u32 i) {
    return step(step(acc, i), i + 1);
}

u32 kernel_calls(u32 reps) {
    u32 acc = 0;
    for (u32 r = 0; r < reps; r++) {
        acc += fib(16 + (r & 1));
        for (u32 i = 0; i < 1000; i++) {
            acc = twice(acc, i);
        }
    }
    return acc;
}

/* Floating point: coupled damped oscillators integrated in single precision, their energy
 * summed in double precision. */
static float position[32], velocity[32];

u32 kernel_float(u32 reps) {
    for (u32 i = 0; i < 32; i++) {
        position[i] = (float)(i % 7) * 0.125f - 0.375f;
        velocity[i] = 0.0f;
    }
    const float dt = 0.01f, stiffness = 4.0f, damping = 0.05f, coupling = 0.5f;
    double energy = 0.0;
    for (u32 r = 0; r < reps; r++) {
        for (u32 i = 1; i < 31; i++) {
            const float neighbours = position[i - 1] + position[i + 1] - 2.0f * position[i];
            const float force = -stiffness * position[i] - damping * velocity[i] + coupling * neighbours;
            velocity[i] += force * dt;
            position[i] += velocity[i] * dt;
        }
        double sum = 0.0;
        for (u32 i = 0; i < 32; i++) {
            sum += (double)velocity[i] * velocity[i] + (double)position[i] * position[i] * 4.0;
        }
        energy = energy * 0.5 + sum;
    }
    union {
        float f;
        u32 u;
    } v = {(float)energy};
    return v.u;
}
