/*
 * Turns the text given for a board into a BoardName and, for text that led nowhere, words a
 * suggestion. parse_board_name tries the known prefixes in turn and hands what follows to the
 * parser for that form; text that matches none becomes a serial path, so a misspelt scheme is not
 * refused here. board_name_hint takes up that case, judging by the text's shape and its edit
 * distance to the schemes. Nothing is opened and no state is kept between calls.
 */
#include "board_name.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kMaxSerialLength = 64;  // what FT_GetDeviceInfo can report

// The prefix must be given in lower case, since only the text is lowered.
bool starts_with_nocase(const std::string& text, const char* prefix) {
    const size_t n = std::strlen(prefix);
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

// At most nine digits keeps the value within an int, so callers can use atoi without overflow;
// empty text is refused.
bool all_digits(const std::string& text) {
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

BoardName invalid(const std::string& why) {
    BoardName name;
    name.error = why;
    return name;
}

BoardName parse_usb(const std::string& rest) {
    BoardName name;
    if (rest.empty()) {
        name.kind = BoardName::kUsbFirst;
    } else if (rest[0] == '#') {
        // A bare # fails as empty and #-1 for its sign, so an accepted index is never negative.
        if (!all_digits(rest.substr(1))) return invalid("usb:# takes a device index (0, 1, ...)");
        name.kind = BoardName::kUsbIndex;
        name.index = std::atoi(rest.c_str() + 1);
    } else {
        if (rest.size() > kMaxSerialLength) return invalid("a serial number has at most 64 characters");
        name.kind = BoardName::kUsbSerial;
        name.serial = rest;
    }
    return name;
}

BoardName parse_rfc2217(const std::string& rest) {
    std::string host;
    std::string port;
    if (!rest.empty() && rest[0] == '[') {
        // [::1]:4001 closes at index 4, giving host ::1 and port 4001; the brackets keep the
        // address's own colons apart from the one before the port.
        const size_t close = rest.find(']');
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':')
            return invalid("rfc2217://[ADDRESS]:PORT needs the port after the bracketed address");
        host = rest.substr(1, close - 1);
        port = rest.substr(close + 2);
    } else {
        const size_t colon = rest.rfind(':');
        if (colon == std::string::npos) return invalid("rfc2217://HOST:PORT needs a port");
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    }
    while (!port.empty() && port.back() == '/') port.pop_back();
    if (host.empty()) return invalid("rfc2217://HOST:PORT needs a host");
    // The digit check comes first, so atoi sees plain numbers only; 0 and 65536 are both refused.
    if (!all_digits(port) || std::atoi(port.c_str()) < 1 || std::atoi(port.c_str()) > 65535)
        return invalid("the port of rfc2217://HOST:PORT is a number from 1 to 65535");
    BoardName name;
    name.kind = BoardName::kRfc2217;
    name.host = host;
    name.port = static_cast<unsigned>(std::atoi(port.c_str()));
    return name;
}

// Edits (insert, delete, change) from a to b, b being short.
size_t edit_distance(const std::string& a, const std::string& b) {
    std::string lower = a;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // One row of the distance table is enough: row[j] holds the edits from the letters of a taken
    // so far to the first j of b. From usbb to usb it comes to 1, from rfc2271 to rfc2217 to 2.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= lower.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // The old row[j] is the next column's diagonal, so it is saved before being
            // overwritten.
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (lower[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

BoardName server_board(const std::string& board) {
    BoardName name;
    name.kind = BoardName::kServer;
    name.board = board;
    return name;
}

bool is_com_port(const std::string& text) { return starts_with_nocase(text, "com") && all_digits(text.substr(3)); }

}  // namespace

std::string board_name_hint(const std::string& text) {
    if (text.empty() || text.find_first_of("/\\") == 0 || is_com_port(text)) return "";
    const size_t colon = text.find(':');
    if (colon == std::string::npos) {
        if (text.find_first_of("/\\") != std::string::npos) return "";
        if (starts_with_nocase(text, "tty")) return "a serial port is named by its path: /dev/" + text;
        // usb-KSIM1000 has a separator where the colon belongs, so the text after it is offered as
        // the serial number: usb:KSIM1000.
        if (starts_with_nocase(text, "usb") && text.size() > 4 && std::strchr("-_.=", text[3]))
            return "did you mean usb:" + text.substr(4) + "?";
        return "for the USB device with the serial number " + text + ", name it usb:" + text;
    }
    const std::string scheme = text.substr(0, colon);
    std::string rest = text.substr(colon + 1);
    if (scheme.size() < 2) return "";  // C:\... is a Windows path
    for (char c : scheme)
        if (!std::isalnum(static_cast<unsigned char>(c))) return "";
    while (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
    const std::string none = scheme + ": is no scheme of a board name; ";
    // Two edits can turn many short words into usb, so it must also be the nearer of the two
    // schemes.
    if (edit_distance(scheme, "usb") <= 2 && edit_distance(scheme, "usb") < edit_distance(scheme, "rfc2217"))
        return none + "did you mean usb:" + rest + "?";
    if (edit_distance(scheme, "rfc2217") <= 3) return none + "did you mean rfc2217://" + rest + "?";
    return none + "the schemes are usb: (a USB device) and rfc2217:// (a serial port on the network)";
}

BoardName parse_board_name(const char* text) {
    if (text == nullptr || *text == '\0') return invalid("no board name");
    const std::string name = text;
    for (const char c : name)
        if (std::iscntrl(static_cast<unsigned char>(c))) return invalid("a board name has no control characters");
    if (starts_with_nocase(name, "usb:")) return parse_usb(name.substr(4));
    if (starts_with_nocase(name, "rfc2217://")) return parse_rfc2217(name.substr(10));
    // The bare word must be the whole text: kespd2 matches neither this nor the colon form and is
    // taken as a serial path.
    if (name.size() == 5 && starts_with_nocase(name, "kespd")) return server_board("");
    if (starts_with_nocase(name, "kespd:")) {
        if (name.size() == 6) return invalid("kespd:NAME needs the name of one of the server's boards");
        return server_board(name.substr(6));
    }
    BoardName path;
    path.kind = BoardName::kSerialPath;
    path.path = name;
    return path;
}
