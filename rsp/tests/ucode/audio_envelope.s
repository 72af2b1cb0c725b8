# A voice under a volume ramp mixed onto a dry buffer with saturation.
# Task: data_ptr holds the voice then the dry buffer, data_size bytes each (a multiple of 16,
# at most 0x400); the mix goes to output_buff. Microcode data: the starting volume of each
# lane at DMEM 0x000 and the ramp step of each lane at 0x010 (Q15; the ramp saturates).
    .include "rsp_vector.inc"
    .text
    lw      $2, 0x30($1)
    lw      $3, 0x34($1)
    lw      $4, 0x28($1)
    addiu   $5, $3, -1
    ori     $6, $0, 0x100
    dma_read $6, $2, $5             # voice
    addu    $7, $2, $3
    ori     $8, $0, 0x500
    dma_read $8, $7, $5             # dry buffer
    lqv     30, 0, 0, 0             # volume
    lqv     29, 0, 1, 0             # step
    or      $10, $3, $0
ramp:
    lqv     1, 0, 0, 6
    lqv     2, 0, 0, 8
    vmulf   3, 1, 30                # voice x volume
    vadd    2, 2, 3                 # onto the dry signal, saturating
    sqv     2, 0, 0, 8
    vadd    30, 30, 29              # next volume, saturating
    addiu   $6, $6, 16
    addiu   $10, $10, -16
    bgtz    $10, ramp
    addiu   $8, $8, 16
    ori     $8, $0, 0x500
    dma_write $8, $4, $5
    break
