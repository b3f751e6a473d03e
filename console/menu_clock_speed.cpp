/*
 * Lets the user change one bus clock in two exchanges with the board: a query for the present
 * descriptor, then a command with the chosen one. The dialogue description passed in supplies the
 * clock, label and presets, so the same steps serve different buses. Either exchange can fail,
 * which ends the dialogue with a message.
 */
#include "console/clock_speed_dialog.h"

#include <cctype>
#include <iostream>
#include <optional>
#include <string>

#include "console/board_state.h"
#include "console/input.h"
#include "kespcomm/kespcomm.h"

namespace {

// Kept apart because a command that never went out and a reply that made no sense get different
// messages.
enum class Exchange { sent_ok, not_sent, bad_reply };

// Sends the clock's command with one operand; on success `in_force` is the
// descriptor the board reports.
Exchange exchange(const ClockSpeedDialog& dialog, uint8_t operand, uint8_t& in_force) {
    // Callers may use in_force only after sent_ok. Results other than the two named count as not
    // sent.
    switch (KespClockCommand(dialog.clock, operand, &in_force)) {
    case KESP_CLOCK_IN_FORCE: return Exchange::sent_ok;
    case KESP_CLOCK_BAD_REPLY: return Exchange::bad_reply;
    default: return Exchange::not_sent;
    }
}

void print_setting(const ClockSpeedDialog& dialog, uint8_t descriptor) {
    std::string frequency, period;
    KespFrequencyToString(descriptor, frequency);
    KespPeriodToString(descriptor, period);
    std::cout << dialog.setting_label << frequency << period << std::endl;
}

void print_choices(const ClockSpeedDialog& dialog) {
    std::cout << "  F) Fastest" << std::endl;
    std::cout << "  S) Slowest" << std::endl;
    std::cout << "  M) set speed in MHz..." << std::endl;
    std::cout << "  K) set speed in KHz..." << std::endl;
    for (size_t i = 0; i < dialog.preset_count; ++i) std::cout << dialog.presets[i].line << std::endl;
    std::cout << "  .) Keep existing speed" << std::endl;
}

// The typed speed as a descriptor, or nothing when it was not a number.
std::optional<uint8_t> ask_speed(const char* prompt, double units_per_MHz) {
    std::cout << prompt << std::endl;
    double speed = 0;
    if (!read_double(speed)) return std::nullopt;
    // The division brings both units to MHz: 400 typed at the KHz prompt gives 400 / 1000 = 0.4.
    return KESP_Frequency_Descriptor_of_MHz(speed / units_per_MHz);
}

std::optional<uint8_t> choose_descriptor(const ClockSpeedDialog& dialog, uint8_t current) {
    const char key = read_key();
    switch (std::toupper(static_cast<unsigned char>(key))) {
    case 'F': return static_cast<uint8_t>(KESP_DESCRIPTOR_FASTEST);
    case 'S': return static_cast<uint8_t>(KESP_DESCRIPTOR_SLOWEST);
    case 'M': return ask_speed(" speed in MHz:", 1.0);
    case 'K': return ask_speed(" speed in KHz:", 1000);
    default: break;
    }
    // Presets are compared with the key as typed, so a letter would be case-sensitive. F, S, M and
    // K in either case are taken above and cannot serve as preset keys.
    for (size_t i = 0; i < dialog.preset_count; ++i)
        if (dialog.presets[i].key == key) return dialog.presets[i].descriptor;
    // Keeping the speed, or pressing an unlisted key, yields the present descriptor, which the
    // caller sends again.
    return current;
}

}  // namespace

void run_clock_speed_dialog(const ClockSpeedDialog& dialog) {
    uint8_t current = 0;
    const Exchange query = exchange(dialog, KESP_DESCRIPTOR_QUERY, current);
    if (query != Exchange::sent_ok) {
        std::cout << (query == Exchange::not_sent ? "Unable to send clock speed query.\n"
                                                  : "clock speed query failed.\n");
        report_board_not_answering();
        return;
    }
    print_setting(dialog, current);
    print_choices(dialog);

    const std::optional<uint8_t> requested = choose_descriptor(dialog, current);
    // Empty only after a mistyped speed, which read_double has already reported.
    if (!requested) return;

    uint8_t setting = 0;
    const Exchange command = exchange(dialog, *requested, setting);
    if (command != Exchange::sent_ok) {
        std::cout << (command == Exchange::not_sent ? "Unable to send clock speed command.\n"
                                                    : "clock speed command failed.\n");
        report_board_not_answering();
        return;
    }
    // The board's answer may differ from the request, so the setting shown last is the one it
    // reported.
    if (setting != *requested) std::cout << "Unable to set clock speed as requested.\n";
    std::cout << "\n";
    print_setting(dialog, setting);
}
