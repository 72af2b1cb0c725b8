/* The entry of a random program: csmith's main under another name, then its checksum in
 * csmith_checksum and v0, the word both the translated run and the qemu reference report.
 * PROGRAM names the generated source; NOT_PRINT_CHECKSUM keeps its main from printing. */
#define main csmith_main
#include PROGRAM
#undef main

unsigned csmith_checksum;

unsigned csmith_entry(void) {
    csmith_main();
    csmith_checksum = crc32_context ^ 0xFFFFFFFFu;
    return csmith_checksum;
}
