# A small guest program for guest-runner's own tests.
    .set noreorder
    .text

    .globl add_args
    .ent add_args
add_args:
    addu $2, $4, $5
    addu $2, $2, $6
    addu $2, $2, $7
    jr $31
    move $3, $4
    .end add_args

# Stores a0 into scratch and a1 into its second word through the KSEG1 view.
    .globl store_words
    .ent store_words
store_words:
    la $8, scratch
    sw $4, 0($8)
    lui $9, 0x2000
    addu $8, $8, $9
    sw $5, 4($8)
    move $2, $0
    jr $31
    move $3, $0
    .end store_words

    .globl calls_add_args
    .ent calls_add_args
calls_add_args:
    addiu $29, $29, -24
    sw $31, 20($29)
    jal add_args
    nop
    lw $31, 20($29)
    jr $31
    addiu $29, $29, 24
    .end calls_add_args

    .globl breaks
    .ent breaks
breaks:
    break
    jr $31
    nop
    .end breaks

    .globl reads_unmapped
    .ent reads_unmapped
reads_unmapped:
    lui $8, 0x0040
    lw $2, 0($8)
    jr $31
    nop
    .end reads_unmapped

    .data
    .globl scratch
    .type scratch, @object
    .size scratch, 8
scratch:
    .word 0x01020304, 0x05060708
