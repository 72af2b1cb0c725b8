# A code mod whose two functions call out of the mod: one an import, the other a game
# function. The jal targets only make the file assemble; the mod's relocations say where the
# calls really go.
        .set    noreorder
        .text

        .globl  call_import
        .type   call_import, @function
call_import:
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        jal     call_import
        nop
        lw      $ra, 20($sp)
        jr      $ra
        addiu   $sp, $sp, 24
        .size   call_import, .-call_import

        .globl  call_game
        .type   call_game, @function
call_game:
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        jal     call_game
        nop
        lw      $ra, 20($sp)
        jr      $ra
        addiu   $sp, $sp, 24
        .size   call_game, .-call_game
