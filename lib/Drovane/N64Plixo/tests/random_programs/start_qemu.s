# Process entry of a random program under qemu-mips: runs csmith_entry, writes the checksum it
# returns as eight lower-case hex digits and a newline to standard output, and exits with 0.
    .set noreorder
    .text
    .globl __start
    .ent __start
__start:
    addiu $29, $29, -32
    jal csmith_entry
    nop
    addiu $8, $29, 16
    li $9, 8
1:  srl $10, $2, 28
    sltiu $11, $10, 10
    bnez $11, 2f
    addiu $10, $10, 48
    addiu $10, $10, 39
2:  sb $10, 0($8)
    sll $2, $2, 4
    addiu $9, $9, -1
    bnez $9, 1b
    addiu $8, $8, 1
    li $10, 10
    sb $10, 0($8)
    li $4, 1
    addiu $5, $29, 16
    li $6, 9
    li $2, 4004
    syscall
    move $4, $0
    li $2, 4001
    syscall
    .end __start
