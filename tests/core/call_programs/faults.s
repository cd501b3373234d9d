@ Routines that fail or call the BIOS, entered through the branch table at the start.
    .syntax unified
    .arm
    .global _start
_start:
    b store_low          @ +0x00
    b undefined          @ +0x04
    b divide             @ +0x08
    b unhandled_swi      @ +0x0C
    b to_start_stop      @ +0x10
store_low:
    ldr r1, =0x00001000
    str r0, [r1]
    bx lr
undefined:
    .word 0xE7F000F0
divide:
    swi 0x090000
    add r0, r0, r1
    bx lr
unhandled_swi:
    swi 0x100000
    bx lr
to_start_stop:
    mov r0, #0x5A
    ldr pc, =0x02034A08
