/* A code mod that others depend on: an export, and an event callback. */
typedef unsigned int u32;

/* Event callbacks of the test mods append their tag here, in the order they run. */
#define CALLBACK_LOG ((volatile u32*)0x80400000)

u32 imported_value(u32 x) {
    return x * 3;
}

void on_event_a(void) {
    u32 n = CALLBACK_LOG[0];
    CALLBACK_LOG[1 + (n & 7)] = 0xA;
    CALLBACK_LOG[0] = n + 1;
}
