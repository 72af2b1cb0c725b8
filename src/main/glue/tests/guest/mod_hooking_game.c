/* A code mod that hooks the mini-game's functions: each hook appends a tag to a log in guest
   memory; one reads the hooked function's result, one clobbers the argument and result
   registers, which must not reach the hooked function. */
typedef unsigned int u32;

/* The log: a count, then the tags in the order the hooks ran. Clear of the game's memory. */
#define HOOK_LOG ((volatile u32*)0x80600000u)

u32 plixohook_get_return_u32(void); /* runtime export */

static void log_tag(u32 tag) {
    u32 count = HOOK_LOG[0];
    HOOK_LOG[1 + count] = tag;
    HOOK_LOG[0] = count + 1;
}

void entry_a(void) {
    log_tag(0xA0);
}

void entry_b(void) {
    log_tag(0xB0);
}

void return_a(void) {
    log_tag(0xA1);
}

void return_b(void) {
    log_tag(0xB1);
}

void log_result(void) {
    log_tag(plixohook_get_return_u32());
}

void do_nothing(void) {
}

u32 replacement_constant(void) {
    return 0x600DF00Du;
}

void clobber(void) {
    __asm__ volatile("li $2, 0x55\n\tli $4, 0x77\n\tli $5, 0x77\n\tli $6, 0x77\n\tli $16, 0x77"
                     :
                     :
                     : "$2", "$4", "$5", "$6", "$16");
}
