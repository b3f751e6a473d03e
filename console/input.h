// Console input for the menus, read from standard input with formatted
// extraction. When the input ends (or breaks) every reader throws
// InputEnded, which main catches to end the program with result 0. A number
// typed in a wrong form makes its reader return false after clearing the
// stream's error state and discarding the rest of that line; the caller then
// returns to its menu without acting.
#ifndef CONSOLE_INPUT_H
#define CONSOLE_INPUT_H

#include <cstddef>
#include <cstdint>

struct InputEnded {};

// The next non-blank character (blanks and line breaks are skipped).
char read_key();
// Decimal numbers.
bool read_unsigned(unsigned& value);
bool read_int(int& value);
bool read_double(double& value);
// A hexadecimal number (the stream returns to decimal afterwards).
bool read_hex(unsigned& value);
// A count for a buffer of `limit` entries: above limit or below 0 counts as limit.
bool read_count(int& count, int limit);
// Discards the rest of the current input line.
void discard_line();
// One line into buf (at most size - 1 characters, terminated); the rest of an
// over-long line is discarded so it cannot spill into later prompts.
void read_line(char* buf, size_t size);

#endif
