// KespSpiTransferLong: an SPI transfer of any length, as KespSpiTransfers of
// what one reply can hold. It lists nothing of its own: the listing shows
// the commands that went out, as a caller splitting by hand had it.
#include "protocol/commands.h"
#include "protocol/plan.h"
#include "fault.h"
#include "library.h"

namespace {

constexpr unsigned kChunkBytes = kSpiBytesPerString;

// KespSpiTransfer succeeds on a reply of full length whatever its status
// bytes; here each must be the exchange's.
bool statuses_ok(unsigned byte_count) {
    return protocol::spi_reply_statuses_ok(reinterpret_cast<const uint8_t*>(Active_Connection->getReadBuffer()),
                                           byte_count);
}

bool transfer_chunk(unsigned n, const uint8_t* mosi, uint8_t* miso) {
    if (!KespSpiTransfer(n, mosi, miso)) {
        fault::set_if_none(KESP_FAULT_BAD_REPLY);
        return false;
    }
    if (!statuses_ok(n)) {
        fault::set(KESP_FAULT_BAD_STATUS);
        return false;
    }
    return true;
}

}  // namespace

extern "C" bool KespSpiTransferLong(unsigned int byte_count, const uint8_t* mosi, uint8_t* miso_buf) {
    const BoardCall call;
    fault::set(KESP_FAULT_NONE);
    if (byte_count == 0) return true;
    if (!mosi || !miso_buf) {
        fault::set(KESP_FAULT_INVALID);
        return false;
    }
    if (!using_high_speed_SPI) return KespSpiTransfer(byte_count, mosi, miso_buf);
    for (unsigned at = 0; at < byte_count; at += kChunkBytes) {
        const unsigned n = byte_count - at < kChunkBytes ? byte_count - at : kChunkBytes;
        if (!transfer_chunk(n, mosi + at, miso_buf + at)) return false;
    }
    return true;
}
