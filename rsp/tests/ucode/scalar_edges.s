# Scalar edge cases; results from DMEM 0x100 on.
    .include "rsp_vector.inc"
    .text
    lw      $2, -2($0)          # address 0xFFFFFFFE: DMEM 0xFFE, 0xFFF, 0x000, 0x001
    sw      $2, 0x100($0)
    lui     $3, 0xA1B2
    ori     $3, $3, 0xC3D4
    sw      $3, -2($0)          # the same four bytes
    lui     $4, 0x7FFF
    ori     $4, $4, 0xFFFF
    addi    $5, $4, 1           # overflows silently
    sw      $5, 0x104($0)
    lui     $0, 0x1234          # lost
    sw      $0, 0x108($0)
    lui     $6, 0xFFFF
    mfc0    $6, $4              # every coprocessor-0 register reads 0
    sw      $6, 0x10C($0)
    mtc0    $4, $9              # registers 4..31 take nothing
    lui     $31, 0x8000
    .word   (1 << 26) | (31 << 21) | (17 << 16) | 2   # bgezal $31, 1f: tests the old, negative r31: not taken, links anyway
    nop
    ori     $7, $0, 1
1:  sw      $31, 0x110($0)
    sw      $7, 0x114($0)
    lh      $8, 0x120($0)       # 0x8001 sign-extends
    lhu     $9, 0x120($0)
    lb      $10, 0x120($0)
    lbu     $11, 0x120($0)
    sw      $8, 0x124($0)
    sw      $9, 0x128($0)
    sw      $10, 0x12C($0)
    sw      $11, 0x130($0)
    break
