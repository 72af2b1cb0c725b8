# Guest functions of the differential suite in assembly, for the VR4300 with the o32 ABI
# (32-bit registers, FR = 0): the instructions whose exact form matters, written out. Each
# takes a0-a3 and leaves its results in v0 and v1 (and in diff_buffer where noted).
    .module oddspreg
    .set noreorder
    .set noat
    .text

# lwl and lwr at byte offset a0 & 7 of diff_buffer, merged into a1: v0 = lwl, v1 = lwr.
    .globl word_left_right
    .ent word_left_right
word_left_right:
    la $8, diff_buffer
    andi $4, $4, 7
    addu $8, $8, $4
    move $2, $5
    lwl $2, 0($8)
    move $3, $5
    jr $31
    lwr $3, 0($8)
    .end word_left_right

# swl of a1 at byte offset a0 & 7 of diff_buffer.
    .globl word_store_left
    .ent word_store_left
word_store_left:
    la $8, diff_buffer
    andi $4, $4, 7
    addu $8, $8, $4
    swl $5, 0($8)
    move $2, $0
    jr $31
    move $3, $0
    .end word_store_left

# swr of a1 at byte offset a0 & 7 of diff_buffer.
    .globl word_store_right
    .ent word_store_right
word_store_right:
    la $8, diff_buffer
    andi $4, $4, 7
    addu $8, $8, $4
    swr $5, 0($8)
    move $2, $0
    jr $31
    move $3, $0
    .end word_store_right

# Every load and store width at byte offset a0 & 7 (halfwords and words aligned down).
    .globl byte_half_word
    .ent byte_half_word
byte_half_word:
    la $8, diff_buffer
    andi $4, $4, 7
    addu $9, $8, $4
    sb $5, 0($9)
    lb $10, 1($9)
    lbu $11, 2($9)
    li $12, -2
    and $12, $4, $12
    addu $12, $8, $12
    sh $5, 8($12)
    lh $13, 16($12)
    lhu $14, 18($12)
    li $15, -4
    and $15, $4, $15
    addu $15, $8, $15
    sw $6, 24($15)
    lw $24, 32($15)
    addu $2, $10, $11
    xor $2, $2, $13
    addu $3, $14, $24
    jr $31
    xor $3, $3, $10
    .end byte_half_word

# The raw multiply and divide instructions, division by zero included: v0 = hi, v1 = lo.
    .globl div_raw
    .ent div_raw
div_raw:
    div $0, $4, $5
    mfhi $2
    mflo $3
    jr $31
    nop
    .end div_raw

    .globl divu_raw
    .ent divu_raw
divu_raw:
    divu $0, $4, $5
    mfhi $2
    mflo $3
    jr $31
    nop
    .end divu_raw

    .globl mult_raw
    .ent mult_raw
mult_raw:
    mult $4, $5
    mfhi $2
    mflo $3
    jr $31
    nop
    .end mult_raw

    .globl multu_raw
    .ent multu_raw
multu_raw:
    multu $4, $5
    mfhi $2
    mflo $3
    jr $31
    nop
    .end multu_raw

# Branch-likely instructions: the delay slot runs only when the branch is taken.
    .globl branch_likely
    .ent branch_likely
branch_likely:
    move $2, $0
    move $3, $0
    beql $4, $5, 1f
    addiu $2, $2, 1
    addiu $2, $2, 16
1:  bnel $4, $5, 2f
    addiu $2, $2, 2
    addiu $2, $2, 32
2:  blezl $4, 3f
    addiu $3, $3, 1
    addiu $3, $3, 16
3:  bgtzl $4, 4f
    addiu $3, $3, 2
    addiu $3, $3, 32
4:  bltzl $5, 5f
    addiu $3, $3, 4
    addiu $3, $3, 64
5:  bgezl $5, 6f
    addiu $3, $3, 8
    addiu $3, $3, 128
6:  andi $8, $4, 15
    addiu $8, $8, 1
    move $9, $0
