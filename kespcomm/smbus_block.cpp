// SMBus Block Write, Block Read and Block Read with PEC, portable and native.
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "board_protocol.h"
#include "i2c_primitives.h"
#include "library.h"

namespace {

constexpr unsigned kMaxBlock = 256;               // a count byte of 0 means 256
constexpr unsigned kMaxWriteThenReadBlock = 253;  // PayloadWriteCount = count + 2 must fit a byte
constexpr int kChunkTimeoutMsec = 200;

// Write address, cmd, read address, count byte, data: what the PEC covers.
uint8_t PECdata[4 + kMaxBlock];

unsigned block_size(uint8_t count_byte) { return count_byte == 0 ? kMaxBlock : count_byte; }

// One 0xA0 command (sub-command, write address, cmd) whose reply begins with
// the count byte; false on a failed send, no reply or the board's failure reply.
bool native_block_read_request(uint8_t sub, int DeviceAddr8, int cmd)
{
    const uint8_t command[4] = {kNativeCode, sub, uint8_t(DeviceAddr8 & 0xFE), uint8_t(cmd)};
    if (!KespCommStringWrite(command, 4, 1))
        return false;
    const unsigned count = KespCommResultCharCount();
    return count != 0 && !(count == 2 && KespCommResultChar(1) == kBoardFailure);
}

// Collects the `needed` bytes that follow the count byte of a native block
// reply: first from the current reply, then by further reads. store(i, byte)
// gets byte i of them. False when a read brings nothing before all arrived,
// except the last `optional` of them.
template <typename Store>
bool collect_after_count_byte(unsigned needed, Store store, unsigned optional = 0)
{
    unsigned collected = 0;
    int index = 1;
    for (;;) {
        const unsigned count = KespCommResultCharCount();
        while (unsigned(index) < count && collected < needed)
            store(collected++, KespCommResultChar(index++));
        if (collected == needed)
            return true;
        KespCommStringRead(int(needed - collected), kChunkTimeoutMsec);
        if (KespCommResultCharCount() == 0)
            return collected + optional >= needed;
        index = 0;
    }
}

bool portable_write_block_reply_ok(unsigned count, unsigned rx_len)
{
    if (KespCommResultCharCount() != rx_len)
        return false;
    const uint8_t head[4] = {kI2CStartOk, kI2CTxOk, kI2CTxOk, kI2CTxOk};
    for (int i = 0; i < 4; ++i)
        if (KespCommResultChar(i) != head[i])
            return false;
    for (unsigned i = 4; i < count + 4; ++i)
        if (KespCommResultChar(int(i)) != kI2CTxOk)
            return false;
    return KespCommResultChar(int(rx_len - 1)) == kI2CStopOk;
}

bool send_native_block_write(const uint8_t* header, unsigned header_len, unsigned n_data, const uint8_t* databuf)
{
    uint8_t command[7 + kMaxBlock] = {};  // the longer header is 7 bytes
    std::memcpy(command, header, header_len);
    std::memcpy(command + header_len, databuf, n_data);
    const unsigned length = header_len + kMaxBlock;
    if (KespCommStringWrite(command, length, 1) && KespCommResultCharCount() == 1 &&
        KespCommResultChar(0) == kNativeOk)
        return true;
    listing_comment(false, "FAILED");
    return false;
}

void comment_native_block_write(int DeviceAddr8, int cmd, unsigned count, const uint8_t* databuf)
{
    listing_comment(true, "KespSMBusWriteBlock_native(addr=0x%2.2x, cmd=0x%2.2x, count=0x%4.4x)",
                    static_cast<unsigned>(DeviceAddr8 & 0xFF), static_cast<unsigned>(cmd & 0xFF), count);
    debug_printf_n_hexbuf("\nkespcomm.dll.KespSMBusWriteBlock_native databuf ", count, databuf);
}

bool portable_read_block_failed()
{
    KespComm2ByteWrite(kI2CStopCode, 0x00, 1);
    listing_comment(false, "FAILED");
    return false;
}

}  // namespace

