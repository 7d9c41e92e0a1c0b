/* LANFERRY.COM: one segment, loaded at 100h after DOS's program segment
   prefix. Code, constants and data make the file; the BSS follows it in
   memory and the stack grows down from FFFCh. The link fails when they do
   not leave the stack its room. */
OUTPUT_FORMAT(binary)
OUTPUT_ARCH(i386)
ENTRY(_start)

STACKSIZE = 0x1000;
__psp = 0;

SECTIONS
{
  . = 0x100;
  .text : { *(.text.start) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .init_array : {
    __init_start = .;
    KEEP(*(SORT(.init_array.*))) KEEP(*(.init_array .ctors))
    __init_end = .;
  }
  .data : { *(.data .data.*) }
  __image_end = .;
  .bss (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.*) *(COMMON)
    . = ALIGN(2);
    __bss_end = .;
  }
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.debug*) }
}

ASSERT(__bss_end <= 0xfffc - STACKSIZE,
       "LANFERRY.COM: code, data, BSS and a 4 KB stack do not fit in one 64 KB segment")
