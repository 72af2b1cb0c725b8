# VSAR, VMOV and VNOP on a vector unit the test prepared; results from DMEM 0x000.
    .include "rsp_vector.inc"
    .text
    vsar    1, 0, 0, 9          # acc_mid
    vsar    2, 0, 0, 0          # zero
    vsar    3, 0, 0, 8          # acc_high
    vsar    4, 0, 0, 10         # acc_low
    sqv     1, 0, 0, 0
    sqv     2, 0, 1, 0
    sqv     3, 0, 2, 0
    sqv     4, 0, 3, 0
    vmov    5, 3, 6, 0          # v5 lane 3 <- v6 lane 3; acc_low <- v6
    sqv     5, 0, 4, 0
    vsar    7, 0, 0, 10
    sqv     7, 0, 5, 0
    vmov    8, 5, 6, 10         # v8 lane 5 <- v6 lane 2; acc_low <- lane 2 everywhere
    sqv     8, 0, 6, 0
    vsar    9, 0, 0, 10
    sqv     9, 0, 7, 0
    vmov    10, 11, 6, 15       # lane field 11 means lane 3: v10 lane 3 <- v6 lane 7
    sqv     10, 0, 8, 0
    vmov    11, 2, 6, 2         # lanes 0 0 2 2 ...: v11 lane 2 <- v6 lane 2
    sqv     11, 0, 9, 0
    vnop
    break