uint8_t PEC_crc8(const uint8_t* message, unsigned int nBytes, int initial_remainder)
{
    uint8_t remainder = uint8_t(initial_remainder);
    for (unsigned i = 0; i < nBytes; ++i) {
        remainder ^= message[i];
        for (int bit = 0; bit < 8; ++bit)
            remainder = (remainder & 0x80) ? uint8_t((remainder << 1) ^ 0x07) : uint8_t(remainder << 1);
    }
    return remainder;
}

// ---- Block Write ----

bool KespSMBusWriteBlock(int DeviceAddr8, int cmd, unsigned int count, const uint8_t* databuf)
{
    kespcomm_lazy_init();
    return bKespUseNativeSMBusCommands ? KespSMBusWriteBlock_native(DeviceAddr8, cmd, count, databuf)
                                       : KespSMBusWriteBlock_portable(DeviceAddr8, cmd, count, databuf);
}

bool KespSMBusWriteBlock_portable(int DeviceAddr8, int cmd, unsigned int count, const uint8_t* databuf)
{
    kespcomm_lazy_init();
    listing_comment(true, "KespSMBusWriteBlock_portable(addr=0x%2.2x, cmd=0x%2.2x, count=0x%4.4x)",
                    static_cast<unsigned>(DeviceAddr8 & 0xFF), static_cast<unsigned>(cmd & 0xFF), count);
    debug_printf_n_hexbuf("\nkespcomm.dll.KespSMBusWriteBlock_portable databuf ", count, databuf);
    if (count > (UINT_MAX - 10) / 2) {
        listing_comment(false, "FAILED");
        return false;
    }
    const unsigned tx_len = 2 * count + 10;
    debug_printf("\nkespcomm.dll.KespSMBusWriteBlock() tx_len=%d", static_cast<int>(tx_len));
    std::unique_ptr<uint8_t[]> command(new (std::nothrow) uint8_t[tx_len]);
    if (!command) {
        listing_comment(false, "FAILED");
        return false;
    }
    const uint8_t head[8] = {kI2CStartCode, 0x00, kI2CTxCode, uint8_t(DeviceAddr8 & 0xFE),
                             kI2CTxCode, uint8_t(cmd), kI2CTxCode, uint8_t(count)};
    std::memcpy(command.get(), head, sizeof head);
    for (unsigned i = 0; i < count; ++i) {
        command[8 + 2 * i] = kI2CTxCode;
        command[9 + 2 * i] = databuf[i];
    }
    command[tx_len - 2] = kI2CStopCode;
    command[tx_len - 1] = 0x00;

    const unsigned rx_len = count + 5;
    debug_printf("\nkespcomm.dll.KespSMBusWriteBlock() rx_len=%d", static_cast<int>(rx_len));
    debug_printf_n_hexbuf("\nkespcomm.dll.KespSMBusWriteBlock Command_Buffer ", tx_len, command.get());
    // The reply buffer holds at most 199 bytes, so more than 194 data bytes fail here.
    if (KespCommStringWrite(command.get(), tx_len, rx_len) && portable_write_block_reply_ok(count, rx_len))
        return true;
    listing_comment(false, "FAILED");
    return false;
}

bool KespSMBusWriteBlock_native(int DeviceAddr8, int cmd, unsigned int count, const uint8_t* databuf)
{
    kespcomm_lazy_init();
    const uint8_t write_address = uint8_t(DeviceAddr8 & 0xFE);
    // The data area holds 256 bytes: a longer block cannot go natively.
    if ((nKespNativeSMBusCommandsBitmask & kMaskBlockWrite) && count <= kMaxBlock) {
        comment_native_block_write(DeviceAddr8, cmd, count, databuf);
        const uint8_t header[5] = {kNativeCode, kBlockWriteSub, write_address, uint8_t(cmd), uint8_t(count)};
        return send_native_block_write(header, sizeof header, count == 0 ? kMaxBlock : count, databuf);
    }
    if ((nKespNativeSMBusCommandsBitmask & kMaskWriteThenRead) && count != 0 && count <= kMaxWriteThenReadBlock) {
        comment_native_block_write(DeviceAddr8, cmd, count, databuf);
        const uint8_t header[7] = {kNativeCode, kWriteThenReadSub, uint8_t(count + 2), 0x00,
                                   write_address, uint8_t(cmd), uint8_t(count)};
        return send_native_block_write(header, sizeof header, count, databuf);
    }
    return KespSMBusWriteBlock_portable(DeviceAddr8, cmd, count, databuf);
}

