/* The .COM's start: DOS enters at 100h with CS = DS = ES = SS = the PSP's
   segment. Zero the BSS (DOS does not), put the stack at the top of the
   segment with the upper half of ESP zero (the compiled code addresses
   through ESP and EBP as 32-bit registers), and call the C++ start with a
   32-bit call, which returns the exit status in AL. */
        .code16
        .section .text.start, "ax"
        .globl _start
_start:
        cld
        movw    $__bss_start, %di
        movw    $__bss_end, %cx
        subw    %di, %cx
        xorb    %al, %al
        rep stosb
        movl    $0xfffc, %esp
        xorl    %ebp, %ebp
        calll   lf_dosstart
        movb    $0x4c, %ah
        int     $0x21
        .section .note.GNU-stack, "", @progbits
