/* The bootloader: the first 16 KiB of flash. */
MEMORY { FLASH (rx) : ORIGIN = 0x08000000, LENGTH = 16K  RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 20K }
__stack_top = ORIGIN(RAM) + LENGTH(RAM);
SECTIONS {
  .text : { KEEP(*(.vectors)) *(.text*) *(.rodata*) } > FLASH
}
