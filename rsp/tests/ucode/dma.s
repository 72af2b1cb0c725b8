# DMA through coprocessor 0. RDRAM holds test data; results land in DMEM and RDRAM.
    .include "rsp_vector.inc"
    .text
    ori     $4, $0, 0x100       # DMEM 0x100
    lui     $5, 0xFF12          # bits above 23 are ignored, the low three bits too:
    ori     $5, $5, 0x3457      #   RDRAM 0x123450
    lui     $6, 0x0080          # skip 8 bytes after each row,
    ori     $6, $6, 0x100F      #   2 rows of 16 bytes
    dma_read $4, $5, $6
    ori     $4, $0, 0xFF8       # 16 bytes from DMEM 0xFF8 wrap to 0x000
    lui     $5, 0x0020          # RDRAM 0x200000
    ori     $6, $0, 15
    dma_write $4, $5, $6
    ori     $4, $0, 0x1200      # bit 12: IMEM 0x200
    lui     $5, 0x0030          # RDRAM 0x300000 holds code
    ori     $6, $0, 15
    dma_read $4, $5, $6
    j       0x200
    nop
