/* An application for a Cortex-M3, linked at 0x08004000 behind the
   bootloader: it toggles a GPIO pin (PC13 on an STM32F103). */
#include <stdint.h>

extern uint32_t __stack_top;
void reset(void);

__attribute__((section(".vectors"), used)) static void (*const vectors[])(void) = {
    (void (*)(void))&__stack_top, reset};

/* The slot that kestrabyne fills in: the length, then the CRC-32. */
__attribute__((section(".fields"), used)) static const uint32_t fields[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};

#define RCC_APB2ENR (*(volatile uint32_t *)0x40021018u)
#define GPIOC_CRH (*(volatile uint32_t *)0x40011004u)
#define GPIOC_ODR (*(volatile uint32_t *)0x4001100Cu)

void reset(void) {
  RCC_APB2ENR |= 1u << 4;
  GPIOC_CRH = (GPIOC_CRH & ~(0xFu << 20)) | (0x2u << 20);
  for (;;) {
    GPIOC_ODR ^= 1u << 13;
    for (volatile uint32_t i = 0; i < 200000u; ++i) {
    }
  }
}
