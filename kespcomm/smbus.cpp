// SMBus byte and word transactions: the portable form (a row of I2C
// primitives sent as one command string), the native form (one board
// command), the dispatchers that choose between them, and the capability query.
//
// Every transaction is one row of a table that gives its shape; two
// functions, one per form, carry out any row.
#include <cstdio>
#include <optional>

#include "board_protocol.h"
#include "i2c_primitives.h"
#include "library.h"

uint16_t nKespNativeSMBusCommandsBitmask = 0;
bool bKespSupportsNativeSMBusCommands = false;
bool bKespUseNativeSMBusCommands = false;

namespace {

constexpr uint16_t kMaskWhenQueryUnanswered = 0x0003;

// One I2C primitive of a portable transaction, by what its operand is.
enum class Prim : uint8_t {
    Start,          // S
    RepeatedStart,  // Sr
    TxAddress,      // T(address as given)
    TxWriteAddress, // T(address & 0xFE)
    TxReadAddress,  // T(address | 0x01)
    TxCmd,          // T(cmd)
    TxDataByte,     // T(data)
    TxDataLow,      // T(low byte of the word)
    TxDataHigh,     // T(high byte of the word)
    RxMore,         // R+
    RxLast,         // R-
    Stop,           // P
};

// What the caller passes besides the address (also the native payload, in order).
enum class Args : uint8_t { Addr, AddrCmd, AddrCmdByte, AddrCmdWord };
// What the transaction returns: the received bytes, low byte first.
enum class Result : uint8_t { None, Byte, Word };

struct Transaction {
    const char* name;  // API name without the form's suffix
    Args args;
    Result result;
    uint8_t n_steps;
    Prim steps[10];     // the portable form
    uint8_t native_sub; // the native form: quick (address as given) or write-then-read
    uint16_t native_mask;
    bool native_lazy_init;
};

using enum Prim;

// Quick Command has two portable shapes: with bit 0 of the address set it reads a byte.
const Transaction kQuickWrite = {"KespSMBusQuick", Args::Addr, Result::None, 3,
                                 {Start, TxAddress, Stop}, kQuickSub, kMaskQuick, true};
const Transaction kQuickRead = {"KespSMBusQuick", Args::Addr, Result::None, 4,
                                {Start, TxAddress, RxLast, Stop}, kQuickSub, kMaskQuick, true};
const Transaction kSendByte = {"KespSMBusSendByte", Args::AddrCmd, Result::None, 4,
                               {Start, TxWriteAddress, TxCmd, Stop}, kWriteThenReadSub, kMaskWriteThenRead, true};
const Transaction kReceiveByte = {"KespSMBusReceiveByte", Args::Addr, Result::Byte, 4,
                                  {Start, TxReadAddress, RxLast, Stop}, kWriteThenReadSub, kMaskWriteThenRead, false};
const Transaction kWriteByte = {"KespSMBusWriteByte", Args::AddrCmdByte, Result::None, 5,
                                {Start, TxWriteAddress, TxCmd, TxDataByte, Stop},
                                kWriteThenReadSub, kMaskWriteThenRead, true};
const Transaction kWriteWord = {"KespSMBusWriteWord", Args::AddrCmdWord, Result::None, 6,
                                {Start, TxWriteAddress, TxCmd, TxDataLow, TxDataHigh, Stop},
                                kWriteThenReadSub, kMaskWriteThenRead, true};
const Transaction kReadByte = {"KespSMBusReadByte", Args::AddrCmd, Result::Byte, 7,
                               {Start, TxWriteAddress, TxCmd, RepeatedStart, TxReadAddress, RxLast, Stop},
                               kWriteThenReadSub, kMaskWriteThenRead, false};
const Transaction kReadWord = {"KespSMBusReadWord", Args::AddrCmd, Result::Word, 8,
                               {Start, TxWriteAddress, TxCmd, RepeatedStart, TxReadAddress, RxMore, RxLast, Stop},
                               kWriteThenReadSub, kMaskWriteThenRead, true};
const Transaction kProcessCall = {"KespSMBusProcessCall", Args::AddrCmdWord, Result::Word, 10,
                                  {Start, TxWriteAddress, TxCmd, TxDataLow, TxDataHigh, RepeatedStart,
                                   TxReadAddress, RxMore, RxLast, Stop},
                                  kWriteThenReadSub, kMaskWriteThenRead, true};

struct Request {
    uint8_t addr;
    uint8_t cmd;
    uint16_t data;  // already cut to the transaction's data width
};

Request make_request(const Transaction& t, int DeviceAddr8, int cmd = 0, int data = 0)
{
    const uint16_t width_mask = t.args == Args::AddrCmdWord ? 0xFFFF : 0x00FF;
    return {uint8_t(DeviceAddr8), uint8_t(cmd), uint16_t(data & width_mask)};
}

// "<name>_<form>(addr=0x.., cmd=0x.., data=0x..)" as the transaction's arguments have it.
void comment_call(const Transaction& t, const char* form, const Request& r)
{
    if (!listing_enabled())
        return;
    char text[128];
    int n = std::snprintf(text, sizeof text, "%s_%s(addr=0x%2.2x", t.name, form, r.addr);
    if (t.args != Args::Addr)
        n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ", cmd=0x%2.2x", r.cmd);
    if (t.args == Args::AddrCmdByte)
        n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ", data=0x%2.2x", r.data);
    if (t.args == Args::AddrCmdWord)
        n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ", data=0x%4.4x", r.data);
    std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ")");
    listing_comment(true, "%s", text);
}

