/* Firmware for a radio module's Cortex-M0, which a host MCU carries and
   flashes into it: it formats a status line with newlib's printf, so the
   image holds enough code and text to compress well. */
#include <stdio.h>

static const char *const kStates[] = {"idle", "listening", "receiving", "transmitting", "sleeping"};

int main(void) {
  char line[64];
  for (unsigned tick = 0;; ++tick) {
    unsigned state = tick % (sizeof kStates / sizeof kStates[0]);
    snprintf(line, sizeof line, "radio: tick %u, state %s, rssi %d dBm\n", tick, kStates[state],
             -40 - (int)(tick % 60));
    fputs(line, stdout);
  }
}
