# The game's segment loader: the loader's first instruction and the instruction after the
# load are the hook points; at the second, a0 holds where the segment went and s8 its size.
        .set    noreorder
        .text

        .globl  load_segment
        .type   load_segment, @function
load_segment:                           # a0 raw ROM address, a1 destination, a2 compressed size
        addiu   $sp, $sp, -32
        sw      $ra, 28($sp)
        sw      $s8, 24($sp)
        sw      $s0, 20($sp)
        jal     fetch_segment
        move    $s0, $a1
        move    $s8, $v0
        move    $a0, $s0
        .globl  load_segment_done
load_segment_done:
        move    $v0, $s8
        lw      $s0, 20($sp)
        lw      $s8, 24($sp)
        lw      $ra, 28($sp)
        jr      $ra
        addiu   $sp, $sp, 32
        .size   load_segment, .-load_segment

# Returns 0x11112222 as shipped; the port patches its lui.
        .globl  patched_constant
        .type   patched_constant, @function
patched_constant:
        lui     $v0, 0x1111
        jr      $ra
        ori     $v0, $v0, 0x2222
        .size   patched_constant, .-patched_constant

# The game's idle thread: starts the main thread, then idles in a jump to itself whenever
# no other thread can run.
        .globl  idle_main
        .type   idle_main, @function
idle_main:
        addiu   $sp, $sp, -24
        jal     start_main_thread
        sw      $ra, 20($sp)
idle_loop:
        j       idle_loop
        nop
        .size   idle_main, .-idle_main

# The game's frame: once per retrace the main thread passes here with the frame's graphics
# task. The first instruction is the hook point of the graphics task submission, the game's
# once-a-frame point.
        .globl  frame_step
        .type   frame_step, @function
frame_step:                             # a0 the frame's graphics task
        .globl  frame_step_hook
frame_step_hook:
        jr      $ra
        nop
        .size   frame_step, .-frame_step
