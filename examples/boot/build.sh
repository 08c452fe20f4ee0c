#!/bin/sh
# Rebuilds boot.hex, app.hex and app.s19 from boot.c and app.c; needs Debian's
# gcc-arm-none-eabi.
set -eu
cd "$(dirname "$0")"
flags="-mcpu=cortex-m3 -mthumb -Os -Wall -Wextra -nostdlib -ffreestanding"
arm-none-eabi-gcc $flags -T boot.ld -o boot.elf boot.c
arm-none-eabi-gcc $flags -T app.ld -o app.elf app.c
arm-none-eabi-objcopy -O ihex boot.elf boot.hex
arm-none-eabi-objcopy -O ihex app.elf app.hex
arm-none-eabi-objcopy -O srec app.elf app.s19
rm -f boot.elf app.elf
