# An audio-like workload: DMA a 1 KiB block of samples in, walk it 16 bytes at a time with
# quad and packed loads, element moves and scalar bookkeeping, store the results, DMA the
# block out; 40 blocks, then BREAK.
    .include "rsp_vector.inc"
    .text
    ori     $15, $0, 40             # blocks
block:
    ori     $20, $0, 0x000
    lui     $21, 0x0010             # RDRAM 0x100000
    ori     $22, $0, 0x3FF          # 1 KiB
    dma_read $20, $21, $22
    ori     $4, $0, 0x000           # in
    ori     $5, $0, 0x800           # out
    ori     $6, $0, 64              # lines
line:
    lqv     1, 0, 0, 4
    lqv     2, 0, 1, 4
    lpv     3, 0, 0, 4
    vmov    4, 1, 1, 8
    mfc2e   7, 1, 0
    mtc2e   7, 2, 4
    addu    $8, $8, $7
    sra     $9, $8, 3
    sqv     1, 0, 0, 5
    sqv     2, 0, 1, 5
    spv     3, 0, 0, 5
    lw      $10, 0($4)
    sw      $10, 8($5)
    addiu   $4, $4, 16
    addiu   $5, $5, 16
    addiu   $6, $6, -1
    bgtz    $6, line
    nop
    ori     $20, $0, 0x800
    lui     $21, 0x0020             # RDRAM 0x200000
    dma_write $20, $21, $22
    addiu   $15, $15, -1
    bgtz    $15, block
    nop
    break
