// SMBus Block Write, Block Read and Block Read with PEC, portable and native.
#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "executor.h"
#include "protocol/commands.h"
#include "fault.h"
#include "library.h"
#include "api/smbus_transaction.h"

namespace {

constexpr unsigned kMaxBlock = kNativeBlockArea;  // a count byte of 0 means 256

unsigned block_size(uint8_t count_byte) { return count_byte == 0 ? kMaxBlock : count_byte; }

// A native block read command whose reply begins with the count byte; false
// on a failed send, no reply or the board's failure reply.
bool block_read_request(uint8_t sub, int DeviceAddr8, int cmd) {
    const std::vector<uint8_t> command = protocol::native_block_read_command(sub, uint8_t(DeviceAddr8), uint8_t(cmd));
    return smbus::native_block_read_request(command.data(), unsigned(command.size())) == KESP_FAULT_NONE;
}

// The stop after a failed or finished portable block read; the fault stays.
void send_stop() {
    const fault::Keep keep;
    protocol::Plan stop = protocol::i2c_stop();
    executor::execute_one(current_board(), stop, executor::plain_call());
}

using namespace smbus;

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
    send_stop();
    listing_comment(false, "FAILED");
    return false;
}

}  // namespace

namespace smbus {

int native_block_read_request(const uint8_t* command, unsigned command_len) {
    if (!KespCommStringWrite(command, command_len, 1)) return fault::last();
    const unsigned count = KespCommResultCharCount();
    if (count == 0) return fault::last();
    const int f =
        protocol::native_block_head_fault(reinterpret_cast<const uint8_t*>(Active_Connection->getReadBuffer()), count);
    if (f != KESP_FAULT_NONE) {
        fault::set(f);
        return f;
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
    const uint8_t remainder = uint8_t(initial_remainder);
    if (!fault::buffer(message, nBytes, "PEC_crc8")) return remainder;
    return protocol::smbus::pec_crc8(message, nBytes, remainder);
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
        protocol::Plan receive = protocol::i2c_step({protocol::Step::Receive, uint8_t(more ? 0x01 : 0x00), &data[i]});
        if (executor::execute_one(current_board(), receive, executor::plain_call()) != KESP_FAULT_NONE)
            return portable_read_block_failed();
    }
    send_stop();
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
