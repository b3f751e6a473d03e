/*
 * Carries I2C messages and SMBus transactions to the board through the kespcomm library and turns
 * a library fault into a negative errno. i2c_transfer cuts its message list into runs that end at
 * a stop, and transfer_run makes one library call of each run, on the buffers the messages own.
 * smbus_transfer copies the caller's data into the library's form and back. No state is kept here
 * between calls.
 */
#include "i2c_bus.h"

#include <cerrno>
#include <cstring>

#include "board_session.h"
#include "kespcomm/kespcomm.h"

namespace kesprun {

namespace {

// smbus_transfer copies one into the other with memcpy in both directions, which needs equal
// sizes.
static_assert(sizeof(KespSMBusData) == sizeof(i2c_smbus_data), "the library's SMBus data is the kernel's");
static_assert(I2C_M_RD == KESP_I2C_M_RD && I2C_M_RECV_LEN == KESP_I2C_M_RECV_LEN, "the kernel's message flags");
static_assert(I2C_FUNC_I2C == KESP_I2C_FUNC_I2C && I2C_FUNC_SMBUS_PEC == KESP_I2C_FUNC_SMBUS_PEC &&
                  I2C_FUNC_SMBUS_BLOCK_PROC_CALL == KESP_I2C_FUNC_SMBUS_BLOCK_PROC_CALL &&
                  I2C_FUNC_SMBUS_QUICK == KESP_I2C_FUNC_SMBUS_QUICK &&
                  I2C_FUNC_SMBUS_READ_BYTE == KESP_I2C_FUNC_SMBUS_READ_BYTE &&
                  I2C_FUNC_SMBUS_WRITE_BYTE == KESP_I2C_FUNC_SMBUS_WRITE_BYTE &&
                  I2C_FUNC_SMBUS_READ_BYTE_DATA == KESP_I2C_FUNC_SMBUS_READ_BYTE_DATA &&
                  I2C_FUNC_SMBUS_WRITE_BYTE_DATA == KESP_I2C_FUNC_SMBUS_WRITE_BYTE_DATA &&
                  I2C_FUNC_SMBUS_READ_WORD_DATA == KESP_I2C_FUNC_SMBUS_READ_WORD_DATA &&
                  I2C_FUNC_SMBUS_WRITE_WORD_DATA == KESP_I2C_FUNC_SMBUS_WRITE_WORD_DATA &&
                  I2C_FUNC_SMBUS_PROC_CALL == KESP_I2C_FUNC_SMBUS_PROC_CALL &&
                  I2C_FUNC_SMBUS_READ_BLOCK_DATA == KESP_I2C_FUNC_SMBUS_READ_BLOCK_DATA &&
                  I2C_FUNC_SMBUS_WRITE_BLOCK_DATA == KESP_I2C_FUNC_SMBUS_WRITE_BLOCK_DATA &&
                  I2C_FUNC_SMBUS_READ_I2C_BLOCK == KESP_I2C_FUNC_SMBUS_READ_I2C_BLOCK &&
                  I2C_FUNC_SMBUS_WRITE_I2C_BLOCK == KESP_I2C_FUNC_SMBUS_WRITE_I2C_BLOCK,
              "the kernel's functionality bits");

// One library transfer: the messages from first up to the next stop.
int transfer_run(I2cMessage* first, size_t count) {
    std::vector<KespI2CMessage> list(count);
    for (size_t i = 0; i < count; ++i) {
        I2cMessage& m = first[i];
        list[i].addr = m.addr;
        // I2C_M_STOP is left out: a run ends where the stop belongs, so the end of the library
        // call gives it.
        list[i].flags = m.flags & (I2C_M_RD | I2C_M_RECV_LEN);
        list[i].len = static_cast<uint16_t>(m.data.size());
        list[i].buf = m.data.data();
    }
    if (!KespI2CTransfer(list.data(), static_cast<unsigned>(count))) return library_error();
    // The library leaves in len how many bytes it read, so a block with count byte 4 shrinks the
    // buffer to 5 bytes.
    for (size_t i = 0; i < count; ++i)
        if (first[i].flags & I2C_M_RECV_LEN) first[i].data.resize(list[i].len);
    return 0;
}

}  // namespace

int i2c_transfer(std::vector<I2cMessage>& messages) {
    size_t begin = 0;
    for (size_t i = 0; i < messages.size(); ++i) {
        // With three messages and the stop flag on the second, transfer_run is called for messages
        // 0 and 1, then for message 2. The last message ends a run with or without the flag.
        if (!(messages[i].flags & I2C_M_STOP) && i + 1 < messages.size()) continue;
        if (int err = transfer_run(&messages[begin], i + 1 - begin)) return err;
        begin = i + 1;
    }
    return 0;
}

int smbus_transfer(uint16_t addr, bool pec, uint8_t rw, uint8_t cmd, uint32_t size, i2c_smbus_data& data) {
    KespSMBusData d;
    std::memcpy(&d, &data, sizeof d);
    if (!KespSMBusTransfer(addr, rw, cmd, static_cast<int>(size), &d, pec)) return library_error();
    std::memcpy(&data, &d, sizeof d);
    return 0;
}

unsigned long i2c_functionality() { return KespI2CFunctionality(); }

}  // namespace kesprun
