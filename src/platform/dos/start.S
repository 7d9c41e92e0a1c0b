/* The .COM's start. DOS enters at 100h with CS = DS = ES = SS = the PSP's
   segment and all free memory given to the program. The code stays in that
   segment; the constants, data, BSS and stack get a 64 KB segment of their
   own right after it (the small model), whose paragraph the linker script
   gives as __data_para. Here: check that the memory reaches that far, zero
   the BSS (DOS does not), copy the command tail out of the PSP, switch DS,
   ES and SS to the data segment with ESP at FFFCh (its upper half zero: the
   compiled code addresses through ESP and EBP as 32-bit registers), and
   call the C++ start with a 32-bit call; it returns the exit status in AL. */
        .code16
        .section .text.start, "ax"
        .globl _start
_start:
        cld
        movw    %cs, %ax
        addw    $__data_para, %ax
        movw    %ax, %dx
        addw    $0x1000, %dx            /* the data segment's end */
        jc      nomemory
        cmpw    0x02, %dx               /* PSP:02h, the first segment past ours */
        ja      nomemory
        movw    %ax, %es
        movw    $__bss_start, %di
        movw    $__bss_end, %cx
        subw    %di, %cx
        xorb    %bl, %bl
        xchgb   %bl, %al
        rep stosb
        movb    %bl, %al
        movw    $0x80, %si              /* length byte and the tail */
        movw    $lf_cmdtail, %di
        movw    $128, %cx
        rep movsb
        movw    %ds, %es:lf_pspseg
        movw    %ax, %ds
        movw    %ax, %es
        movw    %ax, %ss
        movl    $0xfffc, %esp
        xorl    %ebp, %ebp
        calll   lf_dosstart
        movb    $0x4c, %ah
        int     $0x21
nomemory:
        movw    $nomemorytext, %dx
        movb    $0x09, %ah
        int     $0x21
        movw    $0x4c01, %ax
        int     $0x21
nomemorytext:
        .ascii  "Not enough memory for LANFERRY.\r\n$"

/* Ctrl+C and Ctrl+Break (INT 23h): noted in lf_breaknoted, in the code
   segment, for the keyboard to hand on as Esc; the program goes on, so it
   ends through its own shutdown steps, never with blocks still posted. */
        .globl  lf_onbreak, lf_breaknoted
lf_onbreak:
        movb    $1, %cs:lf_breaknoted
        iret
lf_breaknoted:
        .byte   0

/* The IPX driver's completion routine for receive blocks: a far call with
   interrupts off and ES:SI the block, which is in the data segment. The
   block's link address, the driver's no longer, takes the next count of
   lf_completions: the order in which the driver filled the blocks, which
   the channel serves them in. */
        .globl  lf_oncompletion
lf_oncompletion:
        pushl   %eax
        movl    %es:lf_completions, %eax
        incl    %eax
        movl    %eax, %es:lf_completions
        movl    %eax, %es:(%si)
        popl    %eax
        lret

/* DOS's critical error (INT 24h: a floppy not ready, a write-protected
   disk): the call fails (AL=3), and the program says so as of any failed
   call, instead of DOS's "Abort, Retry, Fail?" ending it. DOS restores both
   vectors from the PSP when the program ends. */
        .globl  lf_oncriticalerror
lf_oncriticalerror:
        movb    $3, %al
        iret

        .section .note.GNU-stack, "", @progbits
