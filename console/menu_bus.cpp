// The bus exercise menus: GPIO pins, the 8-bit parallel bus, SPI, and the raw
// command write.
#include <cctype>
#include <cstdint>
#include <iostream>

#include "console/clock_speed_dialog.h"
#include "console/board_state.h"
#include "console/input.h"
#include "console/menus.h"
#include "kespcomm/kespcomm.h"

namespace {

// The buffers keep their contents between menu calls. Both readers that fill them rely on a count
// of at most 256, which read_count ensures from sizeof.
uint8_t mosi_buf[256];
uint8_t miso_buf[256];
uint8_t str_buf[256];

constexpr const char* kPinExpected = "a decimal number from 0 to 15";

// With a preset count of 0 the dialogue's loops never touch the null pointer, so SPI offers just
// the common choices.
constexpr ClockSpeedDialog kSpiClockDialog = {KESP_CLOCK_SPI, "Current SPI SCLK speed setting = ", nullptr, 0};

// The cast is needed because toupper is undefined for negative values, which a plain char can
// hold. Keys such as '@' and '.' come back unchanged.
int upper_key() { return std::toupper(static_cast<unsigned char>(read_key())); }

// expected: what the prompt's range asks for, for a number in a wrong form.
bool ask_int(const char* prompt, int& value, const char* expected) {
    // A false result means that the wrong form has already been reported and its line dropped, so
    // callers simply return.
    std::cout << prompt;
    return read_int(value, expected);
}

// "0x" hexadecimal " = " decimal, as the byte lists print a byte.
void print_byte(uint8_t byte) { std::cout << "0x" << std::hex << int{byte} << std::dec << " = " << int{byte}; }

// ---- pins

void pin_read() {
    int pin = 0;
    if (!ask_int(" pinID(0-15):", pin, kPinExpected)) return;
    const int value = KespPinRead(pin);
    std::cout << std::endl << "KespPinRead(PinID=" << pin << ") returns " << value << std::endl;
    // The value above is printed whatever happened; this call adds the explanation when no reply
    // stood behind it. It has to follow the exchange directly, since it judges by the reply count
    // of the last one.
    report_board_not_answering();
}

// Both numbers are read before the board is touched, so a mistyped value leaves the pin as it was.
void pin_write() {
    int pin = 0, value = 0;
    if (!ask_int(" pinID(0-15):", pin, kPinExpected)) return;
    if (!ask_int(" value(0-1):", value, "a decimal number, 0 or 1")) return;
    KespPinWrite(pin, value);
    std::cout << std::endl << "KespPinWrite(PinID=" << pin << ", value=" << value << ");" << std::endl;
    report_board_not_answering();
}

// ---- parallel bus (numbers typed in decimal, their low byte passed on)

void p8bus_configure() {
    // Read as an int because extraction into a uint8_t would take a single character, not a
    // number. The cast keeps the low byte: 300 goes out as 44, while the line printed shows 300.
    int config = 0;
    if (!ask_int(" cycle time descriptor(0-128):", config, "a decimal number from 0 to 128")) return;
    const bool result = KespP8BusConfigure(static_cast<uint8_t>(config));
    std::cout << std::endl << "KespP8BusConfigure(config=" << config << ") returns " << result << std::endl;
    report_board_not_answering();  // the result only says that the command was sent
}

void p8bus_read() {
    int addr = 0;
    if (!ask_int(" addr(0-15):", addr, "a decimal number from 0 to 15")) return;
    const uint8_t value = KespP8BusRead(static_cast<uint8_t>(addr));
    // The int conversion makes the stream print a number; a uint8_t would come out as a character.
    std::cout << std::endl << "KespP8BusRead(addr=" << addr << ") returns " << int{value} << ");" << std::endl;
    report_board_not_answering();
}

// As with the pins, nothing is sent until address and value have both been read.
void p8bus_write() {
    int addr = 0, value = 0;
    if (!ask_int(" addr(0-15):", addr, "a decimal number from 0 to 15")) return;
    if (!ask_int(" value(0-255):", value, "a decimal number from 0 to 255")) return;
    KespP8BusWrite(static_cast<uint8_t>(addr), static_cast<uint8_t>(value));
    std::cout << std::endl << "KespP8BusWrite(addr=" << addr << ", value=" << value << ");" << std::endl;
    report_board_not_answering();
}

// ---- SPI

// The chip-select calls' results only say that the command was sent.
void spi_cs_assert() {
    KespSpiCsAssert();
    std::cout << std::endl << "KespSpiCsAssert()" << std::endl;
    report_board_not_answering();
}

void spi_cs_negate() {
    KespSpiCsNegate();
    std::cout << std::endl << "KespSpiCsNegate()" << std::endl;
    report_board_not_answering();
}

// Stops at the first number in a wrong form. The entries before it are already overwritten, but
// the caller then gives up before any transfer, so a half-filled buffer is not sent.
bool read_mosi_bytes(int count) {
    for (int i = 0; i < count; ++i) {
        std::cout << "\n\tmosi[" << i << "] (decimal):";
        int value = 0;
        if (!read_int(value, "a decimal number from 0 to 255")) return false;
        mosi_buf[i] = static_cast<uint8_t>(value);
    }
    return true;
}

void spi_transfer() {
    std::cout << "Number of bytes to transfer via SPI (0 to cancel):" << std::endl;
    int byte_count = 0;
    // The limit equals the number of entries because each is one byte. A count of 300 or -1
    // becomes 256, and 0 leaves before any byte is asked for.
    if (!read_count(byte_count, sizeof mosi_buf) || byte_count == 0) return;
    if (!read_mosi_bytes(byte_count)) return;
    const bool result = KespSpiTransfer(static_cast<unsigned>(byte_count), mosi_buf, miso_buf);
    std::cout << std::endl << "KespSpiTransfer(byte_count=" << byte_count << "...) returns " << result << std::endl;
    // Leaves before the print loop, because miso_buf may still hold bytes of an earlier transfer.
    if (!result) {
        std::cout << "\nKespSpiTransfer failed." << std::endl;
        report_board_not_answering();
        return;
    }
    // Only the first byte_count entries belong to this transfer; those beyond may be older.
    for (int i = 0; i < byte_count; ++i) {
        std::cout << "\n\tmiso_buf[" << i << "]: ";
        print_byte(miso_buf[i]);
    }
}

// ---- raw command

bool read_command_bytes(int count) {
    // Works like read_mosi_bytes but in base 16, and a sign is refused. The cast keeps the low
    // byte, so 1ff is stored as 0xff.
    for (int i = 0; i < count; ++i) {
        std::cout << "\n\tstr_buf[" << i << "] (hex):";
        unsigned value = 0;
        if (!read_hex(value)) return false;
        str_buf[i] = static_cast<uint8_t>(value);
    }
    return true;
}

}  // namespace

