@ Routines for the code-table readers' tests (code::find_jump_table, code::find_literal_load), linked
@ at 0x02000000 as a static image of their own. Each case sits at a fixed offset so that the tests can
@ name its address; tests/code_test.cpp lists them.
        .syntax unified
        .arm
        .global _start
_start:
        .word   0

@ 0x0800: a literal load whose literal would lie below the image.
        .org    0x0800
literal_below_image:
        ldr     r0, [pc, #-0xFFF]

@ 0x1000: a table of 21 cases (bound 20) followed by a 22nd word that is not part of it.
        .org    0x1000
table20:
        stmfd   sp!, {r4, lr}
        cmp     r0, #20
        addls   pc, pc, r0, lsl #2
        b       table20
        b       literal_first           @ 0
        bne     literal_first           @ 1: conditional, not a case with a literal
        mov     r0, r0                  @ 2: not a branch at all
        b       literal_eighth          @ 3
        b       literal_ninth           @ 4
        b       literal_down            @ 5
        b       table20                 @ 6: backwards, to code without a literal
        .rept   14
        b       literal_first           @ 7 ... 20
        .endr
        b       literal_eighth          @ 21: past the bound

@ 0x1200 and on: routines whose first PC-relative load sits at different places.
        .org    0x1200
literal_first:
        ldr     r1, [pc, #4]            @ the word at 0x120C
        bx      lr
        .word   0
        .word   0x11111111

        .org    0x1240
literal_eighth:
        ldrb    r0, [pc, #4]            @ a byte load does not count
        ldrne   r0, [pc, #4]            @ nor a conditional one
        ldr     r0, [r1, #4]            @ nor one from another base
        cmp     r0, #5
        mov     r0, r0
        mov     r0, r0
        mov     r0, r0
        ldr     r2, [pc, #-4]           @ the eighth instruction: the word at 0x1260
        .word   0x88888888

        .org    0x1280
literal_ninth:
        .rept   8
        mov     r0, r0
        .endr
        ldr     r0, [pc, #-4]           @ the ninth instruction is not searched
        .word   0x99999999

        .org    0x12C0
        .word   0xD0D0D0D0              @ the literal of literal_down, below its load
        .org    0x1300
literal_down:
        ldr     r3, [pc, #-0x48]        @ 0x1300 + 8 - 0x48 = 0x12C0
        bx      lr

@ 0x1400: two compares before the dispatch; the second gives the bound.
        .org    0x1400
table_two_compares:
        cmp     r0, #40
        cmp     r1, #2
        cmp     r1, r2                  @ a register compare is no bound
        addls   pc, pc, r1, lsl #2
        b       table_two_compares
        b       literal_first
        b       literal_down
        b       literal_eighth
        b       literal_first           @ past the bound

@ 0x1500: a rotated immediate: #0x100 is 1 rotated right by 24, a bound of 256.
        .org    0x1500
table_rotated:
        cmp     r0, #0x100
        addls   pc, pc, r0, lsl #2

@ 0x1600: only a conditional compare before the dispatch: no bound.
        .org    0x1600
table_unbounded:
        cmpne   r0, #5
        addls   pc, pc, r0, lsl #2

@ 0x1700: the dispatch is the 65th instruction, one past the search.
        .org    0x1700
table_too_far:
        .rept   64
        mov     r0, r0
        .endr
        addls   pc, pc, r0, lsl #2

@ 0x1900: a table that runs to the end of the image: its bound of 3 needs four cases, three exist.
        .org    0x1900
table_at_end:
        cmp     r0, #3
        addls   pc, pc, r0, lsl #2
        b       table_at_end
        b       literal_first
        b       literal_first
        b       literal_first
image_end:
