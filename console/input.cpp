/*
 * Turns typed text into checked values for the menus, all from one shared stream. The number
 * readers meet in read_number, unsigned ones after a look at the sign, and a wrong form goes to
 * recover_from_bad_number. The end of input leaves as an exception instead of a result.
 */
#include "console/input.h"

#include <iostream>
#include <limits>
#include <string>

namespace {

void end_if_input_gone() {
    if (std::cin.eof() || std::cin.bad()) throw InputEnded{};
}

// After a failed extraction: end on EOF, else say what was expected,
// recover and drop the line.
bool recover_from_bad_number(const char* expected) {
    // Must come before clear(), which would wipe the end-of-file state and let the menus go on
    // without input.
    end_if_input_gone();
    std::cin.clear();
    discard_line();
    std::cout << std::endl << "Wrong number: expected " << expected << "." << std::endl;
    return false;
}

template <typename T>
bool read_number(T& value, std::ios_base& (*base)(std::ios_base&), const char* expected) {
    // A failed extraction stores a number too, so a local takes it and the caller's value stays
    // untouched.
    T parsed{};
    std::cin >> base >> parsed;
    bool ok = !std::cin.fail();
    // Comes before the failure return, so a bad hexadecimal number cannot leave the stream in base
    // 16.
    std::cin >> std::dec;
    if (!ok) return recover_from_bad_number(expected);
    value = parsed;
    return true;
}

// Formatted extraction would turn "-1" into a huge value: a sign is refused.
bool read_without_sign(unsigned& value, std::ios_base& (*base)(std::ios_base&), const char* expected) {
    std::cin >> std::ws;
    end_if_input_gone();
    if (std::cin.peek() == '-') {
        std::cin.setstate(std::ios::failbit);
        return recover_from_bad_number(expected);
    }
    return read_number(value, base, expected);
}

}  // namespace

namespace {
void (*key_check)() = nullptr;
}  // namespace

void before_each_key(void (*check)()) { key_check = check; }

char read_key() {
    if (key_check != nullptr) key_check();
    char key = 0;
    if (!(std::cin >> key)) throw InputEnded{};
    return key;
}

bool read_unsigned(unsigned& value, const char* expected) { return read_without_sign(value, std::dec, expected); }

bool read_int(int& value, const char* expected) { return read_number(value, std::dec, expected); }

bool read_double(double& value, const char* expected) { return read_number(value, std::dec, expected); }

bool read_hex(unsigned& value, const char* expected) { return read_without_sign(value, std::hex, expected); }

bool read_count(int& count, int limit, const char* expected) {
    // The wide type lets 3000000000 parse and be limited instead of failing. With limit 256, 300
    // and -1 both give 256, and 0 stays 0.
    long long typed = 0;
    if (!read_number(typed, std::dec, expected)) return false;
    count = (typed > limit || typed < 0) ? limit : static_cast<int>(typed);
    return true;
}

void discard_line() {
    std::cin.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    if (std::cin.bad()) throw InputEnded{};
    // Reaching the end while discarding is noticed by the next read.
    if (std::cin.eof()) std::cin.clear(std::ios::eofbit);
}

// size must be at least 1, for the terminator: with size 4, "abcdef" is stored as "abc".
void read_line(char* buf, size_t size) {
    std::string line;
    if (!std::getline(std::cin, line)) throw InputEnded{};
    size_t n = line.size() < size - 1 ? line.size() : size - 1;
    line.copy(buf, n);
    buf[n] = '\0';
}
