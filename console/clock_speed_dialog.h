// The clock-speed dialogue of the console, shared by the SPI SCLK speed and
// the I2C SCL speed.
//
// The dialogue asks the board for its current clock descriptor
// (KespClockCommand with KESP_DESCRIPTOR_QUERY), shows it, offers Fastest,
// Slowest, a speed in MHz or KHz, the presets of the bus and "keep", sends
// the chosen descriptor and shows what the board now uses.
#ifndef CONSOLE_CLOCK_SPEED_DIALOG_H
#define CONSOLE_CLOCK_SPEED_DIALOG_H

#include <cstddef>
#include <cstdint>

// A fixed choice offered after the four common ones, e.g. "  1) 100KHz".
struct ClockSpeedPreset {
    char key;            // the key that picks it
    const char* line;    // the menu line, printed as given
    uint8_t descriptor;  // the descriptor it sends
};

struct ClockSpeedDialog {
    int clock;                        // KESP_CLOCK_SPI or KESP_CLOCK_I2C_SCL
    const char* setting_label;        // e.g. "Current SPI SCLK speed setting = "
    const ClockSpeedPreset* presets;  // may be null when preset_count is 0
    size_t preset_count;
};

// Runs the dialogue once on standard input and output. Input that ends throws
// InputEnded (console/input.h); a speed typed in a wrong form ends the
// dialogue without sending a new setting.
void run_clock_speed_dialog(const ClockSpeedDialog& dialog);

#endif
