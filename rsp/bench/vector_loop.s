# Vector arithmetic as audio microcode does it, on DMEM without DMA: 40 passes over 64
# lines of samples, each line scaled and mixed (VMULF, VMACF), ramped (VADD), limited
# (VCH, VCL, VMRG) and stored; then BREAK.
    .include "rsp_vector.inc"
    .text
    ori     $15, $0, 40
    lqv     31, 0, 0, 0             # gains and limits from DMEM 0x000
pass:
    ori     $4, $0, 0x100
    ori     $6, $0, 64
line:
    lqv     1, 0, 0, 4
    lqv     2, 0, 1, 4
    vmulf   3, 1, 31, 8
    vmacf   3, 2, 31, 9
    vadd    30, 30, 31, 10
    vmulf   4, 3, 30
    vch     5, 4, 31, 11
    vcl     5, 4, 31, 12
    vmrg    6, 4, 5
    vsubc   7, 6, 1
    vge     8, 7, 2
    sqv     6, 0, 0, 4
    addiu   $6, $6, -1
    bgtz    $6, line
    addiu   $4, $4, 16
    addiu   $15, $15, -1
    bgtz    $15, pass
    nop
    break
