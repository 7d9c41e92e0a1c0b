/* LANFERRY.COM, small model: the code in the segment DOS loads it into (at
   100h, after the program segment prefix), the constants, data and BSS in a
   segment of their own that starts at the next paragraph after the code;
   the stack grows down from FFFCh of that segment. The file holds the code
   and then, from a paragraph boundary, the constants and data. Offsets
   0-0Fh of the data segment stay unused, so that no object is at the null
   pointer. The link fails when the code does not fit its segment, or the
   data, BSS and a 4 KB stack do not fit theirs. */
OUTPUT_FORMAT(binary)
OUTPUT_ARCH(i386)
ENTRY(_start)

STACKSIZE = 0x1000;
DATASTART = 0x10;

SECTIONS
{
  . = 0x100;
  .text : { *(.text.start) *(.text .text.*) }
  __text_end = .;
  __data_lma = ALIGN(__text_end, 16);
  __data_para = __data_lma / 16;

  .rodata DATASTART : AT(__data_lma + DATASTART) { *(.rodata .rodata.*) }
  .init_array : AT(__data_lma + ADDR(.init_array)) {
    __init_start = .;
    KEEP(*(SORT(.init_array.*))) KEEP(*(.init_array .ctors))
    __init_end = .;
  }
  .data : AT(__data_lma + ADDR(.data)) { *(.data .data.*) }
  __data_end = .;
  .bss (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.*) *(COMMON)
    . = ALIGN(2);
    __bss_end = .;
  }
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.debug*) }
}

ASSERT(__text_end <= 0x10000, "LANFERRY.COM: the code does not fit one 64 KB segment")
ASSERT(__bss_end <= 0xfffc - STACKSIZE,
       "LANFERRY.COM: constants, data, BSS and a 4 KB stack do not fit one 64 KB segment")
