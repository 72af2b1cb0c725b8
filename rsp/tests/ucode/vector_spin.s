# A vector loop that never ends: the task runs into the instruction limit.
    .include "rsp_vector.inc"
    .text
spin:
    vmacf   1, 1, 2
    vaddc   3, 3, 4
    beq     $0, $0, spin
    vadd    5, 5, 6
