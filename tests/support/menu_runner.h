// Runs console menu functions in this process on typed keys, capturing what
// they print and the listing lines they cause; and small text helpers for
// comparing console output.
#ifndef TESTS_SUPPORT_MENU_RUNNER_H
#define TESTS_SUPPORT_MENU_RUNNER_H

#include <cstddef>
#include <string>
#include <vector>

#include "support/listing_parser.h"  // sent_lines, for the menu tests

struct MenuRun {
    std::string output;  // what was printed; "<input ended>" follows when the keys ran out
    bool input_ended = false;
    std::vector<std::string> listing;  // every text written to the listing meanwhile
    std::string listing_text() const;
};

// Runs `menu` up to `passes` times with `keys` as standard input.
MenuRun run_menu_in_process(void (*menu)(), const std::string& keys, int passes = 1);

bool contains(const std::string& text, const std::string& part);
// How many times `part` occurs in `text`, not overlapping.
size_t occurrences(const std::string& text, const std::string& part);
std::string repeated(int count, const std::string& entry);

#endif
