# MFC2, MTC2, CFC2 and CTC2 edge cases. DMEM 0x800 holds a test pattern; results from 0x000.
    .include "rsp_vector.inc"
    .text
    ori     $10, $0, 0x800
    lqv     1, 0, 0, 10
    lqv     2, 0, 0, 10
    lqv     3, 0, 0, 10
    mfc2e   2, 1, 0            # lane 0 = 0x8000
    sw      $2, 0x000($0)
    mfc2e   2, 1, 15           # byte 15, then byte 0
    sw      $2, 0x004($0)
    mfc2e   2, 1, 1            # bytes 1 and 2, across two lanes
    sw      $2, 0x008($0)
    ori     $3, $0, 0xABCD
    mtc2e   3, 2, 1            # low byte of lane 0, high byte of lane 1
    sqv     2, 0, 1, 0          # 0x010
    mtc2e   3, 3, 15           # byte 15 only
    sqv     3, 0, 2, 0          # 0x020
    ori     $4, $0, 0xFFFF
    ctc2r   4, 0
    cfc2r   5, 0               # every VCO bit: 0xFFFFFFFF
    sw      $5, 0x030($0)
    ctc2r   4, 3               # rd 3 is VCE like rd 2
    cfc2r   5, 2               # only eight bits: 0x000000FF
    sw      $5, 0x034($0)
    lui     $6, 0x1234
    ori     $6, $6, 0x8001
    ctc2r   6, 1
    cfc2r   5, 1               # low 16 bits, sign-extended
    sw      $5, 0x038($0)
    ori     $6, $0, 0x7F02
    ctc2r   6, 1
    cfc2r   5, 1
    sw      $5, 0x03C($0)
    cfc2r   5, 0               # VCO kept its bits
    sw      $5, 0x040($0)
    break
