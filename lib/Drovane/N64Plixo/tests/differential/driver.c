/* Runs the differential cases on the real MIPS code under qemu-user and prints what the
 * host test prints for the translated code: the reference. Freestanding, so that the same
 * source serves the o32 (qemu-mips) and the n32 (qemu-mipsn32) build.
 *
 * With no argument it runs the fixed cases; with one it runs DIFF_RANDOM_COUNT random cases
 * from seed DIFF_RANDOM_SEED. */
#include "cases.h"

#include <stdint.h>

/* From start_*.s. */
int diff_write(int fd, const void* bytes, unsigned long length);
/* Calls `function` with a0-a3 from `args` in the FPU's reset mode; stores v0 and v1. */
void diff_call(void (*function)(void), const uint32_t* args, void* registers);

extern unsigned char diff_buffer[DIFF_BUFFER_BYTES];

#ifdef DIFF_N32
#define DIFF_FUNCTIONS DIFF_N32_FUNCTIONS
#define diff_cases diff_n32_cases
typedef uint64_t guest_register;
#else
#define DIFF_FUNCTIONS DIFF_O32_FUNCTIONS
#define diff_cases diff_o32_cases
typedef int32_t guest_register; /* 32 bits; the console holds them sign-extended */
#endif

#define DECLARE(name, dumps, random) void name(void);
DIFF_FUNCTIONS(DECLARE)

struct entry {
    const char* name;
    void (*function)(void);
    int dumps;
    int random;
};
#define ENTRY(name, dumps, random) {#name, name, dumps, random},
static const struct entry entries[] = {DIFF_FUNCTIONS(ENTRY)};
#define ENTRY_COUNT (sizeof(entries) / sizeof(entries[0]))

/* The random variant: a reproducible stream of cases over the functions that take any
 * arguments, with the boundary values mixed in often. */
static uint64_t diff_random_next(uint64_t* state) {
    uint64_t x = *state;
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    *state = x;
    return x;
}

static uint32_t diff_random_word(uint64_t* state) {
    static const uint32_t boundaries[] = {0,           1,           2,       3,           7,
                                          31,          32,          63,      0x7FFFFFFFu, 0x80000000u,
                                          0xFFFFFFFFu, 0xFFFFFFFEu, 0x8000u, 0xFFFF8000u, 0x00010000u};
    const uint64_t r = diff_random_next(state);
    if ((r & 3) == 0) {
        return boundaries[(uint32_t)(r >> 8) % (uint32_t)(sizeof(boundaries) / sizeof(boundaries[0]))];
    }
    return (uint32_t)(r >> 32);
}

static char out[4096];
static unsigned long out_length;

static void flush(void) {
    diff_write(1, out, out_length);
    out_length = 0;
}

static void put_char(char c) {
    if (out_length == sizeof(out)) {
        flush();
    }
    out[out_length++] = c;
}

static void put_text(const char* text) {
    while (*text) {
        put_char(*text++);
    }
}

static void put_hex(uint64_t value, int digits) {
    for (int i = digits - 1; i >= 0; --i) {
        put_char("0123456789abcdef"[(value >> (4 * i)) & 15]);
    }
}

static int same_text(const char* a, const char* b) {
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

static unsigned char initial_buffer[DIFF_BUFFER_BYTES];

static void run_case(const struct entry* e, const uint32_t args[4]) {
    for (int i = 0; i < DIFF_BUFFER_BYTES; ++i) {
        diff_buffer[i] = initial_buffer[i];
    }
    guest_register registers[2] = {0, 0};
    diff_call(e->function, args, registers);
    put_text("> ");
    put_text(e->name);
    for (int i = 0; i < 4; ++i) {
        put_char(' ');
        put_hex(args[i], 8);
    }
    put_text("\nv0=0x");
    put_hex((uint64_t)(int64_t)registers[0], 16);
    put_text(" v1=0x");
    put_hex((uint64_t)(int64_t)registers[1], 16);
    put_char('\n');
    if (e->dumps) {
        put_text("diff_buffer=");
        for (int i = 0; i < DIFF_BUFFER_BYTES; ++i) {
            put_hex(diff_buffer[i], 2);
        }
        put_char('\n');
    }
}

int diff_main(int argc) {
    for (int i = 0; i < DIFF_BUFFER_BYTES; ++i) {
        initial_buffer[i] = diff_buffer[i];
    }
    if (argc > 1) {
        uint64_t state = DIFF_RANDOM_SEED;
        int random_entries[ENTRY_COUNT];
        int random_count = 0;
        for (unsigned i = 0; i < ENTRY_COUNT; ++i) {
            if (entries[i].random) {
                random_entries[random_count++] = (int)i;
            }
        }
        for (int n = 0; n < DIFF_RANDOM_COUNT; ++n) {
            const struct entry* e =
                &entries[random_entries[(uint32_t)(diff_random_next(&state) >> 32) % (uint32_t)random_count]];
            uint32_t args[4];
            for (int i = 0; i < 4; ++i) {
                args[i] = diff_random_word(&state);
            }
            run_case(e, args);
        }
    } else {
        for (unsigned c = 0; c < sizeof(diff_cases) / sizeof(diff_cases[0]); ++c) {
            for (unsigned i = 0; i < ENTRY_COUNT; ++i) {
                if (same_text(entries[i].name, diff_cases[c].function)) {
                    run_case(&entries[i], diff_cases[c].args);
                }
            }
        }
    }
    flush();
    return 0;
}