// ---- Block Read ----

bool KespSMBusReadBlock(int DeviceAddr8, int cmd, uint8_t* countptr, uint8_t* databuf, unsigned int bufsize)
{
    kespcomm_lazy_init();
    return bKespUseNativeSMBusCommands ? KespSMBusReadBlock_native(DeviceAddr8, cmd, countptr, databuf, bufsize)
                                       : KespSMBusReadBlock_portable(DeviceAddr8, cmd, countptr, databuf, bufsize);
}

bool KespSMBusReadBlock_portable(int DeviceAddr8, int cmd, uint8_t* countptr, uint8_t* databuf,
                                 unsigned int bufsize)
{
    kespcomm_lazy_init();
    listing_comment(true, "KespSMBusReadBlock_portable(addr=0x%2.2x, cmd=0x%2.2x, bufsize=0x%4.4x)",
                    static_cast<unsigned>(DeviceAddr8 & 0xFF), static_cast<unsigned>(cmd & 0xFF), bufsize);
    // S, T(write address), T(cmd), Sr, T(read address), R+: the count byte.
    const uint8_t first[12] = {kI2CStartCode, 0x00, kI2CTxCode, uint8_t(DeviceAddr8 & 0xFE), kI2CTxCode,
                               uint8_t(cmd), kI2CStartCode, 0x01, kI2CTxCode, uint8_t(DeviceAddr8 | 0x01),
                               kI2CRxCode, 0x01};
    const uint8_t first_status[5] = {kI2CStartOk, kI2CTxOk, kI2CTxOk, kI2CStartOk, kI2CTxOk};
    if (!KespCommStringWrite(first, sizeof first, 7) || KespCommResultCharCount() != 7)
        return portable_read_block_failed();
    for (int i = 0; i < 5; ++i)
        if (KespCommResultChar(i) != first_status[i])
            return portable_read_block_failed();
    const unsigned count = block_size(KespCommResultChar(5));
    *countptr = KespCommResultChar(5);
    if (KespCommResultChar(6) != kI2CRxOk)
        return portable_read_block_failed();

    // At least one byte is read, so that the read ends with a not-acknowledged
    // byte; with bufsize 0 it is dropped rather than stored.
    unsigned i = 0;
    for (bool more = true; more; ++i) {
        more = i + 1 < count && i + 1 < bufsize;
        if (!KespComm2ByteWrite(kI2CRxCode, more ? 0x01 : 0x00, 2) || KespCommResultChar(1) != kI2CRxOk)
            return portable_read_block_failed();
        if (i < bufsize)
            databuf[i] = KespCommResultChar(0);
    }
    KespComm2ByteWrite(kI2CStopCode, 0x00, 1);
    debug_printf_n_hexbuf("\nkespcomm.dll.KespSMBusReadBlock databuf ", std::min(i, bufsize), databuf);
    return true;
}

