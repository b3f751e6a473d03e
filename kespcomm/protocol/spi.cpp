/*
 * Builds the two-byte command pairs of an SPI transfer and takes the received bytes back out of
 * the reply: by position when its length is right, by looking for status bytes when it is not.
 */
#include "protocol/spi.h"

#include <cstddef>

#include "protocol/commands.h"

namespace protocol {

namespace {
uint8_t inverted_if(bool invert, uint8_t b) { return invert ? uint8_t(~b) : b; }
}  // namespace

std::vector<uint8_t> spi_transfer_command(const uint8_t* mosi, unsigned n, bool invert_mosi) {
    std::vector<uint8_t> command(2 * std::size_t{n});
    for (unsigned i = 0; i < n; ++i) {
        command[2 * std::size_t{i}] = kSpiByteCode;
        command[2 * std::size_t{i} + 1] = inverted_if(invert_mosi, mosi[i]);
    }
    return command;
}

void spi_store_reply(const uint8_t* reply, unsigned n, uint8_t* miso, bool invert_miso) {
    for (unsigned i = 0; i < n; ++i) {
        if (reply[2 * i + 1] != kSpiByteOk) break;
        miso[i] = inverted_if(invert_miso, reply[2 * i]);
    }
}

void spi_salvage_reply(const uint8_t* reply, unsigned count, unsigned n, uint8_t* miso, bool invert_miso) {
    unsigned stored = 0;
    // A good pair is taken whole; otherwise the scan slips one byte to find the alignment again.
    // Reading reply[r + 1] needs r + 1 < count.
    for (unsigned r = 0; r + 1 < count && stored < n;) {
        if (reply[r + 1] == kSpiByteOk) {
            miso[stored++] = inverted_if(invert_miso, reply[r]);
            r += 2;
        } else {
            r += 1;
        }
    }
}

}  // namespace protocol
