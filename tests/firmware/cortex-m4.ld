/* mps2-an386: 4 MiB of code memory at 0, 4 MiB of RAM at 0x20000000. */
MEMORY {
  FLASH (rx) : ORIGIN = 0x00000000, LENGTH = 4M
  RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 4M
}
SECTIONS {
  .text : { KEEP(*(.vectors)) *(.text*) *(.rodata*) } > FLASH
  .fw_image : { KEEP(*(.fw_image)) } > FLASH
  .bss (NOLOAD) : { *(.bss*) *(COMMON) } > RAM
  stackTop = ORIGIN(RAM) + LENGTH(RAM);
}
