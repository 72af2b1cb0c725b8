/* A code mod for the loader's tests: data reached through relocated pointers, a zero-filled
   counter, an import, and functions other mods import or that replace game functions. */
typedef unsigned int u32;

/* Imported; the tests' side table says from where. */
u32 imported_value(u32 x);

static u32 values[4] = {11, 22, 33, 44};
/* Words that hold addresses: the loader relocates them where the data is placed. */
u32* const value_pointers[2] = {&values[1], &values[3]};
static u32 counter;

u32 read_through_pointer(u32 i) {
    return *value_pointers[i & 1];
}

u32 count_up(void) {
    return ++counter;
}

u32 mod_constant(void) {
    return 0x600D;
}

u32 call_import(u32 x) {
    return imported_value(x) + 1;
}

/* Event callbacks of the test mods append their tag here, in the order they run. */
#define CALLBACK_LOG ((volatile u32*)0x80400000)

void on_event_b(void) {
    u32 n = CALLBACK_LOG[0];
    CALLBACK_LOG[1 + (n & 7)] = 0xB;
    CALLBACK_LOG[0] = n + 1;
}
