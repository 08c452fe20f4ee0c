#!/bin/sh
# Rebuilds radio.hex from radio.c; needs Debian's gcc-arm-none-eabi and
# libnewlib-arm-none-eabi.
set -eu
cd "$(dirname "$0")"
arm-none-eabi-gcc -mcpu=cortex-m0 -mthumb -Os -Wall -Wextra -specs=nano.specs -specs=nosys.specs -Wl,-Ttext-segment=0 \
  -o radio.elf radio.c
arm-none-eabi-objcopy -O ihex radio.elf radio.hex
rm -f radio.elf
