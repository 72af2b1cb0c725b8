# Register jumps whose delay slot overwrites or reads the jump register, for the VR4300 with
# the o32 ABI: the jump takes the register's value from before the slot, and the slot still
# runs before the target. Each takes a0-a3 and leaves its results in v0 and v1; shared by the
# differential suite and the C-text suite. (A switch whose slot reads the jump register is
# left out: the table load is translated as the entry's address, so such a slot would see
# that address instead of the loaded target.)
    .set noreorder
    .set noat
    .text

# rj_target: v0 = a0 + a1, v1 = 1 when $25 is not zero at entry (what the caller's slot left
# there), so the results do not depend on where the code is linked.
    .globl rj_target
    .ent rj_target
rj_target:
    addu $2, $4, $5
    jr $31
    sltu $3, $0, $25
    .end rj_target

# jalr whose slot clears the jump register: the call still reaches rj_target.
    .globl jalr_slot_writes
    .ent jalr_slot_writes
jalr_slot_writes:
    addiu $sp, $sp, -24
    sw $31, 16($sp)
    la $25, rj_target
    jalr $25
    or $25, $0, $0
    lw $31, 16($sp)
    jr $31
    addiu $sp, $sp, 24
    .end jalr_slot_writes

# jalr whose slot reads the jump register: a1 becomes rj_target's first instruction word.
    .globl jalr_slot_reads
    .ent jalr_slot_reads
jalr_slot_reads:
    addiu $sp, $sp, -24
    sw $31, 16($sp)
    la $25, rj_target
    jalr $25
    lw $5, 0($25)
    lw $31, 16($sp)
    jr $31
    addiu $sp, $sp, 24
    .end jalr_slot_reads

# An indirect tail call whose slot clears the jump register.
    .globl jr_tail_slot_writes
    .ent jr_tail_slot_writes
jr_tail_slot_writes:
    la $25, rj_target
    jr $25
    or $25, $0, $0
    .end jr_tail_slot_writes

# A switch through a table whose jump's slot clears the jump register: a0 & 3 picks the
# case, v0 = a1 + 10 * (case + 1), v1 = the jump register after the slot.
    .globl jr_table_slot_writes
    .ent jr_table_slot_writes
jr_table_slot_writes:
    andi $8, $4, 3
    sll $8, $8, 2
    lui $1, %hi(rj_table)
    addu $1, $1, $8
    lw $9, %lo(rj_table)($1)
    jr $9
    or $9, $0, $0
.Lrj0:
    b .Lrj_done
    addiu $2, $5, 10
.Lrj1:
    b .Lrj_done
    addiu $2, $5, 20
.Lrj2:
    b .Lrj_done
    addiu $2, $5, 30
.Lrj3:
    addiu $2, $5, 40
.Lrj_done:
    jr $31
    move $3, $9
    .end jr_table_slot_writes

    .section .rodata
    .align 2
rj_table:
    .word .Lrj0, .Lrj1, .Lrj2, .Lrj3
