// Console input for the menus, read from standard input with formatted
// extraction. When the input ends (or breaks) every reader throws
// InputEnded, which main catches to end the program with result 0. A number
// typed in a wrong form makes its reader print one line naming what was
// expected ("Wrong number: expected " + expected + "."), clear the stream's
// error state and discard the rest of that line, and return false; the
// caller then returns to its menu without acting.
#ifndef CONSOLE_INPUT_H
#define CONSOLE_INPUT_H

#include <cstddef>
#include <cstdint>

struct InputEnded {};

// The next non-blank character (blanks and line breaks are skipped). The
// check given to before_each_key runs first (a report of what went wrong
// since the last key).
char read_key();
void before_each_key(void (*check)());
// Decimal numbers. `expected` names what the prompt asks for, for the line
// printed on a wrong form (e.g. "a decimal number from 0 to 15").
bool read_unsigned(unsigned& value, const char* expected = "a decimal number without a sign");
bool read_int(int& value, const char* expected = "a decimal number");
bool read_double(double& value, const char* expected = "a number (digits, a point and a fraction allowed)");
// A hexadecimal number (the stream returns to decimal afterwards).
bool read_hex(unsigned& value, const char* expected = "a hexadecimal number");
// A count for a buffer of `limit` entries: above limit or below 0 counts as limit.
bool read_count(int& count, int limit, const char* expected = "a decimal count");
// Discards the rest of the current input line.
void discard_line();
// One line into buf (at most size - 1 characters, terminated); the rest of an
// over-long line is discarded so it cannot spill into later prompts.
void read_line(char* buf, size_t size);

#endif
