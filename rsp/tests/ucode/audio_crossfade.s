# A crossfade between two channels, A + (B - A) x f with a Q15 fraction f per lane, as
# resampling interpolates between neighbouring samples: VSUB for the difference, VMUDH
# to place A in the accumulator and VMACF to add the scaled difference.
# Task: data_ptr holds channel A then channel B, data_size bytes each (a multiple of 16, at
# most 0x400); the result goes to output_buff. Microcode data: the fractions at 0x000, and
# 1 in lane 0 of 0x010.
    .include "rsp_vector.inc"
    .include "audio_task.inc"
    .text
    read_audio_task
    read_first_buffer
    read_second_buffer
    lqv     31, 0, 0, 0             # fractions
    lqv     30, 0, 1, 0             # unity in lane 0
    or      $10, $3, $0
fade:
    lqv     1, 0, 0, 6
    lqv     2, 0, 0, 8
    vsub    3, 2, 1                 # B - A, saturating
    vmudh   4, 1, 30, 8             # accumulator = A << 16
    vmacf   4, 3, 31                # + 2 (B - A) f, clamped
    sqv     4, 0, 0, 6              # over A
    addiu   $8, $8, 16
    addiu   $10, $10, -16
    bgtz    $10, fade
    addiu   $6, $6, 16
    write_output_and_finish 0x100
