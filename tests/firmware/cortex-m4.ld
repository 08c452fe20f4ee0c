/* mps2-an386: 4 MiB of code memory at 0, 4 MiB of RAM at 0x20000000, and
   16 MiB of PSRAM at 0x21000000 for images past what code memory holds. */
MEMORY {
  FLASH (rx) : ORIGIN = 0x00000000, LENGTH = 4M
  RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 4M
  PSRAM (rwx) : ORIGIN = 0x21000000, LENGTH = 16M
}
SECTIONS {
  .text : { KEEP(*(.vectors)) *(.text*) *(.rodata*) } > FLASH
  .fw_image : { KEEP(*(.fw_image)) } > FLASH
  /* Beside the code it indexes, which its 31-bit offsets must reach. */
  .ARM.exidx : { *(.ARM.exidx*) } > FLASH
  .psram_image : { KEEP(*(.psram_image)) } > PSRAM
  .bss (NOLOAD) : { *(.bss*) *(COMMON) } > RAM
  stackTop = ORIGIN(RAM) + LENGTH(RAM);
}
