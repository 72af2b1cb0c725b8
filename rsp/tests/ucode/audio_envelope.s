# A voice under a volume ramp mixed onto a dry buffer with saturation.
# Task: data_ptr holds the voice then the dry buffer, data_size bytes each (a multiple of 16,
# at most 0x400); the mix goes to output_buff. Microcode data: the starting volume of each
# lane at DMEM 0x000 and the ramp step of each lane at 0x010 (Q15; the ramp saturates).
    .include "rsp_vector.inc"
    .include "audio_task.inc"
    .text
    read_audio_task
    read_first_buffer
    read_second_buffer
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
    write_output_and_finish 0x500
