// KespSMBusTransfer: an SMBus transaction built as I2C messages (as Linux's
// i2c_smbus_xfer_emulated builds them) and carried out by the transfer layer,
// with the PEC added and checked here for every size that has one.
#include <cstring>

#include "fault.h"
#include "library.h"
#include "api/transfer.h"

namespace {

using transfer::Message;

// Room for the longest write (command, count, 32 bytes, PEC) and read
// (count, 32 bytes, PEC).
constexpr unsigned kWriteRoom = 2 + KESP_SMBUS_BLOCK_MAX + 1;
constexpr unsigned kReadRoom = 1 + KESP_SMBUS_BLOCK_MAX + 1;

// PEC_crc8 over the messages as they travel: each address byte, then the
// message's bytes; the last message without its last `drop` bytes.
uint8_t pec_of(const Message* m, unsigned n, unsigned drop) {
    uint8_t crc = 0;
    for (unsigned i = 0; i < n; ++i) {
        const uint8_t address = transfer::address_byte(m[i]);
        crc = PEC_crc8(&address, 1, crc);
        crc = PEC_crc8(m[i].buf, m[i].len - (i + 1 == n ? drop : 0), crc);
    }
    return crc;
}

bool block_count_ok(const KespSMBusData* data) {
    return data && data->block[0] >= 1 && data->block[0] <= KESP_SMBUS_BLOCK_MAX;
}

struct Built {
    Message m[2];
    unsigned n = 1;
    int fault = KESP_FAULT_NONE;
};

// The messages of a transaction; fault KESP_FAULT_INVALID or _UNSUPPORTED
// when its arguments have none.
void build(Built& b, uint8_t addr7, bool reading, uint8_t cmd, int size, const KespSMBusData* data, uint8_t* out,
           uint8_t* in) {
    Message& w = b.m[0];
    Message& r = b.m[1];
    w = {addr7, false, false, 1, out, 0, 0};
    r = {addr7, true, false, 0, in, 0, 0};
    out[0] = cmd;
    const auto then_read = [&](unsigned len) {
        r.len = len;
        b.n = 2;
    };
    const auto then_read_block = [&] {
        r.recv_len = true;
        r.room = kReadRoom;
        b.n = 2;
    };
    const auto needs = [&](bool ok) {
        if (!ok) b.fault = KESP_FAULT_INVALID;
        return ok;
    };
    switch (size) {
    case KESP_SMBUS_QUICK: w = {addr7, reading, false, 0, out, 0, 0}; break;
    case KESP_SMBUS_BYTE:
        if (reading && needs(data != nullptr)) w = {addr7, true, false, 1, in, 0, 0};
        break;
    case KESP_SMBUS_BYTE_DATA:
        if (!needs(data != nullptr)) break;
        if (reading)
            then_read(1);
        else {
            out[1] = data->byte;
            w.len = 2;
        }
        break;
    case KESP_SMBUS_WORD_DATA:
    case KESP_SMBUS_PROC_CALL:
        if (!needs(data != nullptr)) break;
        if (reading && size == KESP_SMBUS_WORD_DATA) {
            then_read(2);
        } else {
            out[1] = uint8_t(data->word);
            out[2] = uint8_t(data->word >> 8);
            w.len = 3;
            if (size == KESP_SMBUS_PROC_CALL) then_read(2);
        }
        break;
    case KESP_SMBUS_BLOCK_DATA:
    case KESP_SMBUS_BLOCK_PROC_CALL:
        if (reading && size == KESP_SMBUS_BLOCK_DATA) {
            if (needs(data != nullptr)) then_read_block();
        } else if (needs(block_count_ok(data))) {
            std::memcpy(out + 1, data->block, 1u + data->block[0]);
            w.len = 2u + data->block[0];
            if (size == KESP_SMBUS_BLOCK_PROC_CALL) then_read_block();
        }
        break;
    case KESP_SMBUS_I2C_BLOCK_DATA:
        if (!needs(block_count_ok(data))) break;
        if (reading) {
            then_read(data->block[0]);
        } else {
            std::memcpy(out + 1, data->block + 1, data->block[0]);
            w.len = 1u + data->block[0];
        }
        break;
    default: b.fault = KESP_FAULT_UNSUPPORTED;
    }
}

// What a read delivers into data.
void deliver(int size, const Message& r, KespSMBusData* data) {
    switch (size) {
    case KESP_SMBUS_BYTE:
    case KESP_SMBUS_BYTE_DATA: data->byte = r.buf[0]; break;
    case KESP_SMBUS_WORD_DATA:
    case KESP_SMBUS_PROC_CALL: data->word = uint16_t(r.buf[0] | (r.buf[1] << 8)); break;
    case KESP_SMBUS_BLOCK_DATA:
    case KESP_SMBUS_BLOCK_PROC_CALL: std::memcpy(data->block, r.buf, 1u + r.buf[0]); break;
    case KESP_SMBUS_I2C_BLOCK_DATA: std::memcpy(data->block + 1, r.buf, data->block[0]); break;
    default: break;
    }
}

int smbus_transfer(int address7, int read_write, int command, int size, KespSMBusData* data, bool pec) {
    if (address7 < 0 || address7 > 0x7F || (read_write != KESP_SMBUS_WRITE && read_write != KESP_SMBUS_READ))
        return KESP_FAULT_INVALID;
    uint8_t out[kWriteRoom];
    uint8_t in[kReadRoom];
    Built b;
    build(b, uint8_t(address7), read_write == KESP_SMBUS_READ, uint8_t(command), size, data, out, in);
    if (b.fault != KESP_FAULT_NONE) return b.fault;
    Message& last = b.m[b.n - 1];
    const bool with_pec = pec && size != KESP_SMBUS_QUICK && size != KESP_SMBUS_I2C_BLOCK_DATA;
    if (with_pec) {
        if (!last.read)
            out[last.len] = pec_of(b.m, b.n, 0), ++last.len;
        else if (last.recv_len)
            last.extra = 1;
        else
            ++last.len;
    }
    const int f = transfer::run(b.m, b.n);
    if (f != KESP_FAULT_NONE) return f;
    if (!last.read || size == KESP_SMBUS_QUICK) return KESP_FAULT_NONE;
    if (with_pec) {
        const uint8_t expected = pec_of(b.m, b.n, 1);
        const uint8_t received = last.buf[last.len - 1];
        if (received != expected) {
            listing_comment(false, "PEC FAILED: received 0x%2.2X, computed 0x%2.2X", received, expected);
            return KESP_FAULT_PEC;
        }
    }
    deliver(size, last, data);
    return KESP_FAULT_NONE;
}

}  // namespace

extern "C" bool KespSMBusTransfer(int address7, int read_write, int command, int size, KespSMBusData* data, bool pec) {
    const BoardCall call;
    listing_comment(true, "KespSMBusTransfer(addr=0x%2.2x, read_write=%d, command=0x%2.2x, size=%d, pec=%d)",
                    static_cast<unsigned>(address7 & 0xFF), read_write, static_cast<unsigned>(command & 0xFF), size,
                    pec ? 1 : 0);
    const int f = command < 0 || command > 0xFF ? KESP_FAULT_INVALID
                                                : smbus_transfer(address7, read_write, command, size, data, pec);
    fault::set(f);
    if (f != KESP_FAULT_NONE) listing_comment(false, "FAILED (%s)", KespFaultText(f));
    return f == KESP_FAULT_NONE;
}
