/* The mini-game's layout: the main code in KSEG0 with its entry first, two overlays that
   share one address, and a segment linked for the TLB-mapped address 0x50000000. Each output
   section is one contiguous segment image (its zero-initialised data included). */
OUTPUT_ARCH(mips)
ENTRY(boot_main)
SECTIONS
{
    .main 0x80031000 : AT(0x01000000)
    {
        *boot.o(.text*)
        EXCLUDE_FILE(*ovl_a.o *ovl_b.o *tlbseg.o) *(.text*)
        EXCLUDE_FILE(*ovl_a.o *ovl_b.o *tlbseg.o) *(.rodata* .data* .sdata*)
        EXCLUDE_FILE(*ovl_a.o *ovl_b.o *tlbseg.o) *(.sbss* .bss* COMMON)
        . = ALIGN(16);
    }
    OVERLAY 0x80200000 : AT(0x01100000)
    {
        .ovl_a { *ovl_a.o(.text* .rodata* .data* .sdata* .sbss* .bss*) . = ALIGN(16); }
        .ovl_b { *ovl_b.o(.text* .rodata* .data* .sdata* .sbss* .bss*) . = ALIGN(16); }
    }
    .tlbseg 0x50000000 : AT(0x01200000)
    {
        *tlbseg.o(.text* .rodata* .data* .sdata* .sbss* .bss*)
        . = ALIGN(16);
    }
    /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.note .note.*) *(.gnu.attributes) *(.mdebug.*) }
}
