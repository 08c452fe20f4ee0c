#!/bin/sh
# Rebuilds blink.hex from blink.c; needs Debian's gcc-avr, binutils-avr and avr-libc.
set -eu
cd "$(dirname "$0")"
avr-gcc -mmcu=atmega328p -Os -Wall -Wextra -o blink.elf blink.c
avr-objcopy -O ihex -R .eeprom blink.elf blink.hex
rm -f blink.elf
