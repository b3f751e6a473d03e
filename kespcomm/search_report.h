// What the last connection search found at each place it tried, in words for
// the user: the USB library, each USB device, each serial port, one line each.
// The connection search writes it: from what each link's opening returned
// (Open_Outcome), and lines of its own.
#ifndef KESPCOMM_SEARCH_REPORT_H
#define KESPCOMM_SEARCH_REPORT_H

#include <string>
#include <vector>

#include "link/connection.h"

namespace search_report {

// What the report holds from one search to the next; the library's state
// (library.h) keeps the one record.
struct Record {
    std::vector<std::string> lines;
    unsigned places_described = 0;
    unsigned places_left_out = 0;
};

// A search (or a re-open) begins: the last one's lines are dropped.
void start();
// A line of its own, e.g. the USB library's.
void add_line(const std::string& line);
// A place has been tried, with this outcome; found: a board answered there.
// Adds its line (nothing when the outcome names no place).
void add_place(const Open_Outcome& outcome, bool found);

// Every line of the last search, each ending in '\n'. At most kMaxPlaces
// places are described; a last line counts the others.
std::string text();
constexpr unsigned kMaxPlaces = 64;

}  // namespace search_report

#endif