7:  addiu $9, $9, 1
    bnel $9, $8, 7b
    addiu $2, $2, 0x100
    jr $31
    nop
    .end branch_likely

# Sets bit \bit of v0 through bc1f and of v1 through bc1tl when c.\cond holds.
    .macro FCMP fmt, cond, bit, a, b
    c.\cond\().\fmt \a, \b
    nop
    bc1f .Lfalse\@
    nop
    ori $2, $2, (1 << \bit)
.Lfalse\@:
    bc1tl .Ltrue\@
    ori $3, $3, (1 << \bit)
.Ltrue\@:
    .endm

    .macro FCMP_ALL fmt, a, b
    FCMP \fmt, f, 0, \a, \b
    FCMP \fmt, un, 1, \a, \b
    FCMP \fmt, eq, 2, \a, \b
    FCMP \fmt, ueq, 3, \a, \b
    FCMP \fmt, olt, 4, \a, \b
    FCMP \fmt, ult, 5, \a, \b
    FCMP \fmt, ole, 6, \a, \b
    FCMP \fmt, ule, 7, \a, \b
    FCMP \fmt, sf, 8, \a, \b
    FCMP \fmt, ngle, 9, \a, \b
    FCMP \fmt, seq, 10, \a, \b
    FCMP \fmt, ngl, 11, \a, \b
    FCMP \fmt, lt, 12, \a, \b
    FCMP \fmt, nge, 13, \a, \b
    FCMP \fmt, le, 14, \a, \b
    FCMP \fmt, ngt, 15, \a, \b
    .endm

# All sixteen single compares of a0 with a1. Single arithmetic in FR = 0 reads the low word
# of an even register; a2 and a3 fill the odd partners, which the compares must not see.
    .globl fcompare_s
    .ent fcompare_s
fcompare_s:
    mtc1 $4, $f0
    mtc1 $6, $f1
    mtc1 $5, $f2
    mtc1 $7, $f3
    move $2, $0
    move $3, $0
    FCMP_ALL s, $f0, $f2
    jr $31
    nop
    .end fcompare_s

# All sixteen double compares of a0:a1 with a2:a3 (high word first, into the odd register).
    .globl fcompare_d
    .ent fcompare_d
fcompare_d:
    mtc1 $5, $f12
    mtc1 $4, $f13
    mtc1 $7, $f14
    mtc1 $6, $f15
    move $2, $0
    move $3, $0
    FCMP_ALL d, $f12, $f14
    jr $31
    nop
    .end fcompare_d

# The single conversions and arithmetic in rounding mode a1 & 3, set through ctc1. The
# results go to diff_buffer; v0 = the mode read back, v1 = round.w.s.
    .globl fround_s
    .ent fround_s
fround_s:
    andi $5, $5, 3
    ctc1 $5, $31
    la $8, diff_buffer
    mtc1 $4, $f0
    cvt.w.s $f2, $f0
    round.w.s $f4, $f0
    trunc.w.s $f6, $f0
    ceil.w.s $f8, $f0
    floor.w.s $f10, $f0
    swc1 $f2, 0($8)
    swc1 $f4, 4($8)
    swc1 $f6, 8($8)
    swc1 $f8, 12($8)
    swc1 $f10, 16($8)
    li $9, 0x3EAAAAAB
    mtc1 $9, $f12
    add.s $f14, $f0, $f12
    mul.s $f16, $f0, $f12
    div.s $f18, $f0, $f12
    swc1 $f14, 20($8)
    swc1 $f16, 24($8)
    swc1 $f18, 28($8)
    cvt.d.s $f20, $f0
    sdc1 $f20, 32($8)
    cvt.s.w $f22, $f4
    swc1 $f22, 40($8)
    mfc1 $3, $f4
    cfc1 $2, $31
    jr $31
    andi $2, $2, 3
    .end fround_s

# The double conversions and arithmetic of a0:a1 in rounding mode a2 & 3. The results go to
# diff_buffer; v0 = cvt.w.d, v1 = round.w.d.
    .globl fround_d
    .ent fround_d
