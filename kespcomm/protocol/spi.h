// An SPI transfer as one command string: a byte command for each byte, each
// answered with the byte received and its status. No I/O.
#ifndef KESPCOMM_PROTOCOL_SPI_H
#define KESPCOMM_PROTOCOL_SPI_H

#include <cstdint>
#include <vector>

namespace protocol {

// The command string of n bytes (each inverted first when invert_mosi).
std::vector<uint8_t> spi_transfer_command(const uint8_t* mosi, unsigned n, bool invert_mosi);
// The reply's length: two bytes for each byte.
inline unsigned spi_transfer_reply_length(unsigned n) { return 2 * n; }
// A reply of full length: the received bytes up to the first bad status
// (each inverted when invert_miso); the rest of miso is left alone.
void spi_store_reply(const uint8_t* reply, unsigned n, uint8_t* miso, bool invert_miso);
// A short or long reply (`count` bytes): every byte that is followed by the
// byte status, at most n of them, stored in order.
void spi_salvage_reply(const uint8_t* reply, unsigned count, unsigned n, uint8_t* miso, bool invert_miso);

}  // namespace protocol

#endif
