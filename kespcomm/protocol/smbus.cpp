#include "protocol/smbus.h"

#include <cstring>

namespace protocol::smbus {

namespace {

using enum Prim;

// The primitive a step of a row stands for, with its operand.
Step step_of(Prim p, const Request& r) {
    switch (p) {
    case Prim::Start: return {Step::Start, 0x00};
    case Prim::RepeatedStart: return {Step::RepeatedStart, 0x01};
    case Prim::TxAddress: return {Step::SendAddress, r.addr};
    case Prim::TxWriteAddress: return {Step::SendAddress, uint8_t(r.addr & 0xFE)};
    case Prim::TxReadAddress: return {Step::SendAddress, uint8_t(r.addr | 0x01)};
    case Prim::TxCmd: return {Step::SendData, r.cmd};
    case Prim::TxDataByte: return {Step::SendData, uint8_t(r.data)};
    case Prim::TxDataLow: return {Step::SendData, uint8_t(r.data)};
    case Prim::TxDataHigh: return {Step::SendData, uint8_t(r.data >> 8)};
    case Prim::TxCount: return {Step::SendData, uint8_t(r.count)};
    case Prim::TxBlock: return {Step::SendData, 0x00};  // operands: the block's bytes
    case Prim::RxMore: return {Step::Receive, 0x01};
    case Prim::RxLast: return {Step::Receive, 0x00};
    case Prim::Stop: return {Step::Stop, 0x00};
    }
    return {Step::Stop, 0x00};
}

bool is_receive(Prim p) { return p == Prim::RxMore || p == Prim::RxLast; }
// How many primitives a step stands for.
unsigned repeats(Prim p, const Request& r) { return p == Prim::TxBlock ? r.count : 1; }

unsigned native_block_length(const Request& r) { return r.count == 0 ? kNativeBlockArea : r.count; }

// The payload after the address: what precedes the data, then the data.
unsigned payload_head_length(Args a) {
    switch (a) {
    case Args::Addr: return 0;
    case Args::AddrCmd: return 1;
    case Args::AddrCmdByte: return 2;
    case Args::AddrCmdWord: return 3;
    case Args::AddrCmdBlock: return 2;  // cmd, the count byte
    case Args::AddrCmdBufsize: return 1;
    case Args::WriteBytes: return 0;
    }
    return 0;
}

unsigned payload_data_length(const Transaction& t, const Request& r) {
    return carries_block(t) ? native_block_length(r) : t.args == Args::WriteBytes ? r.count : 0;
}

unsigned payload_length(const Transaction& t, const Request& r) {
    return payload_head_length(t.args) + payload_data_length(t, r);
}

unsigned read_length(const Transaction& t, const Request& r) {
    switch (t.result) {
    case Result::None: return 0;
    case Result::Byte: return 1;
    case Result::Word: return 2;
    case Result::Bytes: return r.read_count;
    }
    return 0;
}

// Writes the payload; returns its length on the wire (a block's data area is
// zero-filled to its full size, so `out` must be zeroed).
unsigned fill_payload(const Transaction& t, const Request& r, uint8_t* out) {
    const uint8_t head[3] = {r.cmd, uint8_t(carries_block(t) ? r.count : r.data), uint8_t(r.data >> 8)};
    const unsigned n_head = payload_head_length(t.args);
    std::memcpy(out, head, n_head);
    const unsigned n_data = payload_data_length(t, r);
    if (n_data != 0) std::memcpy(out + n_head, r.bytes, n_data);
    return n_head + (carries_block(t) ? kNativeBlockArea : n_data);
}

// Whether the request fits the sub-command: write-then-read carries both
// counts in a byte each; the block write's data area holds 256 bytes.
bool native_fits(const Transaction& t, uint8_t sub, const Request& r) {
    if (sub == kWriteThenReadSub) return payload_length(t, r) <= 0xFF && read_length(t, r) <= 0xFF;
    if (sub == kBlockWriteSub) return native_block_length(r) <= kNativeBlockArea;
    return true;
}

// The rows, laid out as a table.
// clang-format off
// Quick Command has two portable shapes: with bit 0 of the address set it reads a byte.
const Transaction kQuickWrite = {"KespSMBusQuick", Args::Addr, Result::None, 3,
                                 {Start, TxAddress, Stop}, {kQuickSub}, true};
const Transaction kQuickRead = {"KespSMBusQuick", Args::Addr, Result::None, 4,
                                {Start, TxAddress, RxLast, Stop}, {kQuickSub}, true};
const Transaction kSendByte = {"KespSMBusSendByte", Args::AddrCmd, Result::None, 4,
                               {Start, TxWriteAddress, TxCmd, Stop}, {kWriteThenReadSub}, true};
const Transaction kReceiveByte = {"KespSMBusReceiveByte", Args::Addr, Result::Byte, 4,
                                  {Start, TxReadAddress, RxLast, Stop}, {kWriteThenReadSub}, false};
const Transaction kWriteByte = {"KespSMBusWriteByte", Args::AddrCmdByte, Result::None, 5,
                                {Start, TxWriteAddress, TxCmd, TxDataByte, Stop}, {kWriteThenReadSub}, true};
const Transaction kWriteWord = {"KespSMBusWriteWord", Args::AddrCmdWord, Result::None, 6,
                                {Start, TxWriteAddress, TxCmd, TxDataLow, TxDataHigh, Stop},
                                {kWriteThenReadSub}, true};
const Transaction kReadByte = {"KespSMBusReadByte", Args::AddrCmd, Result::Byte, 7,
                               {Start, TxWriteAddress, TxCmd, RepeatedStart, TxReadAddress, RxLast, Stop},
                               {kWriteThenReadSub}, false};
const Transaction kReadWord = {"KespSMBusReadWord", Args::AddrCmd, Result::Word, 8,
                               {Start, TxWriteAddress, TxCmd, RepeatedStart, TxReadAddress, RxMore, RxLast, Stop},
                               {kWriteThenReadSub}, true};
const Transaction kProcessCall = {"KespSMBusProcessCall", Args::AddrCmdWord, Result::Word, 10,
                                  {Start, TxWriteAddress, TxCmd, TxDataLow, TxDataHigh, RepeatedStart,
                                   TxReadAddress, RxMore, RxLast, Stop},
                                  {kWriteThenReadSub}, true};
// clang-format on

const Transaction& quick_row(int addr8) { return (addr8 & 0x01) ? kQuickRead : kQuickWrite; }

}  // namespace

// clang-format off
const Transaction kWriteBlock = {"KespSMBusWriteBlock", Args::AddrCmdBlock, Result::None, 6,
                                 {Start, TxWriteAddress, TxCmd, TxCount, TxBlock, Stop},
                                 {kBlockWriteSub, kWriteThenReadSub}, true};
// The portable row is the block read's first exchange, up to the count byte:
// the count decides how many data bytes follow, one exchange each.
const Transaction kReadBlock = {"KespSMBusReadBlock", Args::AddrCmdBufsize, Result::None, 6,
                                {Start, TxWriteAddress, TxCmd, RepeatedStart, TxReadAddress, RxMore},
                                {kBlockReadSub}, true};
// No portable form: the PEC needs the board's command.
const Transaction kReadBlockPEC = {"KespSMBusReadBlockPEC", Args::AddrCmdBufsize, Result::None, 0, {},
                                   {kBlockReadPECSub}, true};
const Transaction kWriteAndRead = {"KespI2CWriteAndReadBytes", Args::WriteBytes, Result::Bytes, 0, {},
                                   {kWriteThenReadSub}, true};
// clang-format on

bool carries_block(const Transaction& t) { return t.args == Args::AddrCmdBlock; }

// The board answers each primitive with its status byte; a receive sends the byte first.
unsigned row_reply_length(const Transaction& t, const Request& r) {
    unsigned length = 0;
    for (unsigned i = 0; i < t.n_steps; ++i) length += (is_receive(t.steps[i]) ? 2u : 1u) * repeats(t.steps[i], r);
    return length;
}

// The row's primitives, one transfer step each; the received bytes go to `got`.
std::vector<Step> row_steps(const Transaction& t, const Request& r, Received& got) {
    std::vector<Step> steps;
    for (unsigned i = 0; i < t.n_steps; ++i) {
        Step s = step_of(t.steps[i], r);
        for (unsigned k = 0; k < repeats(t.steps[i], r); ++k) {
            if (t.steps[i] == Prim::TxBlock) s.operand = r.bytes[k];
            if (s.kind == Step::Receive) s.store = &got.bytes[got.count++];
            steps.push_back(s);
        }
    }
    return steps;
}

uint8_t native_sub_for(const Capabilities& caps, const Transaction& t, const Request& r) {
    for (uint8_t sub : t.native_subs)
        if (sub != 0 && ((caps.mask >> sub) & 1u) && native_fits(t, sub, r)) return sub;
    return 0;
}

// The native command: 0xA0, the sub-command, for write-then-read the two
// counts, the address (as given for Quick, else the write address), the payload.
unsigned build_native(const Transaction& t, uint8_t sub, const Request& r, uint8_t* command) {
    unsigned n = 0;
    command[n++] = kNativeCode;
    command[n++] = sub;
    if (sub == kWriteThenReadSub) {
        command[n++] = uint8_t(payload_length(t, r));
        command[n++] = uint8_t(read_length(t, r));
    }
    command[n++] = sub == kQuickSub ? r.addr : uint8_t(r.addr & 0xFE);
    return n + fill_payload(t, r, command + n);
}

unsigned native_reply_length(const Transaction& t, const Request& r) { return read_length(t, r) + 1; }

Encoded encode(const Capabilities& caps, const Transaction& t, const Request& r) {
    Encoded e;
    e.sub = caps.native ? native_sub_for(caps, t, r) : 0;
    if (e.sub != 0) {
        e.command.assign(kLongestNativeCommand, 0);
        e.command.resize(build_native(t, e.sub, r, e.command.data()));
        e.reply_len = native_reply_length(t, r);
    } else {
        Received scratch{};
        const std::vector<Step> steps = row_steps(t, r, scratch);
        e.command.resize(2 * steps.size());
        protocol::encode(steps.data(), unsigned(steps.size()), e.command.data());
        e.reply_len = row_reply_length(t, r);
    }
    return e;
}

std::optional<Received> check_reply(const Transaction& t, const Request& r, const Encoded& e, const uint8_t* reply,
                                    unsigned len, int* fault) {
    Received got{};
    if (e.sub == 0) {
        const std::vector<Step> steps = row_steps(t, r, got);
        *fault = parse(steps.data(), unsigned(steps.size()), reply, len);
    } else if (len != e.reply_len) {
        *fault = len == 0 ? KESP_FAULT_TIMEOUT : KESP_FAULT_BAD_REPLY;
    } else {
        *fault = native_status_fault(reply[len - 1]);
        if (*fault == KESP_FAULT_NONE)
            for (got.count = 0; got.count < len - 1; ++got.count) got.bytes[got.count] = reply[got.count];
    }
    if (*fault != KESP_FAULT_NONE) return std::nullopt;
    return got;
}

Request make_request(const Transaction& t, int addr8, int cmd, int data) {
    const uint16_t width_mask = t.args == Args::AddrCmdWord ? 0xFFFF : 0x00FF;
    return {uint8_t(addr8), uint8_t(cmd), uint16_t(data & width_mask)};
}

const Transaction& row_of(Form form, int addr8) {
    switch (form) {
    case Form::Quick: return quick_row(addr8);
    case Form::SendByte: return kSendByte;
    case Form::ReceiveByte: return kReceiveByte;
    case Form::WriteByte: return kWriteByte;
    case Form::WriteWord: return kWriteWord;
    case Form::ReadByte: return kReadByte;
    case Form::ReadWord: return kReadWord;
    case Form::ProcessCall: return kProcessCall;
    }
    return kQuickWrite;
}

Request request_of(Form form, int addr8, int cmd, int data) {
    return make_request(row_of(form, addr8), addr8, cmd, data);
}

uint8_t pec_crc8(const uint8_t* bytes, unsigned n, uint8_t crc) {
    for (unsigned i = 0; i < n; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80) ? uint8_t((crc << 1) ^ 0x07) : uint8_t(crc << 1);
    }
    return crc;
}

}  // namespace protocol::smbus