fround_d:
    andi $6, $6, 3
    ctc1 $6, $31
    la $8, diff_buffer
    mtc1 $5, $f0
    mtc1 $4, $f1
    cvt.w.d $f2, $f0
    round.w.d $f4, $f0
    trunc.w.d $f6, $f0
    ceil.w.d $f8, $f0
    floor.w.d $f10, $f0
    swc1 $f2, 0($8)
    swc1 $f4, 4($8)
    swc1 $f6, 8($8)
    swc1 $f8, 12($8)
    swc1 $f10, 16($8)
    cvt.s.d $f12, $f0
    swc1 $f12, 20($8)
    li $9, 0x3FD55555
    mtc1 $9, $f15
    li $9, 0x55555555
    mtc1 $9, $f14
    add.d $f16, $f0, $f14
    mul.d $f18, $f0, $f14
    sdc1 $f16, 24($8)
    sdc1 $f18, 32($8)
    cvt.d.w $f20, $f2
    sdc1 $f20, 40($8)
    mfc1 $2, $f2
    jr $31
    mfc1 $3, $f4
    .end fround_d

# An odd register under FR = 0 is the high word of its even partner's double: moves and
# loads of either half keep the other, and single operations touch only the low word.
    .globl fodd_pairs
    .ent fodd_pairs
fodd_pairs:
    la $8, diff_buffer
    mtc1 $4, $f0
    mtc1 $5, $f1
    mtc1 $6, $f3
    mtc1 $7, $f2
    mov.s $f2, $f0
    add.s $f4, $f0, $f2
    mtc1 $6, $f5
    neg.s $f4, $f4
    sdc1 $f0, 0($8)
    sdc1 $f2, 8($8)
    sdc1 $f4, 16($8)
    lwc1 $f7, 36($8)
    lwc1 $f6, 40($8)
    swc1 $f7, 44($8)
    sdc1 $f6, 48($8)
    ldc1 $f8, 24($8)
    swc1 $f9, 56($8)
    abs.s $f8, $f8
    sdc1 $f8, 24($8)
    mfc1 $2, $f3
    mfc1 $3, $f9
    mov.d $f10, $f0
    add.d $f10, $f10, $f10
    jr $31
    swc1 $f11, 60($8)
    .end fodd_pairs

# A callee that changes a register its caller keeps in a host register across the call (no
# calling convention promises $t1 survives): the caller must read the new value.
    .globl bump_t1
    .ent bump_t1
bump_t1:
    addiu $9, $9, 100
    jr $31
    addu $2, $4, $4
    .end bump_t1

    .globl callee_changes_register
    .ent callee_changes_register
callee_changes_register:
    addiu $sp, $sp, -24
    sw $31, 16($sp)
    addu $9, $4, $5
    addu $9, $9, $9
    addu $9, $9, $5
    jal bump_t1
    addu $9, $9, $9
    addu $3, $9, $9
    addu $3, $3, $9
    addu $2, $2, $9
    lw $31, 16($sp)
    jr $31
    addiu $sp, $sp, 24
    .end callee_changes_register

# Single arithmetic in a loop on an even register whose odd partner is its double's high
# word, set and read through the odd register's own 32-bit view. diff_buffer: the pair.
    .globl fodd_in_loop
    .ent fodd_in_loop
fodd_in_loop:
    la $8, diff_buffer
    mtc1 $4, $f4
    mtc1 $5, $f5
    mtc1 $6, $f6
    li $9, 5
1:  add.s $f4, $f4, $f6
    mul.s $f6, $f6, $f6
    addiu $9, $9, -1
    bnez $9, 1b
    sub.s $f4, $f4, $f6
    sdc1 $f4, 0($8)
    mfc1 $2, $f5
    jr $31
    mfc1 $3, $f4
    .end fodd_in_loop

# The same pair reached only through the even register: single operations in a loop keep
# the high word that ldc1 brought, and double moves carry it along. diff_buffer: the pairs.
    .globl fpair_in_loop
    .ent fpair_in_loop
