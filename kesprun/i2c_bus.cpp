#include "i2c_bus.h"

#include <cerrno>

#include "board_session.h"
#include "kespcomm/kespcomm.h"

namespace kesprun {
namespace {

constexpr uint16_t kNativeWriteThenRead = 0x0020, kNativeBlockReadPec = 0x0100;
// The native write-then-read carries its counts in one byte each, and its
// reply (the bytes read and a status byte) must fit the link's 199-byte buffer.
constexpr unsigned kNativeMaxWrite = 255, kNativeMaxRead = 198;
constexpr uint8_t kOk[] = {0xB0, 0xB1, 0xB2, 0xB3};

uint8_t write_address(uint16_t addr) { return static_cast<uint8_t>(addr << 1); }
uint8_t read_address(uint16_t addr) { return static_cast<uint8_t>(addr << 1 | 1); }

// A row of I2C primitives (start, send, receive, stop), sent to the board in
// batches and checked reply by reply.
class PrimitiveRun {
public:
    void start(bool repeated) { add(0xA0, repeated ? 0x01 : 0x00, kOk[0], false, nullptr); }
    void send(uint8_t byte) { add(0xA1, byte, kOk[1], false, nullptr); }
    // into (null: the byte is dropped) must stay valid until the flush.
    void receive(bool acknowledge, uint8_t* into) { add(0xA2, acknowledge ? 0x01 : 0x00, kOk[2], true, into); }
    void stop() { add(0xA3, 0x00, kOk[3], false, nullptr); }
    // Sends what is queued. 0, or a negative errno for the first step that failed.
    int flush();

private:
    static constexpr size_t kBatch = 48;  // replies stay well inside the link's 199-byte buffer
    struct Step {
        uint8_t status;
        bool has_data;  // the reply is a data byte, then the status
        uint8_t* into;
    };
    void add(uint8_t code, uint8_t arg, uint8_t status, bool has_data, uint8_t* into);

    std::vector<uint8_t> tx_;
    std::vector<Step> steps_;
    size_t rx_ = 0;
    int error_ = 0;
};

void PrimitiveRun::add(uint8_t code, uint8_t arg, uint8_t status, bool has_data, uint8_t* into) {
    if (error_) return;
    tx_.push_back(code);
    tx_.push_back(arg);
    steps_.push_back({status, has_data, into});
    rx_ += has_data ? 2 : 1;
    if (steps_.size() >= kBatch) flush();
}

int PrimitiveRun::flush() {
    if (error_ || steps_.empty()) return error_;
    bool sent = KespCommStringWrite(tx_.data(), static_cast<unsigned>(tx_.size()), static_cast<unsigned>(rx_));
    unsigned got = KespCommResultCharCount();
    unsigned at = 0;
    for (const Step& step : steps_) {
        unsigned need = step.has_data ? 2 : 1;
        if (!sent || at + need > got) {
            error_ = -bus_errno();
            if (error_ == -ENXIO) error_ = -EIO;  // the board cut its reply short
            break;
        }
        if (KespCommResultChar(static_cast<int>(at + need - 1)) != step.status) {
            error_ = -ENXIO;
            break;
        }
        if (step.into) *step.into = KespCommResultChar(static_cast<int>(at));
        at += need;
    }
    tx_.clear();
    steps_.clear();
    rx_ = 0;
    return error_;
}

bool native_write_then_read(unsigned n_write, unsigned n_read) {
    return bKespUseNativeSMBusCommands && (nKespNativeSMBusCommandsBitmask & kNativeWriteThenRead) &&
           n_write <= kNativeMaxWrite && n_read <= kNativeMaxRead;
}

// One write, one read, or a write then a read to the same address, through
// the library's write-and-read (native where the board can, else portable).
int write_and_read(uint16_t addr, const std::vector<uint8_t>& out, std::vector<uint8_t>* in) {
    unsigned n_write = static_cast<unsigned>(out.size());
    unsigned n_read = in ? static_cast<unsigned>(in->size()) : 0;
    uint8_t none = 0;
    uint8_t* into = n_read ? in->data() : &none;
    unsigned got = 0;
    bool ok = native_write_then_read(n_write, n_read)
                  ? KespI2CWriteAndReadBytes(write_address(addr), n_write, n_read, out.data(), into, &got)
                  : KespI2CWriteAndReadBytes_portable(write_address(addr), n_write, n_read, out.data(), into, &got);
    if (!ok) return -bus_errno();
    return got == n_read ? 0 : -EIO;
}

bool simple_transfer(const std::vector<I2cMessage>& m) {
    for (const I2cMessage& msg : m)
        if (msg.flags & I2C_M_RECV_LEN) return false;
    if (m.size() == 1) return true;
    return m.size() == 2 && m[0].addr == m[1].addr && !(m[0].flags & (I2C_M_RD | I2C_M_STOP)) &&
           (m[1].flags & I2C_M_RD);
}

int receive_counted(PrimitiveRun& run, I2cMessage& msg) {
    unsigned extra = msg.data.empty() ? 1 : msg.data[0];  // count byte plus any PEC byte
    uint8_t count = 0;
    run.receive(true, &count);
    if (int err = run.flush()) return err;
    if (count == 0 || count > I2C_SMBUS_BLOCK_MAX) {
        run.receive(false, nullptr);  // ends the device's sending before the stop
        return -EPROTO;
    }
    msg.data.assign(count + extra, 0);
    msg.data[0] = count;
    for (size_t i = 1; i < msg.data.size(); ++i) run.receive(i + 1 < msg.data.size(), &msg.data[i]);
    return 0;
}

int primitive_transfer(std::vector<I2cMessage>& messages) {
    PrimitiveRun run;
    bool repeated = false;
    int err = 0;
    for (size_t i = 0; i < messages.size() && !err; ++i) {
        I2cMessage& msg = messages[i];
        bool read = msg.flags & I2C_M_RD;
        run.start(repeated);
        run.send(read ? read_address(msg.addr) : write_address(msg.addr));
        if (read && (msg.flags & I2C_M_RECV_LEN)) {
            err = receive_counted(run, msg);
        } else if (read) {
            for (size_t k = 0; k < msg.data.size(); ++k) run.receive(k + 1 < msg.data.size(), &msg.data[k]);
        } else {
            for (uint8_t byte : msg.data) run.send(byte);
        }
        repeated = !(msg.flags & I2C_M_STOP);
        if (!repeated && i + 1 < messages.size()) run.stop();
    }
    run.stop();
    int sent = run.flush();
    if (sent) {
        PrimitiveRun cleanup;  // leave the bus free whatever failed
        cleanup.stop();
        cleanup.flush();
    }
    return err ? err : sent;
}

// SMBus with PEC, built from messages: the PEC byte is appended to writes
// and read after the data of reads, over every address and data byte.
int smbus_with_pec(uint16_t addr, uint8_t rw, uint8_t cmd, uint32_t size, i2c_smbus_data& data) {
    const uint8_t wa = write_address(addr), ra = read_address(addr);
    std::vector<uint8_t> out;  // the bytes of the write part, after the address
    unsigned n_in = 0;         // data bytes read back, before the PEC
    bool read = rw == I2C_SMBUS_READ;
    switch (size) {
    case I2C_SMBUS_BYTE:
        if (read)
            n_in = 1;
        else
            out = {cmd};
        break;
    case I2C_SMBUS_BYTE_DATA:
        out = {cmd};
        if (read)
            n_in = 1;
        else
            out.push_back(data.byte);
        break;
    case I2C_SMBUS_WORD_DATA:
    case I2C_SMBUS_PROC_CALL:
        out = {cmd};
        if (!read || size == I2C_SMBUS_PROC_CALL) {
            out.push_back(static_cast<uint8_t>(data.word));
            out.push_back(static_cast<uint8_t>(data.word >> 8));
        }
        if (read || size == I2C_SMBUS_PROC_CALL) n_in = 2;
        break;
    case I2C_SMBUS_BLOCK_DATA:  // write only; block reads are block_read's
        out.assign(data.block, data.block + data.block[0] + 1);
        out.insert(out.begin(), cmd);
        break;
    default: return -EOPNOTSUPP;
    }
    std::vector<uint8_t> sum;  // what the PEC covers
    if (!out.empty()) {
        sum.push_back(wa);
        sum.insert(sum.end(), out.begin(), out.end());
    }
    if (n_in == 0) {
        out.push_back(PEC_crc8(sum.data(), static_cast<unsigned>(sum.size()), 0));
        return write_and_read(addr, out, nullptr);
    }
    std::vector<uint8_t> in(n_in + 1);
    if (int err = write_and_read(addr, out, &in)) return err;
    sum.push_back(ra);
    sum.insert(sum.end(), in.begin(), in.end() - 1);
    if (PEC_crc8(sum.data(), static_cast<unsigned>(sum.size()), 0) != in.back()) return -EBADMSG;
    if (n_in == 1)
        data.byte = in[0];
    else
        data.word = static_cast<uint16_t>(in[1] << 8 | in[0]);
    return 0;
}

// A block read with PEC from I2C primitives, for boards without the native
// one: the count byte decides how many bytes follow, then the PEC.
int block_read_pec_portable(uint16_t addr, uint8_t cmd, i2c_smbus_data& data) {
    std::vector<I2cMessage> m(2);
    m[0].addr = m[1].addr = addr;
    m[0].data = {cmd};
    m[1].flags = I2C_M_RD | I2C_M_RECV_LEN;
    m[1].data = {2};  // the count byte and the PEC
    if (int err = i2c_transfer(m)) return err;
    std::vector<uint8_t> sum = {write_address(addr), cmd, read_address(addr)};
    sum.insert(sum.end(), m[1].data.begin(), m[1].data.end() - 1);
    if (PEC_crc8(sum.data(), static_cast<unsigned>(sum.size()), 0) != m[1].data.back()) return -EBADMSG;
    for (size_t i = 0; i + 1 < m[1].data.size(); ++i) data.block[i] = m[1].data[i];
    return 0;
}

int block_read(uint16_t addr, uint8_t cmd, bool pec, i2c_smbus_data& data) {
    uint8_t count = 0, buf[I2C_SMBUS_BLOCK_MAX] = {};
    bool ok;
    if (pec) {
        if (!(nKespNativeSMBusCommandsBitmask & kNativeBlockReadPec)) return block_read_pec_portable(addr, cmd, data);
        ok = KespSMBusReadBlockPEC_native(write_address(addr), cmd, &count, buf, sizeof buf);
        if (!ok && count == 0) return -bus_errno();  // failed before the PEC was compared
    } else {
        ok = KespSMBusReadBlock(write_address(addr), cmd, &count, buf, sizeof buf);
        if (!ok) return -bus_errno();
    }
    if (count == 0 || count > I2C_SMBUS_BLOCK_MAX) return -EPROTO;
    if (!ok) return -EBADMSG;
    data.block[0] = count;
    for (unsigned i = 0; i < count; ++i) data.block[i + 1] = buf[i];
    return 0;
}

int i2c_block(uint16_t addr, uint8_t rw, uint8_t cmd, i2c_smbus_data& data) {
    unsigned n = data.block[0];
    if (n > I2C_SMBUS_BLOCK_MAX) return -EINVAL;
    if (rw == I2C_SMBUS_WRITE) {
        std::vector<uint8_t> out(data.block, data.block + n + 1);
        out[0] = cmd;
        return write_and_read(addr, out, nullptr);
    }
    std::vector<uint8_t> in(n);
    if (int err = write_and_read(addr, {cmd}, &in)) return err;
    for (unsigned i = 0; i < n; ++i) data.block[i + 1] = in[i];
    return 0;
}

int result(bool ok) { return ok ? 0 : -bus_errno(); }

}  // namespace

int i2c_transfer(std::vector<I2cMessage>& messages) {
    if (messages.empty()) return 0;
    if (!simple_transfer(messages)) return primitive_transfer(messages);
    I2cMessage& first = messages[0];
    if (messages.size() == 2) return write_and_read(first.addr, first.data, &messages[1].data);
    if (first.flags & I2C_M_RD) return write_and_read(first.addr, {}, &first.data);
    return write_and_read(first.addr, first.data, nullptr);
}

int smbus_transfer(uint16_t addr, bool pec, uint8_t rw, uint8_t cmd, uint32_t size, i2c_smbus_data& data) {
    const int a8 = write_address(addr);
    const bool read = rw == I2C_SMBUS_READ;
    if (size == I2C_SMBUS_BLOCK_DATA && !read && data.block[0] > I2C_SMBUS_BLOCK_MAX) return -EINVAL;
    if (size == I2C_SMBUS_BLOCK_DATA && read) return block_read(addr, cmd, pec, data);
    if (size == I2C_SMBUS_I2C_BLOCK_DATA) return i2c_block(addr, rw, cmd, data);
    if (pec && size != I2C_SMBUS_QUICK) return smbus_with_pec(addr, rw, cmd, size, data);
    switch (size) {
    case I2C_SMBUS_QUICK: return result(KespSMBusQuick(a8 | rw));
    case I2C_SMBUS_BYTE: return result(read ? KespSMBusReceiveByte(a8, &data.byte) : KespSMBusSendByte(a8, cmd));
    case I2C_SMBUS_BYTE_DATA:
        return result(read ? KespSMBusReadByte(a8, cmd, &data.byte) : KespSMBusWriteByte(a8, cmd, data.byte));
    case I2C_SMBUS_WORD_DATA:
        return result(read ? KespSMBusReadWord(a8, cmd, &data.word) : KespSMBusWriteWord(a8, cmd, data.word));
    case I2C_SMBUS_PROC_CALL: return result(KespSMBusProcessCall(a8, cmd, data.word, &data.word));
    case I2C_SMBUS_BLOCK_DATA:
        // A count of 0 means 256 to the library's block write; send it as plain bytes.
        if (data.block[0] == 0) return write_and_read(addr, {cmd, 0}, nullptr);
        return result(KespSMBusWriteBlock(a8, cmd, data.block[0], data.block + 1));
    default: return -EOPNOTSUPP;  // block process call; host notify is no master transaction
    }
}

unsigned long i2c_functionality() {
    return I2C_FUNC_I2C | I2C_FUNC_SMBUS_PEC | I2C_FUNC_SMBUS_QUICK | I2C_FUNC_SMBUS_BYTE | I2C_FUNC_SMBUS_BYTE_DATA |
           I2C_FUNC_SMBUS_WORD_DATA | I2C_FUNC_SMBUS_PROC_CALL | I2C_FUNC_SMBUS_BLOCK_DATA | I2C_FUNC_SMBUS_I2C_BLOCK;
}

}  // namespace kesprun
