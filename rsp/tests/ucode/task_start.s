# Placed at IMEM 0x080 by the task loader: records the state a task starts with.
    .include "rsp_vector.inc"
    .text
    .irp r, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
    sw      $\r, (\r * 4)($0)
    .endr
    .irp v, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
    sqv     \v, 0, (8 + \v), 0  # 0x080 + 16 v
    .endr
    vsar    0, 0, 0, 8
    sqv     0, 0, 40, 0         # 0x280: acc_high
    vsar    0, 0, 0, 9
    sqv     0, 0, 41, 0         # 0x290: acc_mid
    vsar    0, 0, 0, 10
    sqv     0, 0, 42, 0         # 0x2A0: acc_low
    cfc2r   2, 0
    sw      $2, 0x2B0($0)
    cfc2r   2, 1
    sw      $2, 0x2B4($0)
    cfc2r   2, 2
    sw      $2, 0x2B8($0)
    break