fpair_in_loop:
    la $8, diff_buffer
    sw $4, 0($8)
    sw $5, 4($8)
    ldc1 $f4, 0($8)
    mtc1 $6, $f6
    li $9, 5
1:  add.s $f4, $f4, $f6
    addiu $9, $9, -1
    bnez $9, 1b
    sub.s $f4, $f4, $f6
    sdc1 $f4, 8($8)
    mov.d $f8, $f4
    add.s $f8, $f8, $f8
    sdc1 $f8, 16($8)
    mfc1 $2, $f8
    jr $31
    mfc1 $3, $f4
    .end fpair_in_loop

# A saved register set before a loop that reads only a value derived from it (known when
# translated), with a call in the loop of a function that uses many host registers; the
# register is read again after the loop, so its value must survive every round's call.
    .globl loop_keeps_saved
    .ent loop_keeps_saved
loop_keeps_saved:
    addiu $sp, $sp, -48
    sw $16, 28($sp)
    lui $16, 0x8003
    sw $19, 40($sp)
    sw $18, 36($sp)
    sw $17, 32($sp)
    sw $31, 44($sp)
    move $18, $4
    li $17, 3
    addiu $19, $16, 21352
1:  move $5, $17
    li $6, 1
    li $7, 2
    jal register_pressure
    move $4, $19
    addiu $17, $17, -1
    bnez $17, 1b
    addu $18, $2, $18
    addiu $16, $16, 21352
    move $2, $16
    move $3, $18
    lw $31, 44($sp)
    lw $19, 40($sp)
    lw $18, 36($sp)
    lw $17, 32($sp)
    lw $16, 28($sp)
    jr $31
    addiu $sp, $sp, 48
    .end loop_keeps_saved

# An argument register written on one path only and then read by a callee: on the other
# path the callee must see the caller's value.
    .globl times_three_a3
    .ent times_three_a3
times_three_a3:
    sll $2, $7, 1
    jr $31
    addu $2, $2, $7
    .end times_three_a3

    .globl written_on_one_path
    .ent written_on_one_path
written_on_one_path:
    addiu $sp, $sp, -24
    sw $31, 16($sp)
    beqz $4, 1f
    move $3, $0
    addiu $7, $5, 7
    addu $3, $7, $7
    addu $3, $3, $7
1:  jal times_three_a3
    nop
    addu $2, $2, $3
    lw $31, 16($sp)
    jr $31
    addiu $sp, $sp, 24
    .end written_on_one_path

# Values known when translated, where paths meet: the same constant on both paths of a
# branch stays known after it (an address base and a count), different constants do not,
# a register counted down in a loop is known on the loop's entry path only, and a switch's
# cases each set their own constant before meeting again. diff_buffer receives the values.
    .globl joins_keep_constants
    .ent joins_keep_constants
joins_keep_constants:
    la $8, diff_buffer
    beqz $4, 1f
    li $9, 7
    li $10, 100
    b 2f
    li $11, 3
1:  li $10, 200
    li $11, 3
2:  sw $9, 0($8)
    addu $2, $10, $11
    sw $2, 4($8)
    move $12, $0
    li $13, 5
3:  addu $12, $12, $13
    addiu $13, $13, -1
    bnez $13, 3b
    sw $12, 8($8)
    andi $14, $5, 3
    sll $14, $14, 2
    lui $1, %hi(jk_table)
    addu $1, $1, $14
    lw $14, %lo(jk_table)($1)
    jr $14
    li $15, 11
.Ljk0:
    b .Ljk_done
    li $15, 1000
.Ljk1:
    b .Ljk_done
    li $15, 2000
.Ljk2:
    li $24, 11
    b .Ljk_done
    addu $15, $15, $24
.Ljk3:
.Ljk_done:
    sw $15, 12($8)
    addu $3, $12, $15
    sw $11, 16($8)
    jr $31
    addu $3, $3, $9
    .end joins_keep_constants

    .section .rodata
    .align 2
jk_table:
    .word .Ljk0, .Ljk1, .Ljk2, .Ljk3
    .text

