// Console texts that several console tests compare against.
#ifndef TESTS_SUPPORT_CONSOLE_TEXTS_H
#define TESTS_SUPPORT_CONSOLE_TEXTS_H

#include <string>

// The note printed after the QV6204 has been found.
inline const std::string kChipNote =
    "\n"
    "       Note: when using QV6204EVKIT with VELTUSB,\n"
    "             connect 5V DVDD supply to AVDD.\n"
    "\n";

// What the connected menu prints on entry when the QV6204 answers at 0x4e.
inline const std::string kChipFoundAfterConnect = "\nSearching for QV6204...\nFound QV6204 at 0x4e\n" + kChipNote;

#endif
