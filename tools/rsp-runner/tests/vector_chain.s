# A chain of vector arithmetic on four input registers and three flag words, every result
# stored: DMEM 0x000..0x03F hold v1..v4, 0x040/0x044/0x048 the VCO, VCC and VCE values to
# start from. Step i stores its vd at 0x100 + 16 i; the final flags go to 0x300..0x308.
# The test runs the same steps (its kChain table) on the reference model.
    .include "rsp_vector.inc"
    .text
    lqv     1, 0, 0, 0
    lqv     2, 0, 1, 0
    lqv     3, 0, 2, 0
    lqv     4, 0, 3, 0
    lw      $2, 0x40($0)
    ctc2r   2, 0
    lw      $2, 0x44($0)
    ctc2r   2, 1
    lw      $2, 0x48($0)
    ctc2r   2, 2
    ori     $3, $0, 0x100

    .macro step op, vd, vs, vt, element
    \op     \vd, \vs, \vt, \element
    sqv     \vd, 0, 0, 3
    addiu   $3, $3, 16
    .endm

    step    vcl,   5, 1, 2, 0       # consumes the flags set above
    step    vmulf, 6, 1, 2, 0
    step    vmacf, 6, 3, 4, 9
    step    vmacu, 7, 1, 3, 2
    step    vmudn, 8, 2, 4, 12
    step    vmadh, 8, 1, 3, 5
    step    vsar,  9, 0, 0, 9
    step    vaddc, 10, 1, 2, 0
    step    vadd,  11, 3, 4, 0
    step    vsubc, 12, 1, 3, 0
    step    vge,   13, 2, 4, 3
    step    vch,   14, 1, 2, 0
    step    vcl,   15, 3, 4, 0
    step    vmrg,  16, 1, 2, 10
    step    vmulq, 17, 1, 4, 8
    step    vabs,  18, 3, 1, 0
    step    vxor,  19, 1, 2, 15
    step    vcr,   20, 2, 3, 6
    step    vmadl, 21, 1, 2, 0
    step    vmadm, 22, 4, 3, 4
    step    vnor,  23, 1, 4, 7
    step    vmudm, 24, 2, 2, 0
    step    vmadn, 25, 3, 1, 11
    step    vsub,  26, 4, 2, 0
    step    vlt,   27, 1, 3, 1
    step    vsar,  28, 0, 0, 8
    step    vsar,  29, 0, 0, 9
    step    vsar,  30, 0, 0, 10

    cfc2r   2, 0
    sw      $2, 0x300($0)
    cfc2r   2, 1
    sw      $2, 0x304($0)
    cfc2r   2, 2
    sw      $2, 0x308($0)
    break
