/*
 * Turns register accesses on one bus slave into the library's SMBus calls. A successful probe sets
 * DeviceAddr, which the word transfers, single or queued, then use, so a search has to come before
 * them if the chip may not be at its default address. Words are swapped before a write and after a
 * read; a queued read is swapped when BatchWord_HiLo fetches it, once the batch has run.
 */
#include "device/I2Cdevice.h"

#include <cstdarg>

#include "kespcomm/kespcomm.h"

namespace {

// 0x1234 becomes 0x3412, and a second swap restores it, so reads and writes can share this.
uint16_t swap_bytes(uint16_t word) { return static_cast<uint16_t>(((word & 0xFF) << 8) | (word >> 8)); }

}  // namespace

I2C_Device::I2C_Device(const char* name, unsigned int default_addr8, ...)
    : DeviceAddr(static_cast<uint8_t>(default_addr8)),
      Supports_SCL_400KHz(true),
      DeviceAddrListCount(1),
      DeviceAddrList{},
      DeviceName(name) {
    DeviceAddrList[0] = static_cast<uint8_t>(default_addr8);
    va_list further;
    va_start(further, default_addr8);
    // The count is tested before the next argument is fetched, so a full list needs no terminating
    // 0.
    while (DeviceAddrListCount < MaxAddresses) {
        int addr = va_arg(further, int);
        if (addr == 0) break;
        DeviceAddrList[DeviceAddrListCount++] = static_cast<uint8_t>(addr);
    }
    va_end(further);
}

bool I2C_Device::DevicePresent(uint8_t addr8) {
    if (!KespSMBusQuick(addr8)) return false;
    DeviceAddr = addr8;
    return true;
}

bool I2C_Device::FindDevice() {
    // One by one: an address after the one that answers is never sent to.
    for (unsigned int i = 0; i < DeviceAddrListCount; ++i)
        if (DevicePresent(DeviceAddrList[i])) return true;
    return false;
}

bool answered_in_batch(const KespBatch* batch, unsigned index, const std::function<bool()>& single) {
    // The library's fault codes: 2 the board went away, 3 no reply; -1 not run.
    const int fault = KespBatchFault(batch, index);
    if (fault == 0) return true;
    // Other nonzero faults are final, and the transaction is not repeated.
    if (fault == 2 || fault == 3 || fault == -1 || batch == nullptr) return single();
    return false;
}

bool I2C_Device::ReadWord_HiLo(uint8_t cmd, uint16_t* ptrData) {
    if (!KespSMBusReadWord(DeviceAddr, cmd, ptrData)) return false;
    *ptrData = swap_bytes(*ptrData);
    return true;
}

bool I2C_Device::WriteWord_HiLo(uint8_t cmd, uint16_t data) {
    return KespSMBusWriteWord(DeviceAddr, cmd, swap_bytes(data));
}

int I2C_Device::QueueReadWord_HiLo(KespBatch* batch, uint8_t cmd) {
    return KespBatchSMBusReadWord(batch, DeviceAddr, cmd);
}

int I2C_Device::QueueWriteWord_HiLo(KespBatch* batch, uint8_t cmd, uint16_t data) {
    return KespBatchSMBusWriteWord(batch, DeviceAddr, cmd, swap_bytes(data));
}

bool I2C_Device::BatchWord_HiLo(const KespBatch* batch, int index, uint16_t* ptrData) {
    uint16_t word = 0;
    // The sign test must precede the cast: an index of -1 from a failed queueing would become a
    // huge unsigned number.
    if (index < 0 || !KespBatchResult(batch, static_cast<unsigned>(index), &word)) return false;
    *ptrData = swap_bytes(word);
    return true;
}

bool I2C_Device::Select_SCL_Speed(uint8_t descriptor) {
    uint8_t in_force = 0;
    return KespClockCommand(KESP_CLOCK_I2C_SCL, descriptor, &in_force) == KESP_CLOCK_IN_FORCE && in_force == descriptor;
}

bool I2C_Device::Select_SCL_100KHz() { return Select_SCL_Speed(KESP_DESCRIPTOR_100KHZ); }
