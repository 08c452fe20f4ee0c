#!/bin/sh
# Rebuilds target.hex (flash, EEPROM and fuses in one file) from target.c;
# needs Debian's gcc-avr, binutils-avr and avr-libc.
set -eu
cd "$(dirname "$0")"
avr-gcc -mmcu=atmega328p -DF_CPU=16000000UL -Os -Wall -Wextra -o target.elf target.c
avr-objcopy -O ihex target.elf target.hex
rm -f target.elf
