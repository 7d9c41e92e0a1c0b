/* LATER.COM, for the tests: stays resident and puts keys into the BIOS
   keyboard buffer (INT 16h AH=05h) while the next program runs, one every
   18 ticks (about a second) from its start, from the timer's user hook
   (INT 1Ch): Esc, then Ctrl+F10 (the tests' build writes the screen), then
   "x". */
        .code16
        .text
        .globl  _start
_start:
        jmp     setup

old1c:  .word   0, 0
count:  .word   INTERVAL * 2
next:   .word   keys
keys:   .word   0x011b, 0x6700, 0x2d78, 0
        .set    INTERVAL, 18

tick:
        pushf
        lcall   *%cs:old1c
        push    %ax
        push    %cx
        push    %si
        decw    %cs:count
        jnz     done
        movw    $INTERVAL, %cs:count
        movw    %cs:next, %si
        movw    %cs:(%si), %cx
        jcxz    done
        addw    $2, %cs:next
        movb    $0x05, %ah
        int     $0x16
done:
        pop     %si
        pop     %cx
        pop     %ax
        iret
resident_end:

setup:
        movw    $0x351c, %ax            /* the hook as it was: ES:BX */
        int     $0x21
        movw    %bx, old1c
        movw    %es, old1c + 2
        movw    $0x251c, %ax            /* ours: DS:DX */
        movw    $tick, %dx
        int     $0x21
        movw    $0x3100, %ax            /* stay resident: DX paragraphs */
        movw    $resident_end + 15, %dx
        shrw    $4, %dx
        int     $0x21

        .section .note.GNU-stack, "", @progbits
