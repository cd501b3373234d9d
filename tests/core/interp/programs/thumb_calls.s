@ Thumb code: a checksum routine called in a loop with BL, pushes and pops, every load and store size,
@ shifts and multiplies; entered in ARM state and switched to Thumb with BX. Entry: r0 = data area.
        .syntax unified
        .arm
        .global _start
_start:
        adr     r12, thumb_main + 1
        bx      r12
        .thumb
        .thumb_func
thumb_main:
        push    {r4-r7, lr}
        movs    r4, r0
        movs    r5, #24
        movs    r6, #0
loop:   movs    r0, r4
        movs    r1, r5
        bl      mix
        adds    r6, r6, r0
        lsls    r7, r6, #3
        eors    r6, r7
        adds    r4, #4
        subs    r5, #1
        bne     loop
        subs    r4, #96
        str     r6, [r4, #124]
        movs    r0, r6
        ldr     r1, =0x100
        adds    r1, r4
        movs    r2, #8
fill:   strh    r0, [r1, r2]
        lsrs    r0, r0, #1
        strb    r0, [r1]
        adds    r1, #1
        subs    r2, #1
        bpl     fill
        pop     {r4-r7}
        pop     {r3}
        mov     lr, r3
        bx      lr

        .thumb_func
mix:    push    {r4, r5, lr}
        ldr     r2, [r0]
        ldrh    r3, [r0, #2]
        ldrb    r4, [r0, #1]
        movs    r5, #3
        ldrsb   r5, [r0, r5]
        muls    r2, r3
        asrs    r3, r2, #5
        rors    r4, r1
        adcs    r2, r4
        sbcs    r2, r5
        bics    r3, r1
        mvns    r3, r3
        orrs    r2, r3
        negs    r3, r2
        cmp     r3, r1
        bhi     1f
        lsls    r2, r2, #2
1:      str     r2, [r0, #0x60]
        strh    r3, [r0, #0x3e]
        movs    r0, r2
        pop     {r4, r5, pc}
        .pool
