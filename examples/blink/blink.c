/* Blinks the LED on pin PB5 (Arduino Uno pin 13) of an ATmega328P at 1 Hz. */
#define F_CPU 16000000UL

#include <avr/io.h>
#include <util/delay.h>

int main(void) {
  DDRB |= _BV(DDB5);
  for (;;) {
    PORTB ^= _BV(PORTB5);
    _delay_ms(500);
  }
}
