/*
 * Builds byte strings for tests and formats them as text, each function returning a new value and
 * leaving its input alone.
 */
#include "support/bytes.h"

#include <algorithm>
#include <cstdio>
#include <numeric>

std::string hex(const Bytes& bytes) {
    std::string text;
    // The longest piece, a space, 0x, two digits and the terminator, takes six bytes.
    char one[8];
    for (uint8_t b : bytes) {
        std::snprintf(one, sizeof one, "%s0x%2.2X", text.empty() ? "" : " ", b);
        text += one;
    }
    return text;
}

std::vector<std::string> hex_all(const std::vector<Bytes>& list) {
    std::vector<std::string> out;
    for (const Bytes& b : list) out.push_back(hex(b));
    return out;
}

Bytes counting(size_t n, uint8_t first) {
    Bytes b(n);
    std::iota(b.begin(), b.end(), first);
    return b;
}

Bytes with_count(const Bytes& data) {
    Bytes b(data.size() + 1);
    b[0] = uint8_t(data.size());
    std::copy(data.begin(), data.end(), b.begin() + 1);
    return b;
}
