@ r0 points at four words: adds 1 to the first three and stores r1 in the fourth; returns r0.
    .syntax unified
    .arm
    .global _start
_start:
    ldmia r0, {r2, r3, r12}
    add r2, r2, #1
    add r3, r3, #1
    add r12, r12, #1
    stmia r0, {r2, r3, r12}
    str r1, [r0, #12]
    bx lr
