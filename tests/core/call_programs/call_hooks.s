@ Calls the hooked routine at 0x02044514 twice from ARM code, the first time with four words on the
@ stack, and stores at 0x02180000: the first result, r1 after it, r1 after the second, the second result.
    .syntax unified
    .arm
    .global _start
_start:
    push {r4-r6, lr}
    sub sp, sp, #16
    mov r4, #0x40
    str r4, [sp]
    mov r4, #0x50
    str r4, [sp, #4]
    mov r4, #0x60
    str r4, [sp, #8]
    mov r4, #0x70
    str r4, [sp, #12]
    mov r0, #1
    mov r1, #0x11
    mov r2, #2
    mov r3, #3
    ldr r12, =0x02044514
    blx r12
    mov r4, r0
    mov r5, r1
    mov r1, #0x22
    ldr r12, =0x02044514
    blx r12
    mov r6, r1
    ldr r12, =0x02180000
    stmia r12, {r4, r5, r6}
    str r0, [r12, #12]
    add sp, sp, #16
    pop {r4-r6, pc}