# A register known before a call that the callee replaces: after the call the caller reads
# the callee's value, also where the call's path meets one without a call.
    .globl a3_from_a0
    .ent a3_from_a0
a3_from_a0:
    jr $31
    move $7, $4
    .end a3_from_a0

    .globl constant_across_call
    .ent constant_across_call
constant_across_call:
    addiu $sp, $sp, -24
    sw $31, 16($sp)
    li $7, 9
    beqz $5, 1f
    move $4, $5
    jal a3_from_a0
    nop
1:  addu $2, $7, $7
    lw $31, 16($sp)
    move $3, $7
    jr $31
    addiu $sp, $sp, 24
    .end constant_across_call

# Callers keep registers in host registers across direct calls of callees that leave them
# alone, without reading them again: a leaf, a recursive function and two mutually recursive
# ones. A callee whose own callee changes a register, and a callee with a jump table, must
# still have their changes read.
    .globl keeps_temps
    .ent keeps_temps
keeps_temps:
    addu $2, $4, $5
    jr $31
    xor $3, $2, $4
    .end keeps_temps

# v0 = a0 + (a0 - 1) + ... + 1, recursively.
    .globl sum_down
    .ent sum_down
sum_down:
    beqz $4, 1f
    move $2, $zero
    addiu $sp, $sp, -24
    sw $31, 16($sp)
    sw $4, 20($sp)
    jal sum_down
    addiu $4, $4, -1
    lw $4, 20($sp)
    lw $31, 16($sp)
    addiu $sp, $sp, 24
    addu $2, $2, $4
1:  jr $31
    nop
    .end sum_down

# v0 = 1 when a0 is even, through parity_odd and back.
    .globl parity_even
    .ent parity_even
parity_even:
    beqz $4, 1f
    li $2, 1
    addiu $sp, $sp, -24
    sw $31, 16($sp)
    jal parity_odd
    addiu $4, $4, -1
    lw $31, 16($sp)
    addiu $sp, $sp, 24
1:  jr $31
    nop
    .end parity_even

    .globl parity_odd
    .ent parity_odd
parity_odd:
    beqz $4, 1f
    move $2, $zero
    addiu $sp, $sp, -24
    sw $31, 16($sp)
    jal parity_even
    addiu $4, $4, -1
    lw $31, 16($sp)
    addiu $sp, $sp, 24
1:  jr $31
    nop
    .end parity_odd

    .globl bump_t6
    .ent bump_t6
bump_t6:
    jr $31
    addiu $14, $14, 1
    .end bump_t6

# t6 += 2, by its callee.
    .globl bump_t6_twice
    .ent bump_t6_twice
bump_t6_twice:
    addiu $sp, $sp, -24
    sw $31, 16($sp)
    jal bump_t6
    nop
    jal bump_t6
    nop
    lw $31, 16($sp)
    jr $31
    addiu $sp, $sp, 24
    .end bump_t6_twice

    .globl callee_contracts
    .ent callee_contracts
callee_contracts:
    addiu $sp, $sp, -32
    sw $31, 28($sp)
    sw $16, 24($sp)
    move $8, $4
    move $9, $zero
    move $10, $5
    move $11, $6
    move $12, $7
    move $13, $4
    move $14, $5
    addu $16, $6, $7
1:  move $4, $9
    jal keeps_temps
    move $5, $10
    addu $9, $2, $11
    xor $10, $10, $3
    addiu $11, $11, 3
    addiu $8, $8, -1
    bnez $8, 1b
    addu $12, $12, $9
    andi $4, $13, 15
    jal sum_down
    nop
    addu $12, $12, $2
    andi $4, $13, 7
    jal parity_even
    nop
    addu $13, $13, $2
    jal bump_t6_twice
    nop
    addu $12, $12, $14
    andi $4, $13, 7
    move $5, $12
    move $6, $16
    jal jump_table
    move $7, $9
    addu $2, $2, $12
    addu $2, $2, $16
    addu $3, $9, $10
    addu $3, $3, $11
    addu $3, $3, $13
    addu $3, $3, $14
    lw $16, 24($sp)
    lw $31, 28($sp)
    jr $31
    addiu $sp, $sp, 32
    .end callee_contracts

