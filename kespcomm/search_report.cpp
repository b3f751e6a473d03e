#include "search_report.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kespcomm.h"

namespace search_report {
namespace {

struct Place {
    std::string name;
    std::vector<int> rates;       // in the order tried, each once
    std::string banner;           // the most readable banner refused
    int banner_rate = 0;
    std::string open_failure;
};

std::vector<std::string> lines;
unsigned places_described = 0;
unsigned places_left_out = 0;
bool trying = false;
Place place;

size_t printable_count(const std::string& text) {
    size_t n = 0;
    for (char c : text) n += std::isprint(static_cast<unsigned char>(c)) ? 1 : 0;
    return n;
}

// A banner as text to quote: bytes that do not print as themselves in \xNN form.
std::string quoted(const std::string& banner) {
    std::string text = "\"";
    for (char ch : banner) {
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
    const size_t n = strnlen(szRequiredBannerPrefix, sizeof szRequiredBannerPrefix);
    return std::string(szRequiredBannerPrefix, n);
}

std::string place_line(bool found) {
    const std::string head = place.name + ": ";
    if (found) return head + "board found" + (place.rates.empty() ? "" : " at " + std::to_string(place.rates.back()) + " baud");
    if (!place.open_failure.empty()) return head + place.open_failure;
    if (!place.banner.empty())
        return head + "banner " + quoted(place.banner) + " at " + std::to_string(place.banner_rate) +
               " baud does not begin with \"" + required_prefix() + "\"";
    if (place.rates.empty()) return head + "no banner";
    return head + "no banner at " + rate_list(place.rates) + " baud";
}

}  // namespace

void start() {
    lines.clear();
    places_described = 0;
    places_left_out = 0;
    trying = false;
}

void add_line(const std::string& line) { lines.push_back(line); }

void begin_place(const std::string& name) {
    place = Place{};
    place.name = name;
    trying = true;
}

void rate(int baud) {
    if (!trying) return;
    for (int r : place.rates)
        if (r == baud) return;
    place.rates.push_back(baud);
}

void banner_refused(const char* banner) {
    if (!trying) return;
    const std::string text = banner;
    if (printable_count(text) > printable_count(place.banner)) {
        place.banner = text;
        place.banner_rate = place.rates.empty() ? 0 : place.rates.back();
    }
}

void open_failed(const std::string& why) {
    if (trying) place.open_failure = why;
}

void end_place(bool found) {
    if (!trying) return;
    trying = false;
    if (places_described == kMaxPlaces) {
        ++places_left_out;
        return;
    }
    ++places_described;
    lines.push_back(place_line(found));
}

std::string text() {
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    if (places_left_out > 0) all += "... and " + std::to_string(places_left_out) + " more places\n";
    return all;
}

}  // namespace search_report
