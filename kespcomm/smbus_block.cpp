// SMBus Block Write, Block Read and Block Read with PEC, portable and native.
#include <algorithm>
#include <cstring>
#include <optional>

#include "board_protocol.h"
#include "fault.h"
#include "library.h"
#include "smbus_transaction.h"

namespace {

constexpr unsigned kMaxBlock = 256;  // a count byte of 0 means 256

unsigned block_size(uint8_t count_byte) { return count_byte == 0 ? kMaxBlock : count_byte; }

// One 0xA0 command (sub-command, write address, cmd) whose reply begins with
// the count byte; false on a failed send, no reply or the board's failure reply.
bool block_read_request(uint8_t sub, int DeviceAddr8, int cmd) {
    const uint8_t command[4] = {kNativeCode, sub, uint8_t(DeviceAddr8 & 0xFE), uint8_t(cmd)};
    return smbus::native_block_read_request(command, 4) == KESP_FAULT_NONE;
}

using namespace smbus;
using enum Prim;

// clang-format off
const Transaction kWriteBlock = {"KespSMBusWriteBlock", Args::AddrCmdBlock, Result::None, 6,
                                 {Start, TxWriteAddress, TxCmd, TxCount, TxBlock, Stop},
                                 {kBlockWriteSub, kWriteThenReadSub}, true};
// The portable row is the block read's first exchange, up to the count byte:
// the count decides how many data bytes follow, one exchange each.
const Transaction kReadBlock = {"KespSMBusReadBlock", Args::AddrCmdBufsize, Result::None, 6,
                                {Start, TxWriteAddress, TxCmd, RepeatedStart, TxReadAddress, RxMore},
                                {kBlockReadSub}, true};
// No portable form: the PEC needs the board's command.
const Transaction kReadBlockPEC = {"KespSMBusReadBlockPEC", Args::AddrCmdBufsize, Result::None, 0, {},
                                   {kBlockReadPECSub}, true};
// clang-format on

Request write_request(int DeviceAddr8, int cmd, unsigned count, const uint8_t* databuf) {
    return {uint8_t(DeviceAddr8), uint8_t(cmd), 0, databuf, count};
}

Request read_request(int DeviceAddr8, int cmd, unsigned bufsize) {
    return {uint8_t(DeviceAddr8), uint8_t(cmd), 0, nullptr, bufsize};
}

// A block read that came back whole: the count byte and what fits of the data.
void deliver_block(uint8_t count_byte, const uint8_t* data, unsigned stored, uint8_t* countptr, uint8_t* databuf) {
    *countptr = count_byte;
    if (stored != 0) std::memcpy(databuf, data, stored);
}

bool portable_read_block_failed() {
    {
        fault::Keep keep;
        KespComm2ByteWrite(kI2CStopCode, 0x00, 1);
    }
    listing_comment(false, "FAILED");
    return false;
}

}  // namespace

namespace smbus {

int native_block_read_request(const uint8_t* command, unsigned command_len) {
    if (!KespCommStringWrite(command, command_len, 1)) return fault::last();
    const unsigned count = KespCommResultCharCount();
    if (count == 0) return fault::last();
    if (count == 2 && KespCommResultChar(1) == kBoardFailure) {
        fault::set(KESP_FAULT_ADDRESS_NACK);
        return KESP_FAULT_ADDRESS_NACK;
    }
    return KESP_FAULT_NONE;
}

}  // namespace smbus

namespace {
bool block_read_arguments(int cmd, const uint8_t* countptr, const uint8_t* databuf, unsigned bufsize,
                          const char* caller) {
    return fault::byte_value(cmd, caller) && fault::pointer(countptr, caller) &&
           fault::buffer(databuf, bufsize, caller);
}
}  // namespace

uint8_t PEC_crc8(const uint8_t* message, unsigned int nBytes, int initial_remainder) {
    uint8_t remainder = uint8_t(initial_remainder);
    if (!fault::buffer(message, nBytes, "PEC_crc8")) return remainder;
    for (unsigned i = 0; i < nBytes; ++i) {
        remainder ^= message[i];
        for (int bit = 0; bit < 8; ++bit)
            remainder = (remainder & 0x80) ? uint8_t((remainder << 1) ^ 0x07) : uint8_t(remainder << 1);
    }
    return remainder;
}

// ---- Block Write ----

