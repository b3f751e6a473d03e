// What the last connection search found at each place it tried, in words for
// the user: the USB library, each USB device, each serial port, one line each.
// The links and the search call these as they go; calls made while no place
// is being tried (outside a search) only add nothing.
#ifndef KESPCOMM_SEARCH_REPORT_H
#define KESPCOMM_SEARCH_REPORT_H

#include <string>
#include <vector>

namespace search_report {

// The place being tried.
struct Place {
    std::string name;
    std::vector<int> rates;  // in the order tried, each once
    std::string banner;      // the most readable banner refused
    int banner_rate = 0;
    std::string open_failure;
};

// What the report holds from one search to the next; the library's state
// (library.h) keeps the one record.
struct Record {
    std::vector<std::string> lines;
    unsigned places_described = 0;
    unsigned places_left_out = 0;
    bool trying = false;  // a place is being tried
    Place place;
};

// A search (or a re-open) begins: the last one's lines are dropped.
void start();
// A line of its own, e.g. the USB library's.
void add_line(const std::string& line);
// From now on a place is tried: a USB device ("USB:0") or a serial port (its path).
void begin_place(const std::string& name);
// The place is being tried at this line rate.
void rate(int baud);
// The banner read at the current rate (empty: none came) was not taken.
void banner_refused(const char* banner);
// The place could not be opened; why: e.g. "no such device".
void open_failed(const std::string& why);
// The place has been tried; found: a board answered there. Adds its line.
void end_place(bool found);

// Every line of the last search, each ending in '\n'. At most kMaxPlaces
// places are described; a last line counts the others.
std::string text();
constexpr unsigned kMaxPlaces = 64;

}  // namespace search_report

#endif
