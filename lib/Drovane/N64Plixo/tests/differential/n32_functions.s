# Guest functions of the differential suite that use the 64-bit instructions, assembled for
# the n32 ABI (64-bit registers, addresses of 32 bits). The same object is translated and
# run under qemu-mipsn32. The 64-bit operands x and y are built from a0:a1 and a2:a3 (high
# word first). Floating point uses even registers only, so FR = 0 and FR = 1 agree.
    .set noreorder
    .set noat
    .text

# $\dst := \hi:\lo as one 64-bit value.
    .macro MAKE64 dst, hi, lo
    dsll32 \dst, \hi, 0
    dsll32 $1, \lo, 0
    dsrl32 $1, $1, 0
    or \dst, \dst, $1
    .endm

# 64-bit arithmetic, logic, shifts and compares; the results go to diff_buffer.
    .globl alu64
    .ent alu64
alu64:
    MAKE64 $8, $4, $5
    MAKE64 $9, $6, $7
    la $10, diff_buffer
    daddu $11, $8, $9
    sd $11, 0($10)
    dsubu $11, $8, $9
    sd $11, 8($10)
    dsllv $11, $8, $9
    sd $11, 16($10)
    dsrlv $11, $8, $9
    sd $11, 24($10)
    dsrav $11, $8, $9
    sd $11, 32($10)
    dsll $12, $8, 13
    dsrl32 $13, $8, 3
    xor $12, $12, $13
    dsra32 $13, $8, 5
    xor $12, $12, $13
    dsra $13, $9, 7
    xor $12, $12, $13
    dsrl $13, $9, 31
    xor $12, $12, $13
    dsll32 $13, $9, 1
    xor $12, $12, $13
    sd $12, 40($10)
    nor $12, $8, $9
    and $13, $8, $9
    xor $12, $12, $13
    daddiu $13, $8, -5
    xor $12, $12, $13
    sd $12, 48($10)
    slt $12, $8, $9
    sltu $13, $8, $9
    dsll $13, $13, 1
    or $12, $12, $13
    sltiu $13, $8, -3
    dsll $13, $13, 2
    or $12, $12, $13
    slti $13, $9, 100
    dsll $13, $13, 3
    or $12, $12, $13
    sd $12, 56($10)
    daddu $2, $8, $9
    jr $31
    dsubu $3, $8, $9
    .end alu64

# 32-bit operations on 64-bit registers: every result is a sign-extended word.
    .globl alu32_on64
    .ent alu32_on64
alu32_on64:
    la $10, diff_buffer
    addu $11, $4, $5
    sd $11, 0($10)
    subu $11, $4, $5
    sd $11, 8($10)
    addiu $11, $4, 0x7FFF
    sd $11, 16($10)
    sll $11, $4, 4
    sd $11, 24($10)
    srl $11, $4, 4
    sd $11, 32($10)
    sra $11, $4, 4
    sd $11, 40($10)
    sllv $11, $4, $6
    srlv $12, $4, $6
    xor $11, $11, $12
    srav $12, $5, $7
    xor $11, $11, $12
    sd $11, 48($10)
    lui $11, 0x8765
    ori $11, $11, 0x4321
    sd $11, 56($10)
    negu $2, $4
    jr $31
    lui $3, 0x7FFF
    .end alu32_on64

# ld, lwu, and ldl/ldr at byte offset a0 & 7 merged into a2:a3: v0 = ldl, v1 = ldr;
# lwl/lwr into 64-bit registers and the aligned loads go to diff_buffer. Of the lwr result
# only the low word is kept: when lwr does not load the word's most significant byte, the
# architecture leaves the register's upper word to the implementation (qemu sign-extends,
# the translator keeps the old upper word), and 32-bit console code never reads it.
    .globl mem64_loads
    .ent mem64_loads
mem64_loads:
    MAKE64 $9, $6, $7
    la $8, diff_buffer
    andi $4, $4, 7
    daddu $10, $8, $4
    move $2, $9
    ldl $2, 8($10)
    move $3, $9
    ldr $3, 8($10)
    move $11, $9
    lwl $11, 16($10)
    move $12, $9
    lwr $12, 16($10)
    ld $13, 24($8)
    lwu $14, 32($8)
    lwu $15, 36($8)
    lw $24, 40($8)
    sd $11, 48($8)
    sw $12, 60($8)
    sd $13, 0($8)
    dsll32 $15, $15, 0
    or $14, $14, $15
    xor $14, $14, $24
    jr $31
    sd $14, 8($8)
    .end mem64_loads