# Argument registers read only after a call of a callee that leaves them alone: the reload
# after the call is where they first reach their host registers.
    .globl first_read_after_call
    .ent first_read_after_call
first_read_after_call:
    addiu $sp, $sp, -24
    sw $31, 16($sp)
    jal keeps_temps
    nop
    move $3, $zero
    li $8, 4
1:  addu $3, $3, $6
    xor $3, $3, $7
    addiu $8, $8, -1
    bnez $8, 1b
    addu $3, $3, $6
    lw $31, 16($sp)
    jr $31
    addiu $sp, $sp, 24
    .end first_read_after_call

# Stack accesses of every width through sp: a frame moved by a run-time amount (a0), the top
# of a 32 KiB frame, sp moved on one path only, a call of a function that moves sp itself,
# and a loop that moves sp on every pass. v0 and v1 gather what is read back.
    .globl stack_frames
    .ent stack_frames
stack_frames:
    addiu $sp, $sp, -16
    sw $31, 12($sp)
    sw $16, 8($sp)
    move $16, $sp
    andi $8, $4, 0x1F8
    subu $sp, $sp, $8
    addiu $sp, $sp, -32768
    sb $5, 0x7FFF($sp)
    sh $5, 0x7FFC($sp)
    sw $6, 0x7FF8($sp)
    sw $7, 0($sp)
    sw $6, 8($sp)
    mtc1 $6, $f4
    swc1 $f4, 16($sp)
    lwc1 $f6, 16($sp)
    mfc1 $10, $f6
    lb $2, 0x7FFF($sp)
    lbu $3, 0x7FFF($sp)
    lh $9, 0x7FFC($sp)
    addu $2, $2, $9
    lhu $9, 0x7FFC($sp)
    addu $3, $3, $9
    lw $9, 0x7FF8($sp)
    xor $2, $2, $9
    xor $3, $3, $10
    andi $9, $5, 1
    beqz $9, 1f
    nop
    addiu $sp, $sp, -8
    sw $5, 0($sp)
1:  lw $9, 8($sp)
    addu $2, $2, $9
    lw $9, 0($sp)
    addu $3, $3, $9
    jal stack_frames_leaf
    nop
    lw $9, 8($sp)
    xor $2, $2, $9
    andi $11, $7, 7
2:  beqz $11, 3f
    nop
    addiu $sp, $sp, -8
    sw $11, 0($sp)
    lw $9, 0($sp)
    addu $3, $3, $9
    b 2b
    addiu $11, $11, -1
3:  move $sp, $16
    lw $31, 12($sp)
    lw $16, 8($sp)
    jr $31
    addiu $sp, $sp, 16
    .end stack_frames

    .globl stack_frames_leaf
    .ent stack_frames_leaf
stack_frames_leaf:
    addiu $sp, $sp, -8
    sw $4, 0($sp)
    lw $12, 0($sp)
    jr $31
    addiu $sp, $sp, 8
    .end stack_frames_leaf

# sp across calls: a recursion with values live across each call in a saved register and on
# the stack; a callee that returns with sp moved down, which the caller's stack accesses
# after the call follow; a callee that puts sp back from a frame pointer (a move, not an
# addiu). v0 and v1 gather the results.
    .globl stack_across_calls
    .ent stack_across_calls
stack_across_calls:
    addiu $sp, $sp, -32
    sw $31, 28($sp)
    sw $16, 24($sp)
    sw $5, 16($sp)
    jal stack_across_calls_recurse
    andi $4, $4, 15
    move $16, $2
    lw $9, 16($sp)
    addu $16, $16, $9
    jal stack_across_calls_leaves_sp_down
    move $4, $6
    lw $9, 0($sp)
    addiu $sp, $sp, 16
    xor $16, $16, $9
    jal stack_across_calls_frame_pointer
    move $4, $7
    lw $9, 16($sp)
    addu $3, $2, $9
    move $2, $16
    lw $16, 24($sp)
    lw $31, 28($sp)
    jr $31
    addiu $sp, $sp, 32
    .end stack_across_calls

