# Sums the first 16 words of DMEM into the word at 0x100 and copies them, as one vector
# line at a time, to 0x200.
    .include "rsp_vector.inc"
    .text
    ori     $4, $0, 0
    ori     $5, $0, 16
    ori     $6, $0, 0
1:  lw      $7, 0($4)
    addu    $6, $6, $7
    addiu   $5, $5, -1
    bgtz    $5, 1b
    addiu   $4, $4, 4
    sw      $6, 0x100($0)
    .irp line, 0, 1, 2, 3
    lqv     1, 0, \line, 0
    sqv     1, 0, (32 + \line), 0
    .endr
    break
