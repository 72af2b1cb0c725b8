/* Runs every case of cases.h on the MIPS functions under qemu-mips and prints the outputs,
 * the reference for the translated C. */
#include "cases.h"

#include <stdio.h>
#include <string.h>

#define DECLARE(name) void name(uint32_t* io);
C_TEXT_FUNCTIONS(DECLARE)

struct entry {
    const char* name;
    void (*function)(uint32_t*);
};
#define ENTRY(name) {#name, name},
static const struct entry entries[] = {C_TEXT_FUNCTIONS(ENTRY)};

int main(void) {
    for (unsigned i = 0; i < C_TEXT_CASE_COUNT; i++) {
        const struct c_text_case* c = &c_text_cases[i];
        uint32_t io[8] = {c->in[0], c->in[1], c->in[2], c->in[3], 0, 0, 0, 0};
        for (unsigned e = 0; e < sizeof(entries) / sizeof(entries[0]); e++) {
            if (strcmp(entries[e].name, c->function) == 0) {
                entries[e].function(io);
            }
        }
        printf("%s %u: %08x %08x %08x %08x\n", c->function, i, io[4], io[5], io[6], io[7]);
    }
    return 0;
}
