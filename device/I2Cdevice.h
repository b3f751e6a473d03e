// One slave device on the board's I2C/SMBus bus: its name, the address in use
// and the candidate addresses at which it may answer. Registers are 16 bits
// and travel high byte first on the wire; the word calls here swap bytes so
// callers always see the device's own register value.
#ifndef DEVICE_I2CDEVICE_H
#define DEVICE_I2CDEVICE_H

#include <cstdint>
#include <functional>

#include "kespcomm/kespcomm.h"

class I2C_Device {
public:
    static constexpr unsigned int MaxAddresses = 32;

    uint8_t DeviceAddr;                    // 8-bit address used by every transfer
    bool Supports_SCL_400KHz;              // false: set SCL to 100 kHz before searching
    unsigned int DeviceAddrListCount;      // valid entries in DeviceAddrList, 1..32
    uint8_t DeviceAddrList[MaxAddresses];  // probe order; entry 0 is the default
    const char* DeviceName;                // must outlive the object

    // name: display name; default_addr8: 8-bit default address; then further
    // candidate addresses (int each, low 8 bits kept) ended by 0. Addresses
    // beyond the 32nd entry are not read.
    I2C_Device(const char* name, unsigned int default_addr8, ...);

    // SMBus Quick command to addr8; on success DeviceAddr becomes addr8.
    bool DevicePresent(uint8_t addr8);
    // Probes the candidates in list order; true at the first that answers.
    bool FindDevice();
    // Register cmd into *ptrData (high byte first on the wire). On failure
    // *ptrData is as the SMBus call left it.
    bool ReadWord_HiLo(uint8_t cmd, uint16_t* ptrData);
    // data to register cmd, high byte first on the wire.
    bool WriteWord_HiLo(uint8_t cmd, uint16_t data);
    // The same word transfers queued in a batch (KespBatch*); each returns
    // the transaction's index, or -1.
    int QueueReadWord_HiLo(KespBatch* batch, uint8_t cmd);
    int QueueWriteWord_HiLo(KespBatch* batch, uint8_t cmd, uint16_t data);
    // After the batch has run: the register value read by transaction
    // `index` into *ptrData; false (and *ptrData untouched) when it failed.
    static bool BatchWord_HiLo(const KespBatch* batch, int index, uint16_t* ptrData);
    // Asks the board for the SCL clock of this frequency descriptor; true when
    // the board answers with that descriptor and its success status.
    bool Select_SCL_Speed(uint8_t descriptor);
    bool Select_SCL_100KHz();
};

// Whether transaction `index` of a batch that has run succeeded. When the
// link failed before it was answered (the board gone, no reply, not run),
// `single` does it again on its own and gives the answer, so a caller
// behaves on a failing link as it does without batches.
bool answered_in_batch(const KespBatch* batch, unsigned index, const std::function<bool()>& single);

#endif
