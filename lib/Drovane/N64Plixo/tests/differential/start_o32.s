# Process entry (diff_main(argc, argv)), output and the case trampoline of the o32 reference
# driver (qemu-mips); the benchmark's qemu driver uses the first two.
    .set noreorder
    .text
    .globl __start
    .ent __start
__start:
    lw $4, 0($29)
    addiu $5, $29, 4
    addiu $29, $29, -32
    jal diff_main
    nop
    move $4, $2
    li $2, 4001
    syscall
    .end __start

    .globl diff_write
    .ent diff_write
diff_write:
    li $2, 4004
    syscall
    jr $31
    nop
    .end diff_write

# diff_call(function, args, registers): a0-a3 from args[0..3], v0 and v1 cleared, the FPU
# control register reset; afterwards v0 and v1 go to registers[0..1].
    .globl diff_call
    .ent diff_call
diff_call:
    addiu $29, $29, -32
    sw $31, 28($29)
    sw $16, 24($29)
    move $16, $6
    move $25, $4
    move $24, $5
    ctc1 $0, $31
    lw $4, 0($24)
    lw $5, 4($24)
    lw $6, 8($24)
    lw $7, 12($24)
    move $2, $0
    jalr $25
    move $3, $0
    sw $2, 0($16)
    sw $3, 4($16)
    lw $16, 24($29)
    lw $31, 28($29)
    jr $31
    addiu $29, $29, 32
    .end diff_call
