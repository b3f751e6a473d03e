// Console texts that several console tests compare against.
#ifndef TESTS_SUPPORT_CONSOLE_TEXTS_H
#define TESTS_SUPPORT_CONSOLE_TEXTS_H

// What the connected menu prints on entry when the QV6204 answers at 0x4e.
inline constexpr const char* kChipFoundAfterConnect =
    "\nSearching for QV6204...\n"
    "Found QV6204 at 0x4e\n"
    "\n"
    "       Note: when using QV6204EVKIT with VELTUSB,\n"
    "             connect 5V DVDD supply to AVDD.\n"
    "\n";

#endif
