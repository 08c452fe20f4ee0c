/* A program for an ATmega328P with settings in EEPROM and its fuses: a
   whole avr-objcopy of it holds three regions (flash at 0, EEPROM at
   0x810000, fuses at 0x820000), which --split keeps apart. */
#include <avr/eeprom.h>
#include <avr/fuse.h>
#include <avr/io.h>
#include <util/delay.h>

FUSES = {.low = 0xFF, .high = 0xDE, .extended = 0xFD};

/* The blink period in tens of milliseconds, and a serial number that a
   tester reads back. */
static uint8_t EEMEM period = 50;
uint8_t EEMEM serial[15] = "KB-0001-TARGET";

int main(void) {
  DDRB |= _BV(DDB5);
  for (;;) {
    PORTB ^= _BV(PORTB5);
    for (uint8_t n = eeprom_read_byte(&period); n > 0; --n) _delay_ms(10);
  }
}
