    .include "rsp_vector.inc"
    .text
1:  beq     $0, $0, 1b
    nop
