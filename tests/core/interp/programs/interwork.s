@ Calls between ARM and Thumb both ways: BLX to a label, BLX and BX through registers, returns through
@ POP {pc} and LDM with pc. Entry (ARM): r0 = data area.
        .syntax unified
        .arm
        .global _start
_start:
        stmdb   sp!, {r4, r5, lr}
        mov     r4, r0
        mov     r5, #10
again:  mov     r0, r5
        blx     t_square                @ ARM -> Thumb, immediate
        str     r0, [r4, r5, lsl #2]
        adr     r12, t_double + 1
        blx     r12                     @ ARM -> Thumb, register
        add     r1, r4, #0x40
        str     r0, [r1, r5, lsl #2]
        subs    r5, r5, #1
        bne     again
        ldmia   sp!, {r4, r5, pc}       @ returns to the caller (ARM), lr was pushed

        .thumb
        .thumb_func
t_square:
        push    {r1, lr}
        movs    r1, r0
        muls    r0, r1
        blx     a_add7                  @ Thumb -> ARM, immediate
        pop     {r1, pc}

        .thumb_func
t_double:
        push    {r2, lr}
        ldr     r2, =a_xor
        lsls    r0, r0, #1
        blx     r2                      @ Thumb -> ARM, register
        pop     {r2}
        pop     {r3}
        bx      r3
        .pool

        .arm
a_add7: add     r0, r0, #7
        bx      lr
a_xor:  eor     r0, r0, #0x55
        bx      lr
