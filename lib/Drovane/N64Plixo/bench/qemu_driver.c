/* Runs one benchmark kernel under qemu-mips: `driver KERNEL REPS` (KERNEL 0-4). */
#include <stdint.h>

int diff_write(int fd, const void* bytes, unsigned long length);

uint32_t kernel_checksum(uint32_t reps);
uint32_t kernel_sort(uint32_t reps);
uint32_t kernel_interpreter(uint32_t reps);
uint32_t kernel_calls(uint32_t reps);
uint32_t kernel_float(uint32_t reps);

/* Stops at the first character that is not a digit, so text with no leading digit gives 0; larger
   numbers wrap modulo 2^32. */
static uint32_t parse(const char* text) {
    uint32_t v = 0;
    while (*text >= '0' && *text <= '9') {
        v = v * 10 + (uint32_t)(*text++ - '0');
    }
    return v;
}

int diff_main(int argc, char** argv) {
    if (argc < 3) {
        return 2;
    }
    /* The benchmark passes an index into its own kernel lists, so the order here must match
       theirs. */
    uint32_t (*const kernels[])(uint32_t) = {kernel_checksum, kernel_sort, kernel_interpreter, kernel_calls,
                                             kernel_float};
    const uint32_t which = parse(argv[1]);
    if (which > 4) {
        return 2;
    }
    const uint32_t result = kernels[which](parse(argv[2]));
    char text[10];
    /* Highest nibble first: i = 0 shifts by 28 and i = 7 by 0, so leading zeros are kept. */
    for (int i = 0; i < 8; i++) {
        text[i] = "0123456789abcdef"[(result >> (28 - 4 * i)) & 15];
    }
    text[8] = '\n';
    diff_write(1, text, 9);
    return 0;
}
