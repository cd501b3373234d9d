@ Stores what it was called with at 0x02180000: r0-r3, the two words at sp, sp, lr and the CPSR.
    .syntax unified
    .arm
    .global _start
_start:
    ldr r12, =0x02180000
    stmia r12!, {r0-r3}
    ldr r0, [sp]
    ldr r1, [sp, #4]
    stmia r12!, {r0, r1, sp, lr}
    mrs r0, cpsr
    str r0, [r12]
    ldr r0, =0x1234
    bx lr
