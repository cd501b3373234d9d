@ Sorts a table of words, sums and multiplies them, copies blocks and packs halfwords and bytes.
@ Entry: r0 = data area (0x100 bytes of input words at r0). Returns with BX lr.
        .syntax unified
        .arm
        .global _start
_start:
        stmdb   sp!, {r4-r11, lr}
        mov     r4, r0                  @ data base
        mov     r5, #32                 @ words to sort
@ bubble sort, unsigned, ascending
outer:  subs    r5, r5, #1
        beq     sorted
        mov     r6, r4
        mov     r7, r5
inner:  ldmia   r6, {r8, r9}
        cmp     r8, r9
        strhi   r9, [r6]
        strhi   r8, [r6, #4]
        add     r6, r6, #4
        subs    r7, r7, #1
        bne     inner
        b       outer
sorted:
@ checksums: sum, multiply-accumulate, 64-bit products, leading zeros
        mov     r6, r4
        mov     r7, #32
        mov     r8, #0                  @ sum
        mov     r9, #1                  @ mla chain
        mov     r10, #0                 @ umlal lo
        mov     r11, #0                 @ umlal hi
        mov     r12, #0                 @ clz total
sum:    ldr     r0, [r6], #4
        adds    r8, r8, r0
        adc     r8, r8, #0
        mla     r9, r0, r9, r8
        umlal   r10, r11, r0, r9
        clz     r1, r0
        add     r12, r12, r1
        eor     r8, r8, r0, ror #7
        subs    r7, r7, #1
        bne     sum
        smull   r0, r1, r10, r11
        qadd    r2, r8, r9
        qdsub   r3, r2, r10
        smlabt  r0, r0, r1, r2
        smulwb  r1, r1, r3
        add     r6, r4, #0x100
        stmia   r6!, {r0-r3, r8-r12}
@ block copy with a descending store
        add     r6, r4, #0x80
        add     r7, r4, #0x180
        mov     r5, #4
copy:   ldmia   r6!, {r0-r3}
        stmdb   r7!, {r0-r3}
        subs    r5, r5, #1
        bne     copy
@ halfword and byte packing with signed loads
        add     r6, r4, #0x1C0
        mov     r5, #16
pack:   ldrsh   r0, [r4, #2]
        ldrsb   r1, [r4, #5]
        ldrh    r2, [r4], #4
        add     r0, r0, r1, asr #1
        strh    r0, [r6], #2
        strb    r2, [r6, #0x20]
        movs    r3, r2, lsr #3
        orrcs   r3, r3, #0x80000000
        rsbmi   r3, r3, #0
        str     r3, [r4, #0x1F0]
        subs    r5, r5, #1
        bgt     pack
        mrs     r0, cpsr
        bic     r0, r0, #0x0F000000
        ldmia   sp!, {r4-r11, lr}
        bx      lr
