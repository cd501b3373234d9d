@ A program that runs both under the machine (called as a guest routine at its load address) and as a
@ user-mode process: it sets every register, then runs the traced part from +0x80 (ARM and Thumb code,
@ calls, loads and stores, a loop) up to `done` at +0x04, which ends the process.
    .syntax unified
    .arm
    .global _start
_start:
    b prologue
done:
    mov r7, #1
    svc #0
prologue:
    ldr sp, =stack_top
    mov r0, #0
    mov r1, #1
    mov r2, #2
    mov r3, #3
    mov r4, #4
    mov r5, #5
    mov r6, #6
    mov r7, #7
    mov r8, #8
    mov r9, #9
    mov r10, #10
    mov r11, #11
    mov r12, #12
    mov lr, #0
    cmp r0, #0
    b traced

    .org 0x80
traced:
    ldr r4, =data
    mov r0, #10
1:  add r1, r1, r0, lsl #2
    eor r2, r2, r1, ror #7
    mul r3, r1, r2
    umull r5, r6, r3, r2
    str r5, [r4], #4
    strh r6, [r4], #2
    strb r1, [r4], #2
    subs r0, r0, #1
    bne 1b
    ldr r4, =data
    ldmia r4, {r5-r8}
    clz r9, r8
    bl arm_sub
    adr r10, thumb_part + 1
    blx r10
    cmp r0, r3
    movhi r11, #0x55
    movls r11, #0xAA
    adds r12, r5, r6
    adcs r12, r12, r7
    sbc r12, r12, r8, asr #3
    b done

arm_sub:
    push {r4, lr}
    rsb r4, r1, r2, lsr #3
    orr r0, r4, r3
    bic r0, r0, #0xF0
    pop {r4, pc}

    .thumb
    .thumb_func
thumb_part:
    push {r4-r6, lr}
    movs r4, #7
    lsls r5, r4, #5
    adds r5, r5, r1
    ldr r6, =data
    str r5, [r6, #8]
    ldrh r0, [r6, #2]
    muls r0, r5
    negs r1, r0
    asrs r2, r1, #3
    bl thumb_sub
    pop {r4-r6, pc}

thumb_sub:
    mvns r3, r2
    rors r3, r4
    bx lr

    .pool

    .data
    .align 4
data:
    .space 64
    .space 256
stack_top:
