/*
 * Answers the ioctl, read and write calls made on an I2C device file. Arguments are copied in from
 * the caller's memory, checked, and passed to i2c_transfer or smbus_transfer; what was read is
 * then copied back. The address set by I2C_SLAVE and the PEC setting are kept in the object: read,
 * write and I2C_SMBUS use the address, only I2C_SMBUS uses PEC, and I2C_RDWR messages bring their
 * own addresses. Failures come back as negative errno values, and setting errno is left to the
 * caller.
 */
#include "i2c_dev.h"

#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "i2c_bus.h"
#include "user_memory.h"

namespace kesprun {
namespace {

// The most bytes in one message: take_message refuses a longer one, while read and write cut the
// count down to it.
constexpr size_t kMaxMessage = 8192;
constexpr uint16_t kCarriedFlags = I2C_M_RD | I2C_M_STOP | I2C_M_RECV_LEN | I2C_M_DMA_SAFE;

bool known_size(uint32_t size) {
    switch (size) {
    case I2C_SMBUS_QUICK:
    case I2C_SMBUS_BYTE:
    case I2C_SMBUS_BYTE_DATA:
    case I2C_SMBUS_WORD_DATA:
    case I2C_SMBUS_PROC_CALL:
    case I2C_SMBUS_BLOCK_DATA:
    case I2C_SMBUS_I2C_BLOCK_BROKEN:
    case I2C_SMBUS_BLOCK_PROC_CALL:
    case I2C_SMBUS_I2C_BLOCK_DATA: return true;
    default: return false;
    }
}

// How many bytes pass between the caller and the data union. Sizes other than byte and word take
// the whole block array, which has the count in block[0].
size_t data_size(uint32_t size) {
    if (size == I2C_SMBUS_BYTE || size == I2C_SMBUS_BYTE_DATA) return sizeof(uint8_t);
    if (size == I2C_SMBUS_WORD_DATA || size == I2C_SMBUS_PROC_CALL) return sizeof(uint16_t);
    return sizeof(i2c_smbus_data::block);
}

// Checks one message as i2c-dev does before the transfer and reads its
// buffer in. 0 or a negative errno.
int take_message(const i2c_msg& m, I2cMessage& out) {
    if (m.len > kMaxMessage) return -EINVAL;
    out.addr = m.addr;
    out.flags = m.flags & ~I2C_M_DMA_SAFE;
    out.data.assign(m.len, 0);
    if (!copy_from_user(out.data.data(), m.buf, m.len)) return -EFAULT;
    if (m.flags & I2C_M_RECV_LEN) {
        // The length test comes before data[0] is read, as an empty message has no first byte.
        // With data[0] of 1 the buffer must hold 1 + 32 = 33 bytes.
        if (!(m.flags & I2C_M_RD) || m.len == 0 || out.data[0] < 1 || m.len < out.data[0] + I2C_SMBUS_BLOCK_MAX)
            return -EINVAL;
        // buf[0] is what the caller reads besides the block: the count byte,
        // and a PEC byte when 2, which the bus does not read after a block.
        if (out.data[0] != 1) return -EOPNOTSUPP;
    }
    if (m.flags & ~kCarriedFlags) return -EOPNOTSUPP;  // ten-bit addresses, protocol mangling
    if (m.addr > 0x7F) return -EINVAL;
    return 0;
}

}  // namespace

long I2cFile::ioctl(unsigned long request, unsigned long arg) {
    switch (request) {
    case I2C_SLAVE:
    case I2C_SLAVE_FORCE:
        if (arg > 0x7F) return -EINVAL;
        addr_ = static_cast<unsigned>(arg);
        return 0;
    case I2C_TENBIT: return arg ? -EOPNOTSUPP : 0;
    case I2C_PEC: pec_ = arg != 0; return 0;
    case I2C_FUNCS: {
        unsigned long funcs = i2c_functionality();
        return copy_to_user(reinterpret_cast<void*>(arg), &funcs, sizeof funcs) ? 0 : -EFAULT;
    }
    case I2C_RDWR: return rdwr(arg);
    case I2C_SMBUS: return smbus(arg);
    case I2C_RETRIES:
        if (arg > INT_MAX) return -EINVAL;
        retries_ = arg;
        return 0;
    case I2C_TIMEOUT:
        if (arg > INT_MAX) return -EINVAL;
        timeout_ = arg;
        return 0;
    default: return -ENOTTY;
    }
}

long I2cFile::smbus(unsigned long arg) {
    i2c_smbus_ioctl_data req;
    if (!copy_from_user(&req, reinterpret_cast<void*>(arg), sizeof req)) return -EFAULT;
    if (req.read_write != I2C_SMBUS_READ && req.read_write != I2C_SMBUS_WRITE) return -EINVAL;
    if (!known_size(req.size)) return -EINVAL;
    i2c_smbus_data data{};
    // These two have no data to pass: a byte write sends the command byte itself, so the caller's
    // data pointer may be null here.
    if (req.size == I2C_SMBUS_QUICK || (req.size == I2C_SMBUS_BYTE && req.read_write == I2C_SMBUS_WRITE))
        return smbus_transfer(static_cast<uint16_t>(addr_), pec_, req.read_write, req.command, req.size, data);
    if (!req.data) return -EINVAL;
    uint32_t size = req.size;
    size_t n = data_size(size);
    bool read = req.read_write == I2C_SMBUS_READ;
    // Process calls send data before they read, and an I2C block read takes its length from
    // block[0], so these copy the caller's data in even when reading.
    if (size == I2C_SMBUS_PROC_CALL || size == I2C_SMBUS_BLOCK_PROC_CALL || size == I2C_SMBUS_I2C_BLOCK_DATA || !read) {
        if (!copy_from_user(&data, req.data, n)) return -EFAULT;
    }
    // The old size code brings no length for a read, so a full block of 32 bytes is asked for.
    if (size == I2C_SMBUS_I2C_BLOCK_BROKEN) {
        size = I2C_SMBUS_I2C_BLOCK_DATA;
        if (read) data.block[0] = I2C_SMBUS_BLOCK_MAX;
    }
    int err = smbus_transfer(static_cast<uint16_t>(addr_), pec_, req.read_write, req.command, size, data);
    if (err) return err;
    if (read || size == I2C_SMBUS_PROC_CALL || size == I2C_SMBUS_BLOCK_PROC_CALL) {
        if (!copy_to_user(req.data, &data, n)) return -EFAULT;
    }
    return 0;
}

long I2cFile::rdwr(unsigned long arg) {
    i2c_rdwr_ioctl_data req;
    if (!copy_from_user(&req, reinterpret_cast<void*>(arg), sizeof req)) return -EFAULT;
    if (!req.msgs || req.nmsgs == 0 || req.nmsgs > I2C_RDWR_IOCTL_MAX_MSGS) return -EINVAL;
    std::vector<i2c_msg> user(req.nmsgs);
    if (!copy_from_user(user.data(), req.msgs, user.size() * sizeof(i2c_msg))) return -EFAULT;
    std::vector<I2cMessage> messages(user.size());
    // Every message is checked before the first goes out, so a bad third message leaves the bus
    // untouched.
    for (size_t i = 0; i < user.size(); ++i)
        if (int err = take_message(user[i], messages[i])) return err;
    if (int err = i2c_transfer(messages)) return err;
    for (size_t i = 0; i < user.size(); ++i) {
        if (!(user[i].flags & I2C_M_RD)) continue;
        // The size is the message's own after the transfer, which for I2C_M_RECV_LEN can be less
        // than the caller's len.
        if (!copy_to_user(user[i].buf, messages[i].data.data(), messages[i].data.size())) return -EFAULT;
    }
    return static_cast<long>(req.nmsgs);
}

ssize_t I2cFile::read(void* buf, size_t count) {
    // A read of 10000 bytes becomes one of 8192, and the result tells the caller so.
    if (count > kMaxMessage) count = kMaxMessage;
    std::vector<I2cMessage> m(1);
    m[0].addr = static_cast<uint16_t>(addr_);
    m[0].flags = I2C_M_RD;
    m[0].data.assign(count, 0);
    if (int err = i2c_transfer(m)) return err;
    return copy_to_user(buf, m[0].data.data(), count) ? static_cast<ssize_t>(count) : -EFAULT;
}

ssize_t I2cFile::write(const void* buf, size_t count) {
    if (count > kMaxMessage) count = kMaxMessage;
    std::vector<I2cMessage> m(1);
    m[0].addr = static_cast<uint16_t>(addr_);
    m[0].data.assign(count, 0);
    if (!copy_from_user(m[0].data.data(), buf, count)) return -EFAULT;
    if (int err = i2c_transfer(m)) return err;
    return static_cast<ssize_t>(count);
}

}  // namespace kesprun
