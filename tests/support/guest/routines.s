@ Guest routines for tests that run guest code, linked at 0x02080000 and loaded there by the guest kit
@ (tests/support/guest_kit.h). The image starts with a directory of the routines' addresses, in the order
@ of support::Routine; Thumb entries carry bit 0. Add a routine by appending its label to the directory
@ and its name to support::Routine.
        .syntax unified
        .arm
        .global _start
_start:
directory:
        .word   arm_sum
        .word   thumb_sum
        .word   arm_call
        .word   thumb_call
        .word   record_args
        .word   arm_spin
        .word   arm_undefined
        .word   arm_store_low
        .word   0

@ r0 = r0 + r1 + r2 + r3 + the four stack words above sp.
arm_sum:
        add     r0, r0, r1
        add     r0, r0, r2
        add     r0, r0, r3
        ldr     r12, [sp]
        add     r0, r0, r12
        ldr     r12, [sp, #4]
        add     r0, r0, r12
        ldr     r12, [sp, #8]
        add     r0, r0, r12
        ldr     r12, [sp, #12]
        add     r0, r0, r12
        bx      lr

        .thumb
        .thumb_func
thumb_sum:
        push    {r4, lr}
        adds    r0, r0, r1
        adds    r0, r0, r2
        adds    r0, r0, r3
        ldr     r4, [sp, #8]
        adds    r0, r0, r4
        ldr     r4, [sp, #12]
        adds    r0, r0, r4
        ldr     r4, [sp, #16]
        adds    r0, r0, r4
        ldr     r4, [sp, #20]
        adds    r0, r0, r4
        pop     {r4}
        pop     {r1}
        bx      r1

@ Calls the routine at r0 (bit 0 chooses Thumb) with r1, r2, r3 as its r0, r1, r2 and returns its r0.
        .arm
arm_call:
        push    {r4, lr}
        mov     r12, r0
        mov     r0, r1
        mov     r1, r2
        mov     r2, r3
        blx     r12
        pop     {r4, pc}

        .thumb
        .thumb_func
thumb_call:
        push    {r4, lr}
        movs    r4, r0
        movs    r0, r1
        movs    r1, r2
        movs    r2, r3
        blx     r4
        pop     {r4}
        pop     {r1}
        bx      r1

@ Records its call at 0x020F0000: +0 the number of calls, +4 r0-r3, +20 the four stack words, +36 lr;
@ returns the word at +40 (planted by the test).
        .arm
record_args:
        push    {r4-r6}
        ldr     r12, =0x020F0000
        ldr     r4, [r12]
        add     r4, r4, #1
        str     r4, [r12]
        str     r0, [r12, #4]
        str     r1, [r12, #8]
        str     r2, [r12, #12]
        str     r3, [r12, #16]
        ldr     r4, [sp, #12]
        ldr     r5, [sp, #16]
        ldr     r6, [sp, #20]
        str     r4, [r12, #20]
        str     r5, [r12, #24]
        str     r6, [r12, #28]
        ldr     r4, [sp, #24]
        str     r4, [r12, #32]
        str     lr, [r12, #36]
        ldr     r0, [r12, #40]
        pop     {r4-r6}
        bx      lr
        .ltorg

@ Never returns (for budget tests).
arm_spin:
        b       arm_spin

@ An instruction the ARM9 does not define.
arm_undefined:
        .word   0xE7F000F0
        bx      lr

@ Stores r0 below 0x01000000, which the memory bus refuses.
arm_store_low:
        mov     r1, #0x100
        str     r0, [r1]
        bx      lr