bool KespSMBusReadBlock_native(int DeviceAddr8, int cmd, uint8_t* countptr, uint8_t* databuf,
                               unsigned int bufsize)
{
    kespcomm_lazy_init();
    if (!(nKespNativeSMBusCommandsBitmask & kMaskBlockRead))
        return KespSMBusReadBlock_portable(DeviceAddr8, cmd, countptr, databuf, bufsize);
    listing_comment(true, "KespSMBusReadBlock_native(addr=0x%2.2x, cmd=0x%2.2x, bufsize=0x%4.4x)",
                    static_cast<unsigned>(DeviceAddr8 & 0xFF), static_cast<unsigned>(cmd & 0xFF), bufsize);
    if (native_block_read_request(kBlockReadSub, DeviceAddr8, cmd)) {
        const uint8_t count_byte = KespCommResultChar(0);
        const unsigned count = block_size(count_byte);
        // Bytes beyond bufsize are read and dropped. The final status byte is
        // not looked at, but it is taken off the line (when it comes), so
        // that it is not taken for the start of the next reply.
        const bool complete = collect_after_count_byte(count + 1, [&](unsigned i, uint8_t b) {
            if (i < bufsize && i < count)
                databuf[i] = b;
        }, 1);
        if (complete) {
            *countptr = count_byte;
            debug_printf_n_hexbuf("\nkespcomm.dll.KespSMBusReadBlock databuf ", std::min(count, bufsize), databuf);
            return true;
        }
    }
    *countptr = 0;
    listing_comment(false, "FAILED");
    return false;
}

// ---- Block Read with PEC ----

bool KespSMBusReadBlockPEC(int DeviceAddr8, int cmd, uint8_t* countptr, uint8_t* databuf, unsigned int bufsize)
{
    kespcomm_lazy_init();
    return bKespUseNativeSMBusCommands
               ? KespSMBusReadBlockPEC_native(DeviceAddr8, cmd, countptr, databuf, bufsize)
               : KespSMBusReadBlockPEC_portable(DeviceAddr8, cmd, countptr, databuf, bufsize);
}

// Needs the board's block-read-with-PEC command: without it there is no block read with PEC.
bool KespSMBusReadBlockPEC_portable(int, int, uint8_t*, uint8_t*, unsigned int)
{
    kespcomm_lazy_init();
    return false;
}

bool KespSMBusReadBlockPEC_native(int DeviceAddr8, int cmd, uint8_t* countptr, uint8_t* databuf,
                                  unsigned int bufsize)
{
    kespcomm_lazy_init();
    if (!(nKespNativeSMBusCommandsBitmask & kMaskBlockReadPEC))
        return KespSMBusReadBlockPEC_portable(DeviceAddr8, cmd, countptr, databuf, bufsize);
    listing_comment(true, "KespSMBusReadBlockPEC_native(addr=0x%2.2x, cmd=0x%2.2x, bufsize=0x%4.4x)",
                    static_cast<unsigned>(DeviceAddr8 & 0xFF), static_cast<unsigned>(cmd & 0xFF), bufsize);
    PECdata[0] = uint8_t(DeviceAddr8 & 0xFE);
    PECdata[1] = uint8_t(cmd);
    PECdata[2] = uint8_t(DeviceAddr8 | 0x01);
    if (!native_block_read_request(kBlockReadPECSub, DeviceAddr8, cmd)) {
        listing_comment(false, "FAILED");
        return false;
    }
    const uint8_t count_byte = KespCommResultChar(0);
    const unsigned count = block_size(count_byte);
    PECdata[3] = count_byte;
    // The data, then the PEC byte and the status byte: the PEC is judged only
    // once both have arrived.
    uint8_t received_PEC = 0;
    const bool complete = collect_after_count_byte(count + 2, [&](unsigned i, uint8_t b) {
        if (i < count) {
            if (i < bufsize)
                databuf[i] = b;
            PECdata[4 + i] = b;
        } else if (i == count) {
            received_PEC = b;
        }
    });
    if (!complete) {
        listing_comment(false, "FAILED");
        return false;
    }
    *countptr = count_byte;
    const uint8_t PEC_accumulator = PEC_crc8(PECdata, count + 4, 0);
    if (received_PEC == PEC_accumulator) {
        debug_printf_n_hexbuf("\nkespcomm.dll.KespSMBusReadBlockPEC databuf ", std::min(count, bufsize), databuf);
        return true;
    }
    listing_comment(false, "PEC FAILED: --- received_PEC 0x%2.2X != PEC_accumulator 0x%2.2X", received_PEC,
                    PEC_accumulator);
    return false;
}