void comment_received(const Transaction& t, uint16_t value)
{
    if (t.result == Result::Byte)
        listing_comment(false, "received 0x%2.2x = %d", value, value);
    else if (t.result == Result::Word)
        listing_comment(false, "received 0x%4.4x = %d", value, value);
}

std::optional<uint16_t> failed()
{
    listing_comment(false, "FAILED");
    return std::nullopt;
}

struct PrimitiveBytes {
    uint8_t code;
    uint8_t operand;
};

PrimitiveBytes primitive_bytes(Prim p, const Request& r)
{
    switch (p) {
    case Start: return {kI2CStartCode, 0x00};
    case RepeatedStart: return {kI2CStartCode, 0x01};
    case TxAddress: return {kI2CTxCode, r.addr};
    case TxWriteAddress: return {kI2CTxCode, uint8_t(r.addr & 0xFE)};
    case TxReadAddress: return {kI2CTxCode, uint8_t(r.addr | 0x01)};
    case TxCmd: return {kI2CTxCode, r.cmd};
    case TxDataByte: return {kI2CTxCode, uint8_t(r.data)};
    case TxDataLow: return {kI2CTxCode, uint8_t(r.data)};
    case TxDataHigh: return {kI2CTxCode, uint8_t(r.data >> 8)};
    case RxMore: return {kI2CRxCode, 0x01};
    case RxLast: return {kI2CRxCode, 0x00};
    case Stop: return {kI2CStopCode, 0x00};
    }
    return {0, 0};
}

// The board answers each primitive with its status byte; a receive sends the byte first.
bool is_receive(Prim p) { return p == RxMore || p == RxLast; }
uint8_t primitive_status(Prim p) { return uint8_t(primitive_bytes(p, {}).code + 0x10); }

std::optional<uint16_t> run_portable(const Transaction& t, const Request& r)
{
    kespcomm_lazy_init();
    comment_call(t, "portable", r);

    uint8_t command[2 * 10];
    unsigned command_len = 0;
    unsigned reply_len = 0;
    for (unsigned i = 0; i < t.n_steps; ++i) {
        const PrimitiveBytes b = primitive_bytes(t.steps[i], r);
        command[command_len++] = b.code;
        command[command_len++] = b.operand;
        reply_len += is_receive(t.steps[i]) ? 2u : 1u;
    }
    if (!KespCommStringWrite(command, command_len, reply_len) || KespCommResultCharCount() != reply_len)
        return failed();

    uint8_t received[2] = {};
    unsigned n_received = 0;
    int at = 0;
    for (unsigned i = 0; i < t.n_steps; ++i) {
        if (is_receive(t.steps[i])) {
            const uint8_t byte = KespCommResultChar(at++);
            if (n_received < sizeof received)
                received[n_received++] = byte;
        }
        if (KespCommResultChar(at++) != primitive_status(t.steps[i]))
            return failed();
    }
    const uint16_t value = t.result == Result::None ? 0 : uint16_t((received[1] << 8) + received[0]);
    comment_received(t, value);
    return value;
}

unsigned payload_count(Args a) { return a == Args::Addr ? 0 : a == Args::AddrCmd ? 1 : a == Args::AddrCmdByte ? 2 : 3; }
unsigned result_count(Result r) { return r == Result::None ? 0 : r == Result::Byte ? 1 : 2; }

