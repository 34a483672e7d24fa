// The smallest AVR program that shows what the simulator does with the SPI and the UART
// (simavr_facts_test.cpp): two SPI bytes 32 cycles apart, twice a byte's time at fosc/2; then
// each received byte read as soon as the UART has it, PB0 toggled for each.
#include <avr/io.h>

int main() {
    DDRB = (1 << PB0) | (1 << PB2) | (1 << PB3) | (1 << PB5);
    SPSR = 1 << SPI2X;
    SPCR = (1 << SPE) | (1 << MSTR) | (1 << CPOL) | (1 << CPHA);
    SPDR = 0x11;
    __builtin_avr_delay_cycles(32);
    SPDR = 0x22;
    UBRR0 = 0;
    UCSR0A = 1 << U2X0;
    UCSR0C = (1 << UCSZ01) | (1 << UCSZ00);
    UCSR0B = 1 << RXEN0;
    for (;;) {
        while (!(UCSR0A & (1 << RXC0))) {
        }
        GPIOR0 = UDR0;
        PINB = 1 << PB0;
    }
}
