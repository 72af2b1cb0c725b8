# Two channels mixed into one with a Q15 gain each (VMULF then VMACF, saturating).
# Task: data_ptr holds channel A then channel B, data_size bytes each (a multiple of 16, at
# most 0x400); the mix goes to output_buff. Microcode data at DMEM 0x000: the gain of A in
# lane 0, of B in lane 1.
    .include "rsp_vector.inc"
    .include "audio_task.inc"
    .text
    read_audio_task
    read_first_buffer
    read_second_buffer
    lqv     31, 0, 0, 0             # gains
    ori     $9, $0, 0x900
    or      $10, $3, $0
mix:
    lqv     1, 0, 0, 6
    lqv     2, 0, 0, 8
    vmulf   3, 1, 31, 8             # A x gain A, rounded
    vmacf   3, 2, 31, 9             # + B x gain B, clamped
    sqv     3, 0, 0, 9
    addiu   $6, $6, 16
    addiu   $8, $8, 16
    addiu   $10, $10, -16
    bgtz    $10, mix
    addiu   $9, $9, 16
    write_output_and_finish 0x900