void menu_KespPin() {
    std::cout << std::endl;
    std::cout << "   R) KespPinRead" << std::endl;
    std::cout << "   W) KespPinWrite" << std::endl;
    std::cout << "   .) Exit this menu" << std::endl;
    // One key, one action, then back to the caller: the menu does not loop, and a key not listed
    // leaves without touching the board.
    switch (upper_key()) {
    case 'R': pin_read(); break;
    case 'W': pin_write(); break;
    default: break;
    }
}

void menu_KespP8Bus() {
    std::cout << std::endl;
    std::cout << "   C) KespP8BusConfigure" << std::endl;
    std::cout << "   R) KespP8BusRead" << std::endl;
    std::cout << "   W) KespP8BusWrite" << std::endl;
    std::cout << "   .) Exit this menu" << std::endl;
    switch (upper_key()) {
    case 'C': p8bus_configure(); break;
    case 'R': p8bus_read(); break;
    case 'W': p8bus_write(); break;
    default: break;
    }
}

void menu_KespSpi() {
    std::cout << std::endl;
    std::cout << "   @) SPI SCLK Speed" << std::endl;
    std::cout << "   A) KespSpiCsAssert" << std::endl;
    std::cout << "   T) KespSpiTransfer" << std::endl;
    std::cout << "   N) KespSpiCsNegate" << std::endl;
    std::cout << "   .) Exit this menu" << std::endl;
    switch (upper_key()) {
    // The dialogue does its own reading, printing and failure reports, so nothing is left to check
    // here.
    case '@': run_clock_speed_dialog(kSpiClockDialog); break;
    case 'A': spi_cs_assert(); break;
    case 'T': spi_transfer(); break;
    case 'N': spi_cs_negate(); break;
    default: break;
    }
}

// Sends bytes exactly as typed and lists whatever came back. All bytes are collected first, so a
// typing error part-way means that nothing is written.
void command_stringwrite() {
    std::cout << "\nNumber of command bytes to write(0 to cancel):" << std::endl;
    int byte_count = 0;
    if (!read_count(byte_count, sizeof str_buf) || byte_count == 0) return;
    if (!read_command_bytes(byte_count)) return;
    const bool result = KespCommStringWrite(str_buf, static_cast<unsigned>(byte_count), 1);
    std::cout << std::endl << "KespCommStringWrite(byte_count=" << byte_count << "...) returns " << result << std::endl;
    if (!result) {
        std::cout << "\nKespCommStringWrite failed." << std::endl;
        // Asked before any further exchange, while the reply count still describes the failed
        // write.
        report_board_not_answering();
        return;
    }
    // The count is taken once, before the loop, and bounds the index. A write that succeeds with
    // no reply gives 0 and prints no bytes.
    const unsigned reply_count = KespCommResultCharCount();
    for (unsigned i = 0; i < reply_count; ++i) {
        std::cout << "\n\tKespCommResultChar(" << i << "): ";
        print_byte(KespCommResultChar(static_cast<int>(i)));
    }
}
