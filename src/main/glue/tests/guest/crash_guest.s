# Guest functions the crash report tests translate with the native-code generator: a store
# through the pointer in a0, a caller that passes its a0 on (so that the crashed stack holds
# two game functions), and a call through the function pointer in a0.
    .set noreorder
    .text

    .globl store_word
    .ent store_word
store_word:
    sw $5, 0($4)
    jr $31
    nop
    .end store_word

    .globl calls_store_word
    .ent calls_store_word
calls_store_word:
    addiu $29, $29, -24
    sw $31, 20($29)
    jal store_word
    nop
    lw $31, 20($29)
    jr $31
    addiu $29, $29, 24
    .end calls_store_word

    .globl calls_through_pointer
    .ent calls_through_pointer
calls_through_pointer:
    addiu $29, $29, -24
    sw $31, 20($29)
    jalr $4
    nop
    lw $31, 20($29)
    jr $31
    addiu $29, $29, 24
    .end calls_through_pointer
