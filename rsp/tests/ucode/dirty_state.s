# Leaves registers, vector registers and flags set, for a following task to not see.
    .include "rsp_vector.inc"
    .text
    .irp r, 2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
    addiu   $\r, $0, -1
    .endr
    .irp v, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
    mtc2e   2, \v, 0
    mtc2e   2, \v, 14
    .endr
    vmov    0, 0, 1, 0          # acc_low
    ctc2r   2, 0
    ctc2r   2, 1
    ctc2r   2, 2
    break
