# Reference runner for the scalar-core differential test, run under qemu-mips.
#
# Reads records from standard input: a word n (big-endian), then n code words. Each
# record's code is copied into an executable buffer and called with $27 pointing at a
# zeroed 256-byte scratch area and $30 at a 128-byte register dump; the code stores the
# registers it wants compared at 4*k($30) and returns with `jr $31`. After each record the
# harness writes the dump and the scratch area (384 bytes) to standard output. A record
# with n = 0, or the end of the input, ends the program.

    .set noreorder
    .set noat

    .section .jit, "awx", @progbits
    .align 4
code:
    .space 65536

    .bss
    .align 4
header:
    .space 4
results:                        # dump (128 bytes) then scratch (256 bytes)
    .space 384

    .text
    .globl __start
__start:
next_record:
    la      $5, header
    jal     read_full
    li      $6, 4
    li      $8, 4
    bne     $2, $8, finish
    nop
    la      $8, header
    lw      $6, 0($8)
    beq     $6, $0, finish
    sll     $6, $6, 2
    la      $5, code
    jal     read_full
    nop
    la      $8, results
    li      $9, 96              # clear dump and scratch
1:  sw      $0, 0($8)
    addiu   $9, $9, -1
    bne     $9, $0, 1b
    addiu   $8, $8, 4
    la      $30, results
    addiu   $27, $30, 128
    la      $8, code
    jalr    $8
    nop
    li      $4, 1               # write(1, results, 384)
    la      $5, results
    li      $6, 384
    li      $2, 4004
    syscall
    b       next_record
    nop
finish:
    li      $4, 0               # exit(0)
    li      $2, 4001
    syscall

# read_full: reads $6 bytes to $5 from standard input; returns the count read in $2.
read_full:
    move    $16, $5
    move    $17, $6
    move    $18, $0
2:  beq     $17, $0, 3f
    nop
    li      $4, 0
    move    $5, $16
    move    $6, $17
    li      $2, 4003
    syscall
    bne     $7, $0, 3f          # error
    nop
    beq     $2, $0, 3f          # end of input
    nop
    addu    $16, $16, $2
    subu    $17, $17, $2
    b       2b
    addu    $18, $18, $2
3:  jr      $31
    move    $2, $18
