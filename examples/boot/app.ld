/* The application: from 0x08004000, its length at 0x080040FC and its CRC
   at 0x08004100, after the vectors. */
MEMORY { FLASH (rx) : ORIGIN = 0x08004000, LENGTH = 48K  RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 20K }
__stack_top = ORIGIN(RAM) + LENGTH(RAM);
SECTIONS {
  .text : {
    KEEP(*(.vectors))
    . = 0xFC;
    KEEP(*(.fields))
    *(.text*) *(.rodata*)
  } > FLASH
}
