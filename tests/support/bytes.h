// Byte strings for tests: building them and showing them in failure messages.
#ifndef TESTS_SUPPORT_BYTES_H
#define TESTS_SUPPORT_BYTES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// "0xA0 0x05 ..." for failure messages.
std::string hex(const Bytes& bytes);
// hex() of each entry.
std::vector<std::string> hex_all(const std::vector<Bytes>& list);
// n bytes counting up from `first` (wrapping after 0xFF).
Bytes counting(size_t n, uint8_t first = 0);
// An SMBus block: the count byte (256 as 0), then the data.
Bytes with_count(const Bytes& data);

#endif