bool KespSMBusWriteBlock(int DeviceAddr8, int cmd, unsigned int count, const uint8_t* databuf) {
    if (!fault::byte_value(cmd, "KespSMBusWriteBlock") || !fault::buffer(databuf, count, "KespSMBusWriteBlock"))
        return false;
    const BoardCall call;
    return *current_board().use_native ? KespSMBusWriteBlock_native(DeviceAddr8, cmd, count, databuf)
                                       : KespSMBusWriteBlock_portable(DeviceAddr8, cmd, count, databuf);
}

bool KespSMBusWriteBlock_portable(int DeviceAddr8, int cmd, unsigned int count, const uint8_t* databuf) {
    if (!fault::byte_value(cmd, "KespSMBusWriteBlock_portable") ||
        !fault::buffer(databuf, count, "KespSMBusWriteBlock_portable"))
        return false;
    // The reply buffer holds at most 199 bytes, so more than 194 data bytes fail.
    return run_portable(kWriteBlock, write_request(DeviceAddr8, cmd, count, databuf)).has_value();
}

bool KespSMBusWriteBlock_native(int DeviceAddr8, int cmd, unsigned int count, const uint8_t* databuf) {
    if (!fault::byte_value(cmd, "KespSMBusWriteBlock_native") ||
        !fault::buffer(databuf, count, "KespSMBusWriteBlock_native"))
        return false;
    // The board's block write takes 1 to 256 bytes (0 meaning 256), write-then-read 1 to 253.
    return run_native(kWriteBlock, write_request(DeviceAddr8, cmd, count, databuf)).has_value();
}

// ---- Block Read ----

bool KespSMBusReadBlock(int DeviceAddr8, int cmd, uint8_t* countptr, uint8_t* databuf, unsigned int bufsize) {
    if (!block_read_arguments(cmd, countptr, databuf, bufsize, "KespSMBusReadBlock")) return false;
    const BoardCall call;
    return *current_board().use_native ? KespSMBusReadBlock_native(DeviceAddr8, cmd, countptr, databuf, bufsize)
                                       : KespSMBusReadBlock_portable(DeviceAddr8, cmd, countptr, databuf, bufsize);
}

bool KespSMBusReadBlock_portable(int DeviceAddr8, int cmd, uint8_t* countptr, uint8_t* databuf, unsigned int bufsize) {
    if (!block_read_arguments(cmd, countptr, databuf, bufsize, "KespSMBusReadBlock_portable")) return false;
    const BoardCall call;
    const Request r = read_request(DeviceAddr8, cmd, bufsize);
    comment_call(kReadBlock, "portable", r);
    const std::optional<Received> head = send_row(kReadBlock, r);
    if (!head) return portable_read_block_failed();
    const uint8_t count_byte = head->bytes[0];
    const unsigned count = block_size(count_byte);

    // At least one byte is read, so that the read ends with a not-acknowledged
    // byte; with bufsize 0 it is dropped rather than stored.
    uint8_t data[kMaxBlock];
    unsigned i = 0;
    for (bool more = true; more; ++i) {
        more = i + 1 < count && i + 1 < bufsize;
        if (!KespComm2ByteWrite(kI2CRxCode, more ? 0x01 : 0x00, 2) || KespCommResultChar(1) != kI2CRxOk) {
            fault::set_if_none(KESP_FAULT_BAD_STATUS);
            return portable_read_block_failed();
        }
        data[i] = KespCommResultChar(0);
    }
    {
        fault::Keep keep;
        KespComm2ByteWrite(kI2CStopCode, 0x00, 1);
    }
    deliver_block(count_byte, data, std::min(i, bufsize), countptr, databuf);
    debug_printf_n_hexbuf("\nkespcomm.dll.KespSMBusReadBlock databuf ", std::min(i, bufsize), databuf);
    return true;
}

