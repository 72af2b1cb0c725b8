# Mod functions whose translations the mod code tests link, hook and patch.
        .set    noreorder
        .text

        .globl  return_one
        .type   return_one, @function
return_one:
        jr      $ra
        addiu   $v0, $zero, 1
        .size   return_one, .-return_one

        .globl  return_two
        .type   return_two, @function
return_two:
        jr      $ra
        addiu   $v0, $zero, 2
        .size   return_two, .-return_two

        .globl  add_one
        .type   add_one, @function
add_one:
        jr      $ra
        addiu   $v0, $a0, 1
        .size   add_one, .-add_one

# Calls two functions that the tests turn into an import and a call of a game function by
# relocations; the jal targets are only there to assemble. Returns the sum of their results.
        .globl  call_import_and_game
        .type   call_import_and_game, @function
call_import_and_game:
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        jal     return_one
        nop
        move    $a0, $v0
        jal     return_two
        nop
        addu    $v0, $v0, $a0
        lw      $ra, 20($sp)
        jr      $ra
        addiu   $sp, $sp, 24
        .size   call_import_and_game, .-call_import_and_game

# Keeps t0 (a1 on entry) in a register across a direct call of add_one, which leaves t0 alone,
# and returns add_one's result plus t0 twice.
        .globl  keep_t0_across_call
        .type   keep_t0_across_call, @function
keep_t0_across_call:
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        move    $t0, $a1
        addu    $t0, $t0, $t0
        jal     add_one
        nop
        addu    $v0, $v0, $t0
        addu    $v0, $v0, $t0
        lw      $ra, 20($sp)
        jr      $ra
        addiu   $sp, $sp, 24
        .size   keep_t0_across_call, .-keep_t0_across_call
