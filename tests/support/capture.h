// Collects what the library hands to a log file's observer (listing lines,
// debug messages), for tests that compare output.
#ifndef TESTS_SUPPORT_CAPTURE_H
#define TESTS_SUPPORT_CAPTURE_H

#include <string>
#include <vector>

// Installs itself as the listing callback while alive; `lines` holds every
// text written to the listing (each listing line arrives as one text).
class ListingCapture {
public:
    ListingCapture();
    ~ListingCapture();
    std::vector<std::string> lines;
    std::string all() const;
};

// Routes debug messages to a collector (opt_KespComm_Log on, console off).
class DebugCapture {
public:
    DebugCapture();
    ~DebugCapture();
    std::string text;
};

#endif