# sdl of a2:a3 at byte offset a0 & 7 of diff_buffer + 8.
    .globl mem64_store_left
    .ent mem64_store_left
mem64_store_left:
    MAKE64 $9, $6, $7
    la $8, diff_buffer
    andi $4, $4, 7
    daddu $10, $8, $4
    sdl $9, 8($10)
    move $2, $0
    jr $31
    move $3, $0
    .end mem64_store_left

# sdr of a2:a3 at byte offset a0 & 7 of diff_buffer + 8.
    .globl mem64_store_right
    .ent mem64_store_right
mem64_store_right:
    MAKE64 $9, $6, $7
    la $8, diff_buffer
    andi $4, $4, 7
    daddu $10, $8, $4
    sdr $9, 8($10)
    move $2, $0
    jr $31
    move $3, $0
    .end mem64_store_right

# sd, sw, sh and sb of one 64-bit value, and swl/swr of it at byte offset a0 & 3.
    .globl mem64_stores
    .ent mem64_stores
mem64_stores:
    MAKE64 $9, $6, $7
    la $8, diff_buffer
    andi $4, $4, 3
    daddu $10, $8, $4
    sd $9, 0($8)
    sw $9, 8($8)
    sh $9, 14($8)
    sb $9, 17($8)
    swl $9, 24($10)
    swr $9, 32($10)
    ld $2, 0($8)
    jr $31
    lw $3, 8($8)
    .end mem64_stores

# The 64-bit multiplies and divides: v0 = hi, v1 = lo.
    .macro MULDIV name, op
    .globl \name
    .ent \name
\name:
    MAKE64 $8, $4, $5
    MAKE64 $9, $6, $7
    \op $0, $8, $9
    mfhi $2
    mflo $3
    jr $31
    nop
    .end \name
    .endm

    .macro MULT64 name, op
    .globl \name
    .ent \name
\name:
    MAKE64 $8, $4, $5
    MAKE64 $9, $6, $7
    \op $8, $9
    mfhi $2
    mflo $3
    jr $31
    nop
    .end \name
    .endm

    MULT64 dmult_raw, dmult
    MULT64 dmultu_raw, dmultu
    MULDIV ddiv_raw, ddiv
    MULDIV ddivu_raw, ddivu

# The 32-bit multiply and divide on 64-bit registers: hi and lo are sign-extended words.
    .globl muldiv32_on64
    .ent muldiv32_on64
muldiv32_on64:
    la $8, diff_buffer
    mult $4, $5
    mfhi $9
    mflo $10
    sd $9, 0($8)
    sd $10, 8($8)
    multu $4, $5
    mfhi $9
    mflo $10
    sd $9, 16($8)
    sd $10, 24($8)
    divu $0, $6, $7
    mfhi $9
    mflo $10
    sd $9, 32($8)
    sd $10, 40($8)
    div $0, $6, $7
    mfhi $2
    mflo $3
    jr $31
    nop
    .end muldiv32_on64

# Conversions between doubles, singles and 64-bit integers of x = a0:a1 in rounding mode
# a2 & 3 (the console's code uses no round.l, trunc.l, ceil.l or floor.l, and the operation
# tables have none).
    .globl fconv64
    .ent fconv64
fconv64:
    andi $6, $6, 3
    ctc1 $6, $31
    la $8, diff_buffer
    MAKE64 $9, $4, $5
    dmtc1 $9, $f0
    cvt.l.d $f2, $f0
    sdc1 $f2, 0($8)
    cvt.s.d $f12, $f0
    cvt.l.s $f14, $f12
    sdc1 $f14, 8($8)
    swc1 $f12, 16($8)
    cvt.d.l $f16, $f2
    sdc1 $f16, 24($8)
    cvt.s.l $f18, $f2
    swc1 $f18, 32($8)
    dmfc1 $10, $f14
    dmtc1 $10, $f20
    cvt.d.l $f20, $f20
    sdc1 $f20, 40($8)
    dmfc1 $2, $f2
    jr $31
    dmfc1 $3, $f14
    .end fconv64

# 32-bit sums and shifts that wrap, in a loop, read by 64-bit arithmetic, a compare, a
# branch, stores, the loop's next round and a callee: each must see the sign-extended value.
# diff_buffer: the last sum and the 64-bit accumulator; v0: the callee's view of a sum.
    .globl high_word
    .ent high_word
high_word:
    jr $31
    dsra32 $2, $4, 0
    .end high_word

    .globl narrow_words
    .ent narrow_words
