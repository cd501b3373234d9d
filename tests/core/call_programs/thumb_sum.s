@ Thumb code: returns r0 + r1 + r2.
    .syntax unified
    .thumb
    .global _start
    .thumb_func
_start:
    adds r0, r0, r1
    adds r0, r0, r2
    bx lr
