/*
 * Replays a command string and its reply as bus events, walking both in step: command_reply gives
 * the lengths of each command and its answer, and decode_command turns the pair into BusEvents
 * calls. A native block read is not drawn during the walk. decode_string hands it back in
 * StringEnd, so that its reply can be gathered with block_read_length and then drawn by
 * decode_block_read. No state is kept between calls.
 */
#include "protocol/bus_events.h"

#include "protocol/commands.h"
#include "protocol/reply_shape.h"

namespace protocol {

namespace {

// A clock or configuration reply: the setting in force, then `ok`.
bool setting_in(const uint8_t* r, uint8_t ok) { return r[1] == ok; }

// A native command that failed: the board does not say where, so the
// address is drawn as not acknowledged, with a note.
void native_failed(BusEvents& out, uint8_t addr8, const char* what) {
    out.note(std::string(what) + ": the board does not say which byte was not acknowledged; drawn at the address");
    out.i2c_start();
    out.i2c_byte(addr8, false);
    out.i2c_stop();
}

// Operands are the write count, read count, address and data; the reply is rc data bytes, then the
// status. With wc 1, rc 2 and address 0xA0 it draws start, A0, the data byte, repeated start, A1,
// two bytes, stop. With both counts 0 only the write address goes out.
void write_then_read(BusEvents& out, const uint8_t* c, const uint8_t* r) {
    const unsigned wc = c[2], rc = c[3];
    const uint8_t addr = c[4] & 0xFE;
    if (r[rc] != kNativeOk) {
        // The address drawn is the first one the transaction would send: the read address only for
        // a pure read.
        native_failed(out, wc > 0 || rc == 0 ? addr : uint8_t(addr | 1), "native command failed");
        return;
    }
    out.i2c_start();
    if (wc > 0 || rc == 0) {
        out.i2c_byte(addr, true);
        for (unsigned i = 0; i < wc; ++i) out.i2c_byte(c[5 + i], true);
        if (rc > 0) out.i2c_start();
    }
    if (rc > 0) out.i2c_byte(uint8_t(addr | 1), true);
    // The master refuses the last byte it reads, which ends the transfer.
    for (unsigned i = 0; i < rc; ++i) out.i2c_byte(r[i], i + 1 < rc);
    out.i2c_stop();
}

void block_write(BusEvents& out, const uint8_t* c, const uint8_t* r) {
    if (r[0] != kNativeOk) {
        native_failed(out, c[2] & 0xFE, "native command failed");
        return;
    }
    // The count travels in one byte, so 0 stands for the full 256.
    const unsigned count = c[4] ? c[4] : kNativeBlockArea;
    out.i2c_start();
    // Address, command byte and count all go out on the bus ahead of the data; only the address
    // has its low bit cleared.
    for (unsigned i = 2; i < 5; ++i) out.i2c_byte(i == 2 ? uint8_t(c[2] & 0xFE) : c[i], true);
    for (unsigned i = 0; i < count; ++i) out.i2c_byte(c[5 + i], true);
    out.i2c_stop();
}

// kNativeCode: the start primitives and the native commands.
void native(BusEvents& out, const uint8_t* c, const uint8_t* r) {
    switch (c[1]) {
    case 0x00:
    case 0x01:
        // A start that failed draws nothing.
        if (r[0] == kI2CStartOk) out.i2c_start();
        return;
    case kQuickSub:
        out.i2c_start();
        // The address byte is drawn as sent, low bit included, since a quick command carries its
        // data there.
        out.i2c_byte(c[2], r[0] == kNativeOk);
        out.i2c_stop();
        return;
    case kWriteThenReadSub: write_then_read(out, c, r); return;
    case kBlockWriteSub: block_write(out, c, r); return;
    default: return;  // the capability query
    }
}

// One command `c` whose whole reply is `r`.
void decode_command(BusEvents& out, const uint8_t* c, const uint8_t* r) {
    const uint8_t code = c[0];
    // The pin number is in the low four bits, so 0xF3 writes pin 3; this range is tested before
    // the single codes.
    if (code >= kPinWriteCode) {
        out.pin_written(code & 0x0F, c[1] != 0);
        return;
    }
    switch (code) {
    case kNativeCode: native(out, c, r); return;
    case kI2CTxCode: out.i2c_byte(c[1], r[0] == kI2CTxOk); return;
    // On a read the acknowledge comes from the master, so it is taken from the operand and not
    // from the reply.
    case kI2CRxCode: out.i2c_byte(r[0], c[1] != 0); return;
    case kI2CStopCode:
        if (r[0] == kI2CStopOk) out.i2c_stop();
        return;
    case kI2CSclClockCode:
        if (setting_in(r, kI2CSclClockOk)) out.scl_clock(r[0]);
        return;
    case kSpiClockCode:
        if (setting_in(r, kSpiClockOk)) out.spi_clock(r[0]);
        return;
    case kSpiConfigCode:
        if (setting_in(r, kSpiConfigOk)) out.spi_config(r[0]);
        return;
    case kSpiByteCode:
        if (r[1] == kSpiByteOk) out.spi_byte(c[1], r[0]);
        return;
    default: return;  // pins read, the parallel bus, scripts: nothing on I2C or SPI
    }
}

}  // namespace

StringEnd decode_string(const uint8_t* sent, unsigned sent_count, const uint8_t* reply, unsigned reply_count,
                        BusEvents& out) {
    StringEnd end;
    unsigned at = 0, got = 0;
    while (at < sent_count) {
        const CommandReply shape = command_reply(sent + at, sent_count - at);
        // An unknown or cut-off command ends the walk without setting unanswered.
        if (shape.command_length == 0 || shape.command_length > sent_count - at) return end;
        if (shape.open_ended) {
            // The block read is the last command its string carries.
            if (reply_count == got) {
                // Not one byte of the block's reply is here; if even one had come, the block would
                // be handed back for the caller to complete.
                end.unanswered = true;
                return end;
            }
            end.block_read = true;
            end.block.pec = sent[at + 1] == kBlockReadPECSub;
            end.block.addr = sent[at + 2] & 0xFE;
            end.block.cmd = sent[at + 3];
            end.reply_from = got;
            return end;
        }
        const unsigned answer = shape.data_bytes + (shape.has_status ? 1 : 0);
        // got never exceeds reply_count, so the unsigned subtraction cannot wrap.
        if (reply_count - got < answer) {
            end.unanswered = true;
            return end;
        }
        decode_command(out, sent + at, reply + got);
        at += shape.command_length;
        got += answer;
    }
    return end;
}

// A count of 3 with PEC gives 5. An empty reply gives the largest length, 257 or 258, so the
// result can shrink once the count byte is in and must be worked out again.
size_t block_read_length(const BlockRead& b, const std::vector<uint8_t>& reply) {
    const unsigned count = reply.empty() || reply[0] == 0 ? kNativeBlockArea : reply[0];
    return 1 + count + (b.pec ? 1 : 0);
}

void decode_block_read(const BlockRead& b, const std::vector<uint8_t>& reply, BusEvents& out) {
    if (reply.size() == 2 && reply[1] == kBoardFailure) {
        native_failed(out, b.addr, "native block read failed");
        return;
    }
    const size_t want = block_read_length(b, reply);
    // Clipping to want keeps a trailing status byte from being drawn as bus data.
    const size_t have = reply.size() < want ? reply.size() : want;
    if (have < want) out.note("native block read: the reply ended before the block did");
    out.i2c_start();
    out.i2c_byte(b.addr, true);
    out.i2c_byte(b.cmd, true);
    out.i2c_start();
    out.i2c_byte(uint8_t(b.addr | 1), true);
    // Compared with want, not have: in a reply cut short even the last byte drawn is acknowledged,
    // as the block went on.
    for (size_t i = 0; i < have; ++i) out.i2c_byte(reply[i], i + 1 < want);
    out.i2c_stop();
}

}  // namespace protocol