# n < 2 ? n + 1 : 3 * f(n - 1) + f(n - 2) + n, with n kept on the stack.
    .globl stack_across_calls_recurse
    .ent stack_across_calls_recurse
stack_across_calls_recurse:
    addiu $sp, $sp, -24
    sw $31, 20($sp)
    sw $16, 16($sp)
    sltiu $8, $4, 2
    bnez $8, 1f
    sw $4, 12($sp)
    jal stack_across_calls_recurse
    addiu $4, $4, -1
    sll $16, $2, 1
    addu $16, $16, $2
    lw $4, 12($sp)
    jal stack_across_calls_recurse
    addiu $4, $4, -2
    addu $16, $16, $2
    lw $9, 12($sp)
    b 2f
    addu $2, $16, $9
1:  addiu $2, $4, 1
2:  lw $16, 16($sp)
    lw $31, 20($sp)
    jr $31
    addiu $sp, $sp, 24
    .end stack_across_calls_recurse

    .globl stack_across_calls_leaves_sp_down
    .ent stack_across_calls_leaves_sp_down
stack_across_calls_leaves_sp_down:
    addiu $sp, $sp, -16
    jr $31
    sw $4, 0($sp)
    .end stack_across_calls_leaves_sp_down

    .globl stack_across_calls_frame_pointer
    .ent stack_across_calls_frame_pointer
stack_across_calls_frame_pointer:
    addiu $sp, $sp, -16
    sw $30, 8($sp)
    move $30, $sp
    addiu $sp, $sp, -32
    sw $4, 0($sp)
    lw $2, 0($sp)
    addiu $2, $2, 5
    move $sp, $30
    lw $30, 8($sp)
    jr $31
    addiu $sp, $sp, 16
    .end stack_across_calls_frame_pointer

# Registers no ABI-conforming callee reads on entry (at, v0, v1, t0-t9), set before calls and
# written again after them. The callees here read them anyway: the caller must hand them over
# in the context whenever its callee, or a callee of that, reads them before writing them.
# A callee that writes t3 on one path only; t4 seen only by the caller's caller; a recursion
# whose deepest call reads t6 from its caller; a callee translated after its caller and one
# reached by lookup. v0 gathers the results, v1 the value of t4 left by scratch_sets_t4.
    .globl scratch_across_calls
    .ent scratch_across_calls
scratch_across_calls:
    addiu $sp, $sp, -32
    sw $31, 28($sp)
    sw $16, 24($sp)
    sw $17, 20($sp)
    addu $9, $4, $5
    addiu $3, $6, 3
    jal scratch_reads_t1_v1
    nop
    li $9, 7
    li $3, 9
    move $16, $2
    xor $10, $5, $6
    jal scratch_middle
    nop
    li $10, 0
    addu $16, $16, $2
    addiu $11, $6, 5
    jal scratch_writes_t3_if_odd
    move $4, $7
    addu $16, $16, $11
    li $11, 1
    jal scratch_sets_t4
    move $4, $5
    move $17, $12
    addiu $14, $7, 3
    jal scratch_recurse
    andi $4, $4, 7
    li $14, 2
    addu $16, $16, $2
    addiu $13, $7, 9
    jal scratch_later_reads_t5
    nop
    li $13, 1
    addu $16, $16, $2
    sll $9, $5, 2
    la $15, scratch_reads_t1_v1
    jalr $15
    move $3, $4
    li $9, 3
    li $3, 4
    addu $2, $16, $2
    move $3, $17
    lw $17, 20($sp)
    lw $16, 24($sp)
    lw $31, 28($sp)
    jr $31
    addiu $sp, $sp, 32
    .end scratch_across_calls

    .globl scratch_reads_t1_v1
    .ent scratch_reads_t1_v1
