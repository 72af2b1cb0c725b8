# Samples limited to -L..L; negative half-waves then attenuated by a Q15 factor, chosen lane
# by lane with VMRG after a compare against zero.
# Task: data_ptr holds data_size bytes of samples (a multiple of 16, at most 0x400); the
# result goes to output_buff. Microcode data at 0x000: L in lane 0, -L in lane 1, the
# factor in lane 2.
    .include "rsp_vector.inc"
    .include "audio_task.inc"
    .text
    read_audio_task
    read_first_buffer
    lqv     31, 0, 0, 0
    vxor    30, 30, 30              # zero
    or      $10, $3, $0
limit:
    lqv     1, 0, 0, 6
    vlt     2, 1, 31, 8             # min(x, L)
    vge     3, 2, 31, 9             # max(that, -L)
    vmulf   4, 3, 31, 10            # attenuated
    vge     5, 1, 30, 8             # VCC: x >= 0
    vmrg    6, 3, 4
    sqv     6, 0, 0, 6
    addiu   $10, $10, -16
    bgtz    $10, limit
    addiu   $6, $6, 16
    write_output_and_finish 0x100
