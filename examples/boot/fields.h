/* Where the application keeps its length and CRC: a slot its linker script
   reserves at 0x08004100 - 4 (the length) and 0x08004100 (the CRC-32),
   which kestrabyne's --length-at and --crc-at fill in. */
#ifndef FIELDS_H
#define FIELDS_H
#define APP_START 0x08004000u
#define APP_LENGTH_AT 0x080040FCu
#define APP_CRC_AT 0x08004100u
#endif