narrow_words:
    daddiu $sp, $sp, -16
    sd $31, 8($sp)
    la $10, diff_buffer
    move $8, $4
    move $9, $5
    li $12, 0
    li $13, 4
1:  addu $8, $8, $9
    sll $11, $8, 3
    subu $9, $11, $8
    srl $14, $9, 1
    daddu $12, $12, $8
    dsrl32 $15, $9, 0
    xor $12, $12, $15
    sltu $15, $14, $8
    daddu $12, $12, $15
    bltz $11, 2f
    addiu $13, $13, -1
    dsll $12, $12, 1
2:  bnez $13, 1b
    addu $14, $14, $8
    sd $14, 0($10)
    sd $12, 8($10)
    jal high_word
    addu $4, $8, $9
    ld $31, 8($sp)
    move $3, $12
    jr $31
    daddiu $sp, $sp, 16
    .end narrow_words

# Low words where paths meet: on one path $8 is a whole 64-bit value (a0:a1), on the other a
# 32-bit sum, and 64-bit readers after the join must see each as it is. In the loop $8 and
# $9 stay low words across the jump back while word, half and byte stores take their low
# bits and a divide needs scratch registers that may hold them; after the loop 64-bit
# readers and the exit see them sign-extended.
    .globl low_words_at_joins
    .ent low_words_at_joins
low_words_at_joins:
    la $10, diff_buffer
    MAKE64 $8, $4, $5
    beqz $6, 1f
    move $11, $7
    addu $8, $4, $5
    sll $11, $7, 4
1:  dsrl32 $12, $8, 0
    daddu $12, $12, $11
    li $13, 3
2:  addu $8, $8, $7
    subu $9, $8, $13
    sw $8, 0($10)
    sh $9, 4($10)
    sb $8, 6($10)
    divu $0, $9, $13
    mflo $14
    addu $15, $14, $8
    addiu $13, $13, -1
    bnez $13, 2b
    daddiu $10, $10, 8
    sd $9, 0($10)
    sd $12, 8($10)
    dsra32 $2, $8, 0
    daddu $2, $2, $15
    jr $31
    move $3, $15
    .end low_words_at_joins

# sp arriving with a high word other than its low word's sign extension (nothing is accessed
# through it meanwhile), across calls of a leaf that moves sp and gives it back with addiu:
# after each call sp is the sign extension of its low word, as the leaf's last addiu left it.
# v0 is sp after the calls minus sp before a0 << 32 was added (0 on the console), v1 that
# difference before the first call (a0 << 32) plus the same after each call.
    .globl sp_high_word_leaf
    .ent sp_high_word_leaf
sp_high_word_leaf:
    addiu $29, $29, -16
    jr $31
    addiu $29, $29, 16
    .end sp_high_word_leaf

    .globl sp_high_word_middle
    .ent sp_high_word_middle
sp_high_word_middle:
    move $15, $31
    li $24, 3
    dsubu $3, $29, $13
1:  jal sp_high_word_leaf
    nop
    dsubu $25, $29, $13
    daddu $3, $3, $25
    daddu $3, $3, $29
    dsubu $3, $3, $29
    daddu $3, $3, $29
    dsubu $3, $3, $29
    addiu $24, $24, -1
    bnez $24, 1b
    daddu $3, $3, $25
    move $31, $15
    jr $31
    nop
    .end sp_high_word_middle

    .globl sp_high_word_across_calls
    .ent sp_high_word_across_calls
sp_high_word_across_calls:
    move $12, $31
    move $13, $29
    dsll32 $14, $4, 0
    daddu $29, $29, $14
    jal sp_high_word_middle
    nop
    dsubu $2, $29, $13
    move $29, $13
    move $31, $12
    jr $31
    nop
    .end sp_high_word_across_calls

    .data
    .align 3
    .globl diff_buffer
    .type diff_buffer, @object
    .size diff_buffer, 64
diff_buffer:
    .byte 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF
    .byte 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10
    .byte 0x80, 0x7F, 0x81, 0x7E, 0x82, 0x7D, 0x83, 0x7C, 0xF0, 0x0F, 0xE1, 0x1E, 0xD2, 0x2D, 0xC3, 0x3C
    .byte 0x13, 0x57, 0x9B, 0xDF, 0x24, 0x68, 0xAC, 0xE0, 0xA5, 0x5A, 0x96, 0x69, 0xC0, 0xFF, 0xEE, 0x11