scratch_reads_t1_v1:
    sll $2, $9, 1
    addu $2, $2, $9
    jr $31
    xor $2, $2, $3
    .end scratch_reads_t1_v1

    .globl scratch_leaf_reads_t2
    .ent scratch_leaf_reads_t2
scratch_leaf_reads_t2:
    jr $31
    addiu $2, $10, 1
    .end scratch_leaf_reads_t2

    .globl scratch_middle
    .ent scratch_middle
scratch_middle:
    addiu $sp, $sp, -24
    sw $31, 20($sp)
    jal scratch_leaf_reads_t2
    li $8, 4
    lw $31, 20($sp)
    addu $2, $2, $8
    jr $31
    addiu $sp, $sp, 24
    .end scratch_middle

    .globl scratch_writes_t3_if_odd
    .ent scratch_writes_t3_if_odd
scratch_writes_t3_if_odd:
    andi $8, $4, 1
    beqz $8, 1f
    move $2, $0
    sll $11, $4, 4
1:  jr $31
    nop
    .end scratch_writes_t3_if_odd

    .globl scratch_leaf
    .ent scratch_leaf
scratch_leaf:
    jr $31
    addiu $2, $4, 1
    .end scratch_leaf

# t4 = a0 ^ 0x5A5A, then a call that leaves t4 alone: t4 is read by this function's caller.
    .globl scratch_sets_t4
    .ent scratch_sets_t4
scratch_sets_t4:
    addiu $sp, $sp, -24
    sw $31, 20($sp)
    xori $12, $4, 0x5A5A
    jal scratch_leaf
    nop
    lw $31, 20($sp)
    jr $31
    addiu $sp, $sp, 24
    .end scratch_sets_t4

# n == 0 ? t6 : recurse(n - 1) + n, with t6 = n + 100 around each deeper call.
    .globl scratch_recurse
    .ent scratch_recurse
scratch_recurse:
    bnez $4, 1f
    nop
    jr $31
    move $2, $14
1:  addiu $sp, $sp, -24
    sw $31, 20($sp)
    sw $4, 16($sp)
    addiu $14, $4, 100
    jal scratch_recurse
    addiu $4, $4, -1
    li $14, 0
    lw $4, 16($sp)
    lw $31, 20($sp)
    addu $2, $2, $4
    jr $31
    addiu $sp, $sp, 24
    .end scratch_recurse

    .globl scratch_later_reads_t5
    .ent scratch_later_reads_t5
scratch_later_reads_t5:
    jr $31
    sll $2, $13, 3
    .end scratch_later_reads_t5

# Delay slots that run on both paths of their branch and overwrite the register it compares,
# which holds a known constant (4) there: a slot writing a constant (9; bit 0), a slot
# loading a word (a1; bit 1), and the same two for the compare the branch makes itself
# (slt and beqz / bnez; bits 2 and 3; the compares' results are overwritten where the paths
# meet, so that only the branch reads them and it makes the compare itself). A bit of v0 is
# set on the path where a0 is 4, below 4, or at most 4, as the branch decides on its own
# operands; v1 sums what the slots left, so that both copies of each slot are read.
    .globl slot_over_known_operand
    .ent slot_over_known_operand
slot_over_known_operand:
    addiu $sp, $sp, -8
    sw $5, 0($sp)
    move $2, $0
    move $3, $0
    li $8, 4
    bne $4, $8, 1f
    li $8, 9
    ori $2, $2, 1
1:  addu $3, $3, $8
    li $9, 4
    bne $4, $9, 2f
    lw $9, 0($sp)
    ori $2, $2, 2
2:  addu $3, $3, $9
    li $10, 4
    slt $11, $4, $10
    beqz $11, 3f
    li $10, 9
    ori $2, $2, 4
3:  addu $3, $3, $10
    move $11, $0
    li $12, 4
    slt $13, $12, $4
    bnez $13, 4f
    lw $12, 0($sp)
    ori $2, $2, 8
4:  addu $3, $3, $12
    move $13, $0
    jr $31
    addiu $sp, $sp, 8
    .end slot_over_known_operand
