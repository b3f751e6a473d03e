/*
 * Turns listing text back into exchanges. Each line is split into its fields by take_apart, its
 * prefix then decides whether it is a command, a reply or a comment, and field_bytes extracts the
 * bytes. parse_listing joins these in order, so a reply belongs to the latest exchange. sent_lines
 * uses the same splitting but keeps the text instead of the bytes.
 */
#include "support/listing_parser.h"

#include <cctype>
#include <sstream>

#include "support/capture.h"

namespace {

constexpr size_t kStampWidth = 24;
constexpr size_t kDataWidth = 14;

// One listing line taken apart: time stamp, tab, data field, comment.
struct ListingLine {
    bool has_fields = false;  // false for a line without the tab
    std::string field;
    std::string comment;
    bool continuation = false;  // the further bytes of the entry above
    // A field starting with ">>" is not a command, so parse_listing files such a line under
    // comments.
    bool command() const { return field.rfind(">", 0) == 0 && field.rfind(">>", 0) != 0; }
    bool reply() const { return field.rfind("< ", 0) == 0; }
};

// Splits by position after the first tab: with the tab at index 24, the field is characters 25 to
// 38 and the comment starts at 39. Without a tab, has_fields stays false and callers skip the
// line.
ListingLine take_apart(std::string line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    ListingLine parts;
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) return parts;
    parts.has_fields = true;
    parts.field = line.substr(tab + 1, kDataWidth);
    parts.comment = line.size() > tab + 1 + kDataWidth ? line.substr(tab + 1 + kDataWidth) : "";
    // A continuation needs both a blank stamp and a comment that is just ";".
    parts.continuation =
        tab == kStampWidth && line.compare(0, kStampWidth, std::string(kStampWidth, ' ')) == 0 && parts.comment == ";";
    return parts;
}

// Collects each "0x" followed by two hex digits, so "> 0x4e 0xa0" gives 4e and a0. An incomplete
// or non-hex group adds nothing.
Bytes field_bytes(const std::string& field) {
    Bytes bytes;
    for (size_t at = field.find("0x"); at != std::string::npos && at + 4 <= field.size();
         at = field.find("0x", at + 2)) {
        if (std::isxdigit(static_cast<unsigned char>(field[at + 2])) &&
            std::isxdigit(static_cast<unsigned char>(field[at + 3])))
            bytes.push_back(static_cast<uint8_t>(std::stoi(field.substr(at + 2, 2), nullptr, 16)));
    }
    return bytes;
}

void append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }

}  // namespace

std::vector<Bytes> BusTrace::sent() const {
    std::vector<Bytes> all;
    for (const Exchange& e : exchanges)
        if (!e.further_read) all.push_back(e.sent);
    return all;
}

BusTrace parse_listing(const std::vector<std::string>& lines) {
    BusTrace trace;
    for (const std::string& text : lines) {
        const ListingLine line = take_apart(text);
        if (!line.has_fields) continue;
        if (line.command()) {
            // Continuation bytes join the command above them; a new exchange is opened for one
            // only when none exists yet.
            if (!line.continuation || trace.exchanges.empty()) trace.exchanges.push_back({});
            append(trace.exchanges.back().sent, field_bytes(line.field));
        } else if (line.reply()) {
            // A first reply line commented "; success" is a read without a command of its own, so
            // it opens an exchange that BusTrace::sent() leaves out.
            if (!line.continuation && line.comment == "; success") trace.exchanges.push_back({{}, {}, true});
            if (trace.exchanges.empty()) trace.exchanges.push_back({});
            append(trace.exchanges.back().reply, field_bytes(line.field));
        } else {
            trace.comments.push_back(line.comment);
        }
    }
    return trace;
}

BusTrace trace(const std::function<void()>& call) {
    ListingCapture listing;
    call();
    return parse_listing(listing.lines);
}

std::string first_sent(const BusTrace& trace) {
    const std::vector<Bytes> all = trace.sent();
    return all.empty() ? "(nothing sent)" : hex(all.front());
}

std::vector<std::string> sent_lines(const std::string& listing) {
    std::vector<std::string> sent;
    std::istringstream lines(listing);
    for (std::string text; std::getline(lines, text);) {
        const ListingLine line = take_apart(text);
        if (line.has_fields && line.command() && !line.continuation) sent.push_back(text.substr(text.find('\t') + 1));
    }
    return sent;
}