std::optional<uint16_t> run_native(const Transaction& t, const Request& r)
{
    if (t.native_lazy_init)
        kespcomm_lazy_init();
    if (!(nKespNativeSMBusCommandsBitmask & t.native_mask))
        return run_portable(t, r);
    comment_call(t, "native", r);

    uint8_t command[8];
    unsigned command_len = 0;
    const unsigned reply_len = result_count(t.result) + 1;
    command[command_len++] = kNativeCode;
    command[command_len++] = t.native_sub;
    if (t.native_sub == kQuickSub) {
        command[command_len++] = r.addr;
    } else {
        command[command_len++] = uint8_t(payload_count(t.args));
        command[command_len++] = uint8_t(result_count(t.result));
        command[command_len++] = uint8_t(r.addr & 0xFE);
        const uint8_t payload[3] = {r.cmd, uint8_t(r.data), uint8_t(r.data >> 8)};
        for (unsigned i = 0; i < payload_count(t.args); ++i)
            command[command_len++] = payload[i];
    }
    if (!KespCommStringWrite(command, command_len, reply_len) || KespCommResultCharCount() != reply_len ||
        KespCommResultChar(int(reply_len - 1)) != kNativeOk)
        return failed();

    uint16_t value = 0;
    if (t.result == Result::Byte)
        value = KespCommResultChar(0);
    else if (t.result == Result::Word)
        value = uint16_t((KespCommResultChar(1) << 8) + KespCommResultChar(0));
    comment_received(t, value);
    return value;
}

const Transaction& quick_row(int DeviceAddr8) { return (DeviceAddr8 & 0x01) ? kQuickRead : kQuickWrite; }

bool done(const std::optional<uint16_t>& result) { return result.has_value(); }

bool store_byte(const std::optional<uint16_t>& result, uint8_t* out)
{
    if (result)
        *out = uint8_t(*result);
    return result.has_value();
}

bool store_word(const std::optional<uint16_t>& result, uint16_t* out)
{
    if (result)
        *out = *result;
    return result.has_value();
}

bool use_native()
{
    kespcomm_lazy_init();
    return bKespUseNativeSMBusCommands;
}

}  // namespace

bool KespSupportsNativeSMBusCommands()
{
    kespcomm_lazy_init();
    listing_comment(false, "KespSupportsNativeSMBusCommands()");
    const uint8_t query[2] = {kNativeCode, kQuerySub};
    if (!KespCommStringWrite(query, 2, 3))
        return false;
    if (KespCommResultCharCount() == 3 && KespCommResultChar(2) == kNativeOk) {
        nKespNativeSMBusCommandsBitmask = uint16_t((KespCommResultChar(1) << 8) + KespCommResultChar(0));
        bKespSupportsNativeSMBusCommands = (nKespNativeSMBusCommandsBitmask & kMaskBasicPrimitives) != 0;
    } else {
        nKespNativeSMBusCommandsBitmask = kMaskWhenQueryUnanswered;
        bKespSupportsNativeSMBusCommands = false;
    }
    bKespUseNativeSMBusCommands = bKespSupportsNativeSMBusCommands;
    return bKespUseNativeSMBusCommands;
}

// ---- portable form ----

bool KespSMBusQuick_portable(int DeviceAddr8)
{
    const Transaction& t = quick_row(DeviceAddr8);
    return done(run_portable(t, make_request(t, DeviceAddr8)));
}
bool KespSMBusSendByte_portable(int DeviceAddr8, int cmd)
{
    return done(run_portable(kSendByte, make_request(kSendByte, DeviceAddr8, cmd)));
}
bool KespSMBusReceiveByte_portable(int DeviceAddr8, uint8_t* databuf)
{
    return store_byte(run_portable(kReceiveByte, make_request(kReceiveByte, DeviceAddr8)), databuf);
}
bool KespSMBusWriteByte_portable(int DeviceAddr8, int cmd, int data)
{
    return done(run_portable(kWriteByte, make_request(kWriteByte, DeviceAddr8, cmd, data)));
}
bool KespSMBusWriteWord_portable(int DeviceAddr8, int cmd, int data)
{
    return done(run_portable(kWriteWord, make_request(kWriteWord, DeviceAddr8, cmd, data)));
}
bool KespSMBusReadByte_portable(int DeviceAddr8, int cmd, uint8_t* databuf)
{
    return store_byte(run_portable(kReadByte, make_request(kReadByte, DeviceAddr8, cmd)), databuf);
}
bool KespSMBusReadWord_portable(int DeviceAddr8, int cmd, uint16_t* buf)
{
    return store_word(run_portable(kReadWord, make_request(kReadWord, DeviceAddr8, cmd)), buf);
}
bool KespSMBusProcessCall_portable(int DeviceAddr8, int cmd, int data, uint16_t* buf)
{
    return store_word(run_portable(kProcessCall, make_request(kProcessCall, DeviceAddr8, cmd, data)), buf);
}

