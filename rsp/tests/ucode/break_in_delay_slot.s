    .include "rsp_vector.inc"
    .text
    ori     $2, $0, 1
    sw      $2, 0x100($0)
    beq     $0, $0, 1f
    break                       # ends the task before the target runs
1:  ori     $3, $0, 9
    sw      $3, 0x100($0)
    break
