// Reads the board exchanges back out of the traffic listing: the bytes of
// every command and its reply, and the comment lines in between.
#ifndef TESTS_SUPPORT_LISTING_PARSER_H
#define TESTS_SUPPORT_LISTING_PARSER_H

#include <functional>
#include <string>
#include <vector>

#include "support/bytes.h"

struct Exchange {
    Bytes sent;  // empty for a further read (KespCommStringRead)
    Bytes reply;
    bool further_read = false;
};

struct BusTrace {
    std::vector<Exchange> exchanges;
    std::vector<std::string> comments;  // comment column of the comment lines, in order
    // The bytes of every command, one entry per command string.
    std::vector<Bytes> sent() const;
};

// From the texts a listing observer received (ListingCapture's lines).
BusTrace parse_listing(const std::vector<std::string>& lines);
// Runs `call` with the listing captured and reads the exchanges back.
BusTrace trace(const std::function<void()>& call);
// hex() of the first command sent, or "(nothing sent)".
std::string first_sent(const BusTrace& trace);
// The listing lines that start a command sent to the board (prefix ">"), from
// the prefix on; continuation lines are left out.
std::vector<std::string> sent_lines(const std::string& listing);

#endif
