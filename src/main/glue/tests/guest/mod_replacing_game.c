/* A code mod linked against the mini-game: it replaces one of the game's functions, calls that
   function directly, and imports from the runtime. */
typedef unsigned int u32;

u32 patched_constant(void); /* the game's */
u32 imported_value(u32 x);  /* imports; the tests' side table says from where */
u32 caller_index(void);

u32 replacement_constant(void) {
    return 0x600DF00Du;
}

u32 call_game(void) {
    return patched_constant();
}

u32 call_import(u32 x) {
    return imported_value(x);
}

u32 ask_caller(void) {
    return caller_index();
}
