# Vector arithmetic that runs, then a reciprocal (VRCP, which the interpreter does not
# implement) that ends the task before the BREAK.
    .include "rsp_vector.inc"
    .text
    vmulf   1, 2, 3
    vmulq   4, 5, 6, 9
    vaddc   7, 8, 9
    vop     48, 1, 2, 3, 0
    break
