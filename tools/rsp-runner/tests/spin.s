# Counts forever: from 0x000 in the DMEM word at 0x000, started at 0x008 in the word at 0x004.
# Each count takes four instructions.
    .include "rsp_vector.inc"
    .text
    beq     $0, $0, 1f
    ori     $4, $0, 0
    ori     $4, $0, 4           # 0x008
1:  lw      $5, 0($4)
    addiu   $5, $5, 1
    beq     $0, $0, 1b
    sw      $5, 0($4)
