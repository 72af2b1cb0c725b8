# Small functions whose translation the translator tests compare call by call.
        .set noreorder
        .set noat
        .text

        .macro func name
        .globl \name
        .type \name, @function
\name:
        .endm
        .macro endfunc name
        .size \name, . - \name
        .endm

# A call: the delay slot runs before the callee, then the return.
        func jal_shape
        addiu $sp, $sp, -24
        sw $ra, 16($sp)
        jal leaf
        addiu $a0, $a0, 1
        lw $ra, 16($sp)
        jr $ra
        addiu $sp, $sp, 24
        endfunc jal_shape

        func leaf
        jr $ra
        addu $v0, $a0, $a0
        endfunc leaf

# The delay slot of a likely branch runs only when the branch is taken.
        func likely_skip
        beql $a0, $zero, 1f
        addiu $v0, $zero, 5
        addiu $v0, $zero, 7
1:      jr $ra
        nop
        endfunc likely_skip

# Jumps to themselves: the guest's idle loops.
        func idle_loop
1:      j 1b
        nop
2:      b 2b
        nop
        jr $ra
        nop
        endfunc idle_loop

# A switch through a table of three cases.
        func jump_table
        sltiu $at, $a0, 3
        beq $at, $zero, .Ljt_default
        sll $t6, $a0, 2
        lui $at, %hi(jump_table_entries)
        addu $at, $at, $t6
        lw $t6, %lo(jump_table_entries)($at)
        jr $t6
        nop
.Ljt_case0:
        jr $ra
        addiu $v0, $zero, 10
.Ljt_case1:
        jr $ra
        addiu $v0, $zero, 11
.Ljt_case2:
        jr $ra
        addiu $v0, $zero, 12
.Ljt_default:
        jr $ra
        addiu $v0, $zero, -1
        endfunc jump_table

        func tail_calls
        bne $a0, $zero, leaf
        nop
        j jal_shape
        nop
        endfunc tail_calls

        func indirect_tail
        jr $t9
        nop
        endfunc indirect_tail

        func register_call
        addiu $sp, $sp, -24
        sw $ra, 16($sp)
        jalr $t9
        nop
        lw $ra, 16($sp)
        jr $ra
        addiu $sp, $sp, 24
        endfunc register_call

# A call of code inside the section that no symbol names as a function.
        func static_call
        jal static_helper
        nop
        jr $ra
        nop
        endfunc static_call
static_helper:
        jr $ra
        nop

# The relocated address of a variable and a call of a base-game symbol (relocations are
# added by the test).
        func relocated
        lui $a0, 0
        addiu $a0, $a0, 0
        jal leaf
        nop
        jr $ra
        nop
        endfunc relocated

# A branch that leaves the function to an address where no function starts, followed by a
# branch inside: the inside label must stay on its own instruction.
        func branch_outside
        beq $a0, $zero, static_helper
        nop
        bne $a1, $zero, 1f
        nop
        addiu $v0, $zero, 1
1:      jr $ra
        nop
        endfunc branch_outside

        func special_ops
        mfc0 $t0, $12
        mtc0 $t0, $12
        cfc1 $t1, $31
        ctc1 $t1, $31
        div $zero, $a0, $a1
        syscall
        endfunc special_ops

        func bad_cop0
        mfc0 $t0, $9
        endfunc bad_cop0

        func unhandled
        trunc.l.s $f0, $f2
        endfunc unhandled

        func fpu_ops
        add.s $f0, $f2, $f4
        sdc1 $f2, 8($a0)
        swc1 $f2, 0($a0)
        .word 0xC4830000 # lwc1 $f3, 0($a0): the odd half of a pair
        c.ult.s $f0, $f2
        bc1f 1f
        nop
        round.w.s $f6, $f8
1:      jr $ra
        nop
        endfunc fpu_ops

        func linking_branch
        addiu $sp, $sp, -24
        sw $ra, 16($sp)
        bgezal $a0, leaf
        nop
        lw $ra, 16($sp)
        jr $ra
        addiu $sp, $sp, 24
        endfunc linking_branch

        .section .rodata
jump_table_entries:
        .word .Ljt_case0, .Ljt_case1, .Ljt_case2
        .word 0