// ---- native form (falls back to the portable form without the board's command) ----

bool KespSMBusQuick_native(int DeviceAddr8)
{
    const Transaction& t = quick_row(DeviceAddr8);
    return done(run_native(t, make_request(t, DeviceAddr8)));
}
bool KespSMBusSendByte_native(int DeviceAddr8, int cmd)
{
    return done(run_native(kSendByte, make_request(kSendByte, DeviceAddr8, cmd)));
}
bool KespSMBusReceiveByte_native(int DeviceAddr8, uint8_t* databuf)
{
    return store_byte(run_native(kReceiveByte, make_request(kReceiveByte, DeviceAddr8)), databuf);
}
bool KespSMBusWriteByte_native(int DeviceAddr8, int cmd, int data)
{
    return done(run_native(kWriteByte, make_request(kWriteByte, DeviceAddr8, cmd, data)));
}
bool KespSMBusWriteWord_native(int DeviceAddr8, int cmd, int data)
{
    return done(run_native(kWriteWord, make_request(kWriteWord, DeviceAddr8, cmd, data)));
}
bool KespSMBusReadByte_native(int DeviceAddr8, int cmd, uint8_t* databuf)
{
    return store_byte(run_native(kReadByte, make_request(kReadByte, DeviceAddr8, cmd)), databuf);
}
bool KespSMBusReadWord_native(int DeviceAddr8, int cmd, uint16_t* buf)
{
    return store_word(run_native(kReadWord, make_request(kReadWord, DeviceAddr8, cmd)), buf);
}
bool KespSMBusProcessCall_native(int DeviceAddr8, int cmd, int data, uint16_t* buf)
{
    return store_word(run_native(kProcessCall, make_request(kProcessCall, DeviceAddr8, cmd, data)), buf);
}

// ---- dispatchers ----

bool KespSMBusQuick(int DeviceAddr8)
{
    return use_native() ? KespSMBusQuick_native(DeviceAddr8) : KespSMBusQuick_portable(DeviceAddr8);
}
bool KespSMBusSendByte(int DeviceAddr8, int cmd)
{
    return use_native() ? KespSMBusSendByte_native(DeviceAddr8, cmd) : KespSMBusSendByte_portable(DeviceAddr8, cmd);
}
bool KespSMBusReceiveByte(int DeviceAddr8, uint8_t* databuf)
{
    return use_native() ? KespSMBusReceiveByte_native(DeviceAddr8, databuf)
                        : KespSMBusReceiveByte_portable(DeviceAddr8, databuf);
}
bool KespSMBusWriteByte(int DeviceAddr8, int cmd, int data)
{
    return use_native() ? KespSMBusWriteByte_native(DeviceAddr8, cmd, data)
                        : KespSMBusWriteByte_portable(DeviceAddr8, cmd, data);
}
bool KespSMBusWriteWord(int DeviceAddr8, int cmd, int data)
{
    return use_native() ? KespSMBusWriteWord_native(DeviceAddr8, cmd, data)
                        : KespSMBusWriteWord_portable(DeviceAddr8, cmd, data);
}
bool KespSMBusReadByte(int DeviceAddr8, int cmd, uint8_t* databuf)
{
    return use_native() ? KespSMBusReadByte_native(DeviceAddr8, cmd, databuf)
                        : KespSMBusReadByte_portable(DeviceAddr8, cmd, databuf);
}
bool KespSMBusReadWord(int DeviceAddr8, int cmd, uint16_t* buf)
{
    return use_native() ? KespSMBusReadWord_native(DeviceAddr8, cmd, buf)
                        : KespSMBusReadWord_portable(DeviceAddr8, cmd, buf);
}
bool KespSMBusProcessCall(int DeviceAddr8, int cmd, int data, uint16_t* buf)
{
    return use_native() ? KespSMBusProcessCall_native(DeviceAddr8, cmd, data, buf)
                        : KespSMBusProcessCall_portable(DeviceAddr8, cmd, data, buf);
}

// Receive Byte from the Alert Response Address (7-bit 0x0C): the alerting device's address.
bool KespSMBusAlertResponse(uint8_t* AddrByteBuf) { return KespSMBusReceiveByte(0x18, AddrByteBuf); }

// Host Notify: Write Word to the SMBus Host (7-bit 0x08), the command byte being the device's own address.
bool KespSMBusWriteToHost(int DeviceAddr8, int data) { return KespSMBusWriteWord(0x10, DeviceAddr8, data); }
