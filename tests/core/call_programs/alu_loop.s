@ Runs r0 rounds of a four-instruction ALU loop and returns the sum it builds. Entered at +4 it first
@ masks interrupts, so a requested interrupt stays requested.
    .syntax unified
    .arm
    .global _start
_start:
    b loop_entry
masked_entry:
    msr cpsr_c, #0x9F
loop_entry:
    mov r1, #0
    mov r2, #1
1:  add r1, r1, r2
    eor r2, r2, r1, lsl #1
    subs r0, r0, #1
    bne 1b
    mov r0, r1
    bx lr
