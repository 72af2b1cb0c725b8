# The console-library functions the mini-game calls. The runtime replaces every one of them,
# so their bodies never run.
        .set    noreorder
        .text
        .macro  library_stub name
        .globl  \name
        .type   \name, @function
\name:
        jr      $ra
        nop
        .size   \name, .-\name
        .endm

        library_stub osCreateThread
        library_stub osStartThread
        library_stub osCreateMesgQueue
        library_stub osSendMesg
        library_stub osRecvMesg
        library_stub osViSetEvent
        library_stub osMapTLB
        library_stub osCartRomInit
        library_stub osEPiStartDma
        library_stub osSpTaskStartGo
        library_stub osWritebackDCacheAll
        library_stub osSetEventMesg
        library_stub osViSetMode
        library_stub osViSwapBuffer
        library_stub mini_debug_print
