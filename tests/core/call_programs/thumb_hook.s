@ Thumb code that calls the hooked routine at 0x02044514 and returns its result + 1.
    .syntax unified
    .thumb
    .global _start
    .thumb_func
_start:
    push {r4, lr}
    ldr r3, =0x02044514
    blx r3
    adds r0, r0, #1
    pop {r4, pc}