bool KespSMBusReadBlock_native(int DeviceAddr8, int cmd, uint8_t* countptr, uint8_t* databuf, unsigned int bufsize) {
    if (!block_read_arguments(cmd, countptr, databuf, bufsize, "KespSMBusReadBlock_native")) return false;
    const BoardCall call;
    const Request r = read_request(DeviceAddr8, cmd, bufsize);
    if (native_sub_for(kReadBlock, r) == 0)
        return KespSMBusReadBlock_portable(DeviceAddr8, cmd, countptr, databuf, bufsize);
    comment_call(kReadBlock, "native", r);
    if (block_read_request(kBlockReadSub, DeviceAddr8, cmd)) {
        const uint8_t count_byte = KespCommResultChar(0);
        const unsigned count = block_size(count_byte);
        // The final status byte is not looked at, but it is taken off the
        // line (when it comes), so that it is not taken for the start of the
        // next reply.
        uint8_t data[kMaxBlock];
        const bool complete = collect_after_count_byte(
            count + 1,
            [&](unsigned i, uint8_t b) {
                if (i < count) data[i] = b;
            },
            1);
        if (complete) {
            fault::set(KESP_FAULT_NONE);
            deliver_block(count_byte, data, std::min(count, bufsize), countptr, databuf);
            debug_printf_n_hexbuf("\nkespcomm.dll.KespSMBusReadBlock databuf ", std::min(count, bufsize), databuf);
            return true;
        }
    }
    *countptr = 0;
    listing_comment(false, "FAILED");
    return false;
}

// ---- Block Read with PEC ----

bool KespSMBusReadBlockPEC(int DeviceAddr8, int cmd, uint8_t* countptr, uint8_t* databuf, unsigned int bufsize) {
    if (!block_read_arguments(cmd, countptr, databuf, bufsize, "KespSMBusReadBlockPEC")) return false;
    const BoardCall call;
    return *current_board().use_native ? KespSMBusReadBlockPEC_native(DeviceAddr8, cmd, countptr, databuf, bufsize)
                                       : KespSMBusReadBlockPEC_portable(DeviceAddr8, cmd, countptr, databuf, bufsize);
}

// Needs the board's block-read-with-PEC command: without it there is no block read with PEC.
bool KespSMBusReadBlockPEC_portable(int, int, uint8_t*, uint8_t*, unsigned int) {
    const BoardCall call;
    fault::set(KESP_FAULT_UNSUPPORTED);
    return false;
}

bool KespSMBusReadBlockPEC_native(int DeviceAddr8, int cmd, uint8_t* countptr, uint8_t* databuf, unsigned int bufsize) {
    if (!block_read_arguments(cmd, countptr, databuf, bufsize, "KespSMBusReadBlockPEC_native")) return false;
    const BoardCall call;
    const Request r = read_request(DeviceAddr8, cmd, bufsize);
    if (native_sub_for(kReadBlockPEC, r) == 0)
        return KespSMBusReadBlockPEC_portable(DeviceAddr8, cmd, countptr, databuf, bufsize);
    comment_call(kReadBlockPEC, "native", r);
    // Write address, cmd, read address, count byte, data: what the PEC covers.
    uint8_t PECdata[4 + kMaxBlock];
    PECdata[0] = uint8_t(DeviceAddr8 & 0xFE);
    PECdata[1] = uint8_t(cmd);
    PECdata[2] = uint8_t(DeviceAddr8 | 0x01);
    if (!block_read_request(kBlockReadPECSub, DeviceAddr8, cmd)) {
        listing_comment(false, "FAILED");
        return false;
    }
    const uint8_t count_byte = KespCommResultChar(0);
    const unsigned count = block_size(count_byte);
    PECdata[3] = count_byte;
    uint8_t* const data = PECdata + 4;
    // The data, then the PEC byte and the status byte: the PEC is judged only
    // once both have arrived.
    uint8_t received_PEC = 0;
    const bool complete = collect_after_count_byte(count + 2, [&](unsigned i, uint8_t b) {
        if (i < count)
            data[i] = b;
        else if (i == count)
            received_PEC = b;
    });
    if (!complete) {
        listing_comment(false, "FAILED");
        return false;
    }
    // Delivered also when the PEC does not match, for the caller to inspect.
    deliver_block(count_byte, data, std::min(count, bufsize), countptr, databuf);
    const uint8_t PEC_accumulator = PEC_crc8(PECdata, count + 4, 0);
    fault::set(received_PEC == PEC_accumulator ? KESP_FAULT_NONE : KESP_FAULT_PEC);
    if (received_PEC == PEC_accumulator) {
        debug_printf_n_hexbuf("\nkespcomm.dll.KespSMBusReadBlockPEC databuf ", std::min(count, bufsize), databuf);
        return true;
    }
    listing_comment(false, "PEC FAILED: --- received_PEC 0x%2.2X != PEC_accumulator 0x%2.2X", received_PEC,
                    PEC_accumulator);
    return false;
}
