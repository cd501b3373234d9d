@ A static image holding everything the scene flow's layout reader takes from the game's code, linked
@ at 0x02000000. Every plain word at address A holds 0xA5000000 | (A & 0xFFFFFF), so a test can tell
@ which address a field came from. The two overlay routines dispatch through jump tables whose cases
@ load the overlay id 100 + (screen id) from their literal pools, with a few cases that give none.
        .syntax unified
        .arm
        .global _start
        .macro  word_at addr
        .org    \addr - 0x02000000
        .word   0xA5000000 | ((\addr) & 0xFFFFFF)
        .endm
_start:
        .word   0

        word_at 0x0204AEF4
        word_at 0x0204AEF8
        word_at 0x0204AEFC
        word_at 0x0204AF00
        word_at 0x0204AF04
        word_at 0x0204B0B8
        word_at 0x0204B0BC
        .irp    i, 0,1,2,3,4,5,6,7,8,9,10,11,12
        word_at 0x0204C078 + 4 * \i
        .endr
        word_at 0x020755C4
        word_at 0x020755C8
        word_at 0x020755CC
        word_at 0x020755DC
        word_at 0x020755E0
        word_at 0x02076664
        word_at 0x02076670
        word_at 0x02076674
        word_at 0x02076C54
        word_at 0x02076C5C
        word_at 0x02076C60
        word_at 0x02076C64
        word_at 0x02076C6C
        word_at 0x02076C70
        word_at 0x02076C74
        word_at 0x02089E00
        word_at 0x0208A1D0
        word_at 0x0208A1D4
        word_at 0x0208A1D8
        word_at 0x0208A1DC

@ The load routine: 21 cases (bound 20). Case 0 is no branch, case 7 a conditional one, case 12 leads to
@ code without a literal; the rest load 100 + id.
        .org    0x0208A994 - 0x02000000
load_overlay:
        cmp     r0, #20
        addls   pc, pc, r0, lsl #2
        b       load_overlay
        mov     r0, r0
        .irp    i, 1,2,3,4,5,6
        b       case_\i
        .endr
        bne     case_7
        .irp    i, 8,9,10,11
        b       case_\i
        .endr
        b       no_literal
        .irp    i, 13,14,15,16,17,18,19,20
        b       case_\i
        .endr

@ The unload routine: a bound of 25, but only the 21 cases the flow looks up are read. Cases 21 to 25
@ branch outside the image: reading their literals would fail.
        .org    0x0208ABD4 - 0x02000000
unload_overlay:
        cmp     r0, #25
        addls   pc, pc, r0, lsl #2
        b       unload_overlay
        .irp    i, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20
        b       case_\i
        .endr
        .rept   5
        b       . + 0x01000000
        .endr

        .org    0x02090000 - 0x02000000
        .irp    i, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20
case_\i:
        ldr     r0, [pc, #0]
        bx      lr
        .word   100 + \i
        .endr
        .org    0x02090400 - 0x02000000
no_literal:
        mov     r0, #0
        bx      lr

        word_at 0x0209F4FC
        word_at 0x0209F648
