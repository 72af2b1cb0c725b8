# Started at 0xFFC: JAL there links 0x1004 and its delay slot is IMEM 0x000.
    .include "rsp_vector.inc"
    .text
    ori     $2, $0, 7           # 0x000: the delay slot
    break
    nop
    nop
    sw      $31, 0x100($0)      # 0x010: the target
    sw      $2, 0x104($0)
    break
    .org 0xFFC
    .word   (3 << 26) | (0x10 >> 2)   # jal 0x010
