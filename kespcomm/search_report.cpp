/*
 * Turns the outcome of each place tried by a connection search into a line of text, gathered in
 * the one record that library_state holds. A search begins with start, which empties the record,
 * then adds places and lines of its own; text joins them on request. A place that failed may get a
 * second line, for which the board server is asked whether it holds that port.
 */
#include "search_report.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "library.h"
#include "platform/local_socket.h"

namespace search_report {
namespace {

Record& record() { return library_state.search; }

// A banner as text to quote: bytes that do not print as themselves in \xNN form.
std::string quoted(const std::string& banner) {
    std::string text = "\"";
    for (char ch : banner) {
        // isprint takes only values of an unsigned char (or EOF), so a negative plain char has to
        // be converted first.
        const auto c = static_cast<unsigned char>(ch);
        if (std::isprint(c) && c != '"' && c != '\\') {
            text += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            text += hex;
        }
    }
    return text + "\"";
}

std::string rate_list(const std::vector<int>& rates) {
    std::string text;
    for (int r : rates) text += (text.empty() ? "" : ", ") + std::to_string(r);
    return text;
}

std::string required_prefix() {
    // The length is bounded by the array, so a prefix that fills it needs no terminating zero.
    const size_t n = strnlen(szRequiredBannerPrefix, sizeof szRequiredBannerPrefix);
    return std::string(szRequiredBannerPrefix, n);
}

std::string place_line(const Open_Outcome& place, bool found) {
    const std::string head = place.place + ": ";
    // The search stops at the rate that answered, so the last rate tried is the board's.
    if (found)
        return head + "board found" +
               (place.rates.empty() ? "" : " at " + std::to_string(place.rates.back()) + " baud");
    if (!place.open_failure.empty()) return head + place.open_failure;
    if (!place.banner.empty())
        return head + "banner " + quoted(place.banner) + " at " + std::to_string(place.banner_rate) +
               " baud does not begin with \"" + required_prefix() + "\"";
    if (place.rates.empty()) return head + "no banner";
    return head + "no banner at " + rate_list(place.rates) + " baud";
}

// For a place another program holds: when that program is the board
// server, the line that names the board name to use instead ("" otherwise).
std::string served_place_line(const Open_Outcome& place) {
    // Depends on the wording of the open failure text: if that phrase changes, this hint no longer
    // appears.
    if (place.open_failure.find("in use by another program") == std::string::npos) return "";
    const std::string socket = board_server_socket_path();
    if (socket.empty()) return "";
    Server_Connection probe;
    if (!probe.Try_Open_Server(socket, place.place)) return "";
    const std::string name = probe.board_name();
    probe.Close();
    return place.place + " is held by the board server kespd: use the board name " + name;
}

}  // namespace

void start() { record() = Record{}; }

void add_line(const std::string& line) { record().lines.push_back(line); }

void add_place(const Open_Outcome& outcome, bool found) {
    Record& report = record();
    if (outcome.place.empty()) return;
    // With 70 places, 64 are described and the other 6 only counted, which text() reports in its
    // last line.
    if (report.places_described == kMaxPlaces) {
        ++report.places_left_out;
        return;
    }
    ++report.places_described;
    report.lines.push_back(place_line(outcome, found));
    if (!found) {
        const std::string served = served_place_line(outcome);
        if (!served.empty()) report.lines.push_back(served);
    }
}

std::string text() {
    const Record& report = record();
    std::string all;
    for (const std::string& line : report.lines) all += line + "\n";
    if (report.places_left_out > 0) all += "... and " + std::to_string(report.places_left_out) + " more places\n";
    return all;
}

}  // namespace search_report
