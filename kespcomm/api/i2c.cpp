// I2C bus conditions and the combined write-then-read transaction.
//
// The native form is a row of the transaction table (smbus_transaction.h):
// write-then-read with the caller's bytes as its payload. The portable form
// is not: it sends one primitive per board exchange and keeps what was read
// before a failure, where the table's rows go as one all-or-nothing command.
#include <cstring>
#include <optional>

#include "executor.h"
#include "protocol/commands.h"
#include "fault.h"
#include "api/i2c_primitives.h"
#include "library.h"
#include "api/smbus_transaction.h"

namespace {

using smbus::kWriteAndRead;

// Sends one primitive as a command string of its own and judges its reply.
bool primitive(protocol::Step step) {
    protocol::Plan plan = protocol::i2c_steps({step});
    return executor::execute_one(current_board(), plan, executor::plain_call()) == KESP_FAULT_NONE;
}

// Sends an address byte: a send not acknowledged is a missing device.
bool send_address(uint8_t address) { return primitive({protocol::Step::SendAddress, address}); }

bool receive(uint8_t acknowledge, uint8_t& dataReceived) {
    return primitive({protocol::Step::Receive, acknowledge, &dataReceived});
}

// Steps 4 to 6 of the portable transaction; false at the first failed step.
bool portable_body(uint8_t addr8, unsigned n_write, unsigned n_read, const uint8_t* write_buf, uint8_t* received_data,
                   unsigned& count) {
    const uint8_t write_address = addr8 & 0xFE;
    const uint8_t read_address = addr8 | 0x01;
    if (n_write != 0) {
        if (!send_address(write_address)) return false;
        for (unsigned i = 0; i < n_write; ++i)
            if (!I2C_Tx(write_buf[i])) return false;
        if (n_read != 0 && !(I2C_Repeated_Start() && send_address(read_address))) return false;
    } else if (!send_address(n_read != 0 ? read_address : write_address)) {
        return false;
    }
    for (unsigned i = 0; i < n_read; ++i) {
        const bool last = i + 1 == n_read;
        if (!(last ? I2C_RxLast(received_data[count]) : I2C_RxMore(received_data[count]))) return false;
        ++count;
    }
    return true;
}

// Null buffers for counts that are not 0 are refused.
bool write_and_read_buffers(unsigned write_count, unsigned read_count, const uint8_t* write, const uint8_t* read) {
    return fault::buffer(write, write_count, "KespI2CWriteAndReadBytes") &&
           fault::buffer(read, read_count, "KespI2CWriteAndReadBytes");
}

}  // namespace

bool I2C_Start() { return primitive({protocol::Step::Start, 0x00}); }
bool I2C_Repeated_Start() { return primitive({protocol::Step::RepeatedStart, 0x01}); }
bool I2C_Tx(uint8_t data) { return primitive({protocol::Step::SendData, data}); }
bool I2C_RxMore(uint8_t& dataReceived) { return receive(0x01, dataReceived); }
bool I2C_RxLast(uint8_t& dataReceived) { return receive(0x00, dataReceived); }
bool I2C_Stop() { return primitive({protocol::Step::Stop, 0x00}); }

bool KespI2CWriteAndReadBytes(int DeviceAddr8, unsigned int I2C_nWrite, unsigned int requested_data_count,
                              const uint8_t* I2C_WriteBuf, uint8_t* received_data, unsigned int* pReceived_data_count) {
    const BoardCall call;
    auto form = *current_board().use_native ? KespI2CWriteAndReadBytes_native : KespI2CWriteAndReadBytes_portable;
    return form(DeviceAddr8, I2C_nWrite, requested_data_count, I2C_WriteBuf, received_data, pReceived_data_count);
}

bool KespI2CWriteAndReadBytes_portable(int DeviceAddr8, unsigned int I2C_nWrite, unsigned int requested_data_count,
                                       const uint8_t* I2C_WriteBuf, uint8_t* received_data,
                                       unsigned int* pReceived_data_count) {
    unsigned int dummy_received_data_count = 0;
    const BoardCall call;
    if (!write_and_read_buffers(I2C_nWrite, requested_data_count, I2C_WriteBuf, received_data)) return false;
    listing_comment(true, "KespI2CWriteAndReadBytes_portable(addr=0x%2.2x, I2C_nWrite=%d, requested_data_count=%d)",
                    static_cast<unsigned>(DeviceAddr8 & 0xFF), static_cast<int>(I2C_nWrite),
                    static_cast<int>(requested_data_count));
    unsigned& count = pReceived_data_count ? *pReceived_data_count : dummy_received_data_count;
    count = 0;
    if (!I2C_Start()) return false;
    if (!portable_body(uint8_t(DeviceAddr8), I2C_nWrite, requested_data_count, I2C_WriteBuf, received_data, count)) {
        fault::Keep keep;
        I2C_Stop();
        return false;
    }
    if (!I2C_Stop()) return false;
    listing_comment(false, "received %d bytes", static_cast<int>(count));
    return true;
}

bool KespI2CWriteAndReadBytes_native(int DeviceAddr8, unsigned int I2C_nWrite, unsigned int requested_data_count,
                                     const uint8_t* I2C_WriteBuf, uint8_t* received_data,
                                     unsigned int* pReceived_data_count) {
    unsigned int dummy_received_data_count = 0;
    const BoardCall call;
    if (!write_and_read_buffers(I2C_nWrite, requested_data_count, I2C_WriteBuf, received_data)) return false;
    const smbus::Request r = {uint8_t(DeviceAddr8), 0, 0, I2C_WriteBuf, I2C_nWrite, requested_data_count};
    // Counts that do not fit the command's count bytes go the portable way
    // rather than being cut to their low byte.
    const uint8_t sub = smbus::native_sub_for(kWriteAndRead, r);
    if (sub == 0)
        return KespI2CWriteAndReadBytes_portable(DeviceAddr8, I2C_nWrite, requested_data_count, I2C_WriteBuf,
                                                 received_data, pReceived_data_count);
    unsigned& count = pReceived_data_count ? *pReceived_data_count : dummy_received_data_count;
    count = 0;
    const std::optional<smbus::Received> got = smbus::run_native_sub(kWriteAndRead, sub, r);
    if (!got) return false;
    if (got->count != 0) std::memcpy(received_data, got->bytes, got->count);
    count = got->count;
    return true;
}
