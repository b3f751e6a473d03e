// SMBus byte and word transactions: the portable form (a row of I2C
// primitives sent as one command string), the native form (one board
// command), the dispatchers that choose between them, and the capability
// query; and the two executors (smbus_transaction.h) that carry out any row
// of the transaction table, these and the block and I2C rows of
// smbus_block.cpp and i2c.cpp.
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "board_protocol.h"
#include "fault.h"
#include "library.h"
#include "smbus_transaction.h"
#include "transfer.h"

uint16_t nKespNativeSMBusCommandsBitmask = 0;
bool bKespSupportsNativeSMBusCommands = false;
bool bKespUseNativeSMBusCommands = false;

namespace smbus {

namespace {

// The primitive a step of a row stands for, with its operand.
transfer::Step step_of(Prim p, const Request& r) {
    using transfer::Step;
    // Address 0x41 goes out as 0x41 for TxAddress, 0x40 for TxWriteAddress and 0x41 for
    // TxReadAddress. The return after the switch is reached only by a value outside the enum.
    switch (p) {
    case Prim::Start: return {Step::Start, 0x00};
    case Prim::RepeatedStart: return {Step::RepeatedStart, 0x01};
    case Prim::TxAddress: return {Step::SendAddress, r.addr};
    case Prim::TxWriteAddress: return {Step::SendAddress, uint8_t(r.addr & 0xFE)};
    case Prim::TxReadAddress: return {Step::SendAddress, uint8_t(r.addr | 0x01)};
    case Prim::TxCmd: return {Step::SendData, r.cmd};
    case Prim::TxDataByte: return {Step::SendData, uint8_t(r.data)};
    case Prim::TxDataLow: return {Step::SendData, uint8_t(r.data)};
    // The low byte goes first in the rows: data 0x1234 is sent as 0x34, then 0x12.
    case Prim::TxDataHigh: return {Step::SendData, uint8_t(r.data >> 8)};
    // Only 8 bits go out, so a block of 256 bytes announces a count of 0, while TxBlock still
    // repeats 256 times.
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
// Decided by the argument shape, not by the steps: an I2C write (WriteBytes) also sends many bytes
// but is no block, having neither a count byte nor a fixed data area.
bool carries_block(const Transaction& t) { return t.args == Args::AddrCmdBlock; }

void comment_received(const Transaction& t, const Received& got) {
    if (t.result == Result::Byte)
        listing_comment(false, "received 0x%2.2x = %d", got.value(), got.value());
    else if (t.result == Result::Word)
        listing_comment(false, "received 0x%4.4x = %d", got.value(), got.value());
    else if (t.result == Result::Bytes)
        listing_comment(false, "received %d bytes", static_cast<int>(got.count));
}

// Returns the empty result as well, so that a failing path can note the failure and leave in one
// statement.
std::optional<Received> failed() {
    listing_comment(false, "FAILED");
    return std::nullopt;
}

// The block a row writes, in the debug output, under "<name>_<form> databuf".
void trace_block(const Transaction& t, const char* form, const Request& r) {
    if (carries_block(t)) debug_printf_n_hexbuf("\nkespcomm.dll.%s_%s databuf ", r.count, r.bytes, t.name, form);
}

// ---- portable rows ----

// The board answers each primitive with its status byte; a receive sends the byte first.
unsigned row_reply_length(const Transaction& t, const Request& r) {
    unsigned length = 0;
    // Read Word has six plain steps and two receives, so 6 * 1 + 2 * 2 = 10 reply bytes. A block
    // step counts once for each of its bytes, and not at all for an empty block.
    for (unsigned i = 0; i < t.n_steps; ++i) length += (is_receive(t.steps[i]) ? 2u : 1u) * repeats(t.steps[i], r);
    return length;
}

// The row's primitives, one transfer step each; the received bytes go to `got`.
std::vector<transfer::Step> row_steps(const Transaction& t, const Request& r, Received& got) {
    // The steps hold pointers into got, through which transfer::parse stores the bytes. So got
    // must start with a count of 0 and must stay in place until the parse is done. Its count is
    // already final here, before any reply has come.
    std::vector<transfer::Step> steps;
    for (unsigned i = 0; i < t.n_steps; ++i) {
        transfer::Step s = step_of(t.steps[i], r);
        for (unsigned k = 0; k < repeats(t.steps[i], r); ++k) {
            if (t.steps[i] == Prim::TxBlock) s.operand = r.bytes[k];
            if (s.kind == transfer::Step::Receive) s.store = &got.bytes[got.count++];
            steps.push_back(s);
        }
    }
    return steps;
}

// ---- native commands ----

// Bit n of the capability mask stands for sub-command n.
bool board_has(uint8_t sub) { return (*current_board().native_mask >> sub) & 1u; }

// A native block's data area holds 256 bytes; a count of 0 means all of them.
constexpr unsigned kNativeBlockArea = 256;
// The count byte has 8 bits, so a full block of 256 can only appear there as 0; this turns it back
// into the real length.
unsigned native_block_length(const Request& r) { return r.count == 0 ? kNativeBlockArea : r.count; }

// The payload after the address: what precedes the data, then the data.
unsigned payload_head_length(Args a) {
    // For Write Word the head is cmd, low byte and high byte, so 3. Data bytes that travel in the
    // head are not counted again by payload_data_length.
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
    // A count of 0 means 256 bytes for a block but really nothing for an I2C write.
    return carries_block(t) ? native_block_length(r) : t.args == Args::WriteBytes ? r.count : 0;
}

unsigned payload_length(const Transaction& t, const Request& r) {
    return payload_head_length(t.args) + payload_data_length(t, r);
}

// This is also the reply length of the native form less its status byte, so a row's Result has to
// match what the board returns.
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
    // All three possible head bytes are prepared, and n_head decides how many are copied. For cmd
    // 0x20 and data 0x1234, Write Word sends 20 34 12, Write Byte 20 34, and a read just 20.
    const uint8_t head[3] = {r.cmd, uint8_t(carries_block(t) ? r.count : r.data), uint8_t(r.data >> 8)};
    const unsigned n_head = payload_head_length(t.args);
    std::memcpy(out, head, n_head);
    const unsigned n_data = payload_data_length(t, r);
    // Without data, bytes may be null, and memcpy must not be given a null pointer even for a
    // length of zero.
    if (n_data != 0) std::memcpy(out + n_head, r.bytes, n_data);
    // A block counts with its full area however short it is: a 5-byte block returns 2 + 256 = 258,
    // and the 251 bytes after the data are the caller's zeros.
    return n_head + (carries_block(t) ? kNativeBlockArea : n_data);
}

// Whether the request fits the sub-command: write-then-read carries both
// counts in a byte each; the block write's data area holds 256 bytes.
bool native_fits(const Transaction& t, uint8_t sub, const Request& r) {
    // A block of 253 bytes makes a payload of 2 + 253 = 255 and still fits; 254 does not. Without
    // this test build_native would cut the counts to 8 bits and the board would be told a wrong
    // length.
    if (sub == kWriteThenReadSub) return payload_length(t, r) <= 0xFF && read_length(t, r) <= 0xFF;
    if (sub == kBlockWriteSub) return native_block_length(r) <= kNativeBlockArea;
    return true;
}

// The native command: 0xA0, the sub-command, for write-then-read the two
// counts, the address (as given for Quick, else the write address), the payload.
unsigned build_native(const Transaction& t, uint8_t sub, const Request& r, uint8_t* command) {
    // The sub-command must have passed native_fits, and command must be zeroed and large enough
    // for the longest form. Read Byte of cmd 0x05 at address 0x40 becomes the code, the
    // sub-command, 01 (bytes to write), 01 (bytes to read), 40, 05: six bytes in all.
    unsigned n = 0;
    command[n++] = kNativeCode;
    command[n++] = sub;
    if (sub == kWriteThenReadSub) {
        command[n++] = uint8_t(payload_length(t, r));
        command[n++] = uint8_t(read_length(t, r));
    }
    // In a Quick Command the read/write bit is the whole message, so it must survive; the others
    // are given the write address even when they only read.
    command[n++] = sub == kQuickSub ? r.addr : uint8_t(r.addr & 0xFE);
    return n + fill_payload(t, r, command + n);
}

}  // namespace

void comment_call(const Transaction& t, const char* form, const Request& r) {
    if (!listing_enabled()) return;
    // The whole text has to stay below this size: n adds up the lengths snprintf reports, and
    // room() would wrap round to a huge value if n passed the end. A longer name or a new argument
    // needs this checked again.
    char text[160];
    int n = std::snprintf(text, sizeof text, "%s_%s(addr=0x%2.2x", t.name, form, r.addr);
    const auto room = [&] { return sizeof text - static_cast<size_t>(n); };
    if (t.args == Args::WriteBytes)
        n += std::snprintf(text + n, room(), ", I2C_nWrite=%d, requested_data_count=%d", static_cast<int>(r.count),
                           static_cast<int>(r.read_count));
    else if (t.args != Args::Addr)
        n += std::snprintf(text + n, room(), ", cmd=0x%2.2x", r.cmd);
    if (t.args == Args::AddrCmdByte) n += std::snprintf(text + n, room(), ", data=0x%2.2x", r.data);
    if (t.args == Args::AddrCmdWord) n += std::snprintf(text + n, room(), ", data=0x%4.4x", r.data);
    if (t.args == Args::AddrCmdBlock) n += std::snprintf(text + n, room(), ", count=0x%4.4x", r.count);
    if (t.args == Args::AddrCmdBufsize) n += std::snprintf(text + n, room(), ", bufsize=0x%4.4x", r.count);
    std::snprintf(text + n, room(), ")");
    listing_comment(true, "%s", text);
}

// Carries out a portable row without listing comments, which run_portable adds around it. The
// received bytes reach got through the pointers that row_steps put into the steps.
std::optional<Received> send_row(const Transaction& t, const Request& r) {
    // A reply the reply buffer cannot hold would fail the call after the
    // board had carried it out (a caller that retries writes twice): refused unsent.
    const unsigned reply_len = carries_block(t) && r.count > kMaxReadCount ? ~0u : row_reply_length(t, r);
    // An oversized block was given ~0u instead of a computed length, so that a huge count cannot
    // overflow the sum and slip under this limit. Each block byte brings a status byte, so such a
    // reply would be too long anyway.
    if (reply_len > kMaxReadCount) {
        debug_printf("\nkespcomm.dll.%s(): its reply of %u bytes would not fit the reply buffer (%u); not sent.",
                     t.name, reply_len, kMaxReadCount);
        fault::set(KESP_FAULT_UNSUPPORTED);
        return std::nullopt;
    }
    Received got{};
    const std::vector<transfer::Step> steps = row_steps(t, r, got);
    // Each step is encoded in two bytes: Write Byte has 5 steps, so 10 command bytes, answered by
    // 5 status bytes.
    const unsigned tx_len = 2 * unsigned(steps.size());
    std::vector<uint8_t> command(tx_len);
    transfer::encode(steps.data(), unsigned(steps.size()), command.data());
    if (carries_block(t)) {
        debug_printf("\nkespcomm.dll.%s() tx_len=%d", t.name, static_cast<int>(tx_len));
        debug_printf("\nkespcomm.dll.%s() rx_len=%d", t.name, static_cast<int>(reply_len));
        debug_printf_n_hexbuf("\nkespcomm.dll.%s Command_Buffer ", tx_len, command.data(), t.name);
    }
    if (!KespCommStringWrite(command.data(), tx_len, reply_len)) return std::nullopt;
    // The number of bytes that really came is passed, not reply_len, so the parse can tell where a
    // short reply ends.
    const int f = transfer::parse(steps.data(), unsigned(steps.size()),
                                  reinterpret_cast<const uint8_t*>(Active_Connection->getReadBuffer()),
                                  KespCommResultCharCount());
    if (f != KESP_FAULT_NONE) {
        fault::set(f);
        return std::nullopt;
    }
    return got;
}

std::optional<Received> run_portable(const Transaction& t, const Request& r) {
    // Lives until the return, so it spans the call's comment, the transfer and the result's
    // comment.
    const BoardCall call;
    comment_call(t, "portable", r);
    trace_block(t, "portable", r);
    const std::optional<Received> got = send_row(t, r);
    if (!got) return failed();
    comment_received(t, *got);
    return got;
}

// The order in native_subs is the preference: a sub-command that the board lacks or that is too
// small for the request gives way to the next. A row that names only one leaves the second at 0,
// which is skipped.
uint8_t native_sub_for(const Transaction& t, const Request& r) {
    for (uint8_t sub : t.native_subs)
        if (sub != 0 && board_has(sub) && native_fits(t, sub, r)) return sub;
    return 0;
}

// Expects a sub-command chosen by native_sub_for for this same request, since the lengths are not
// checked again here.
std::optional<Received> run_native_sub(const Transaction& t, uint8_t sub, const Request& r) {
    comment_call(t, "native", r);
    trace_block(t, "native", r);
    uint8_t command[7 + kNativeBlockArea] = {};  // the longest: a block through write-then-read
    const unsigned command_len = build_native(t, sub, r, command);
    // The data come first and the status last: Read Word expects low byte, high byte, status, so
    // 3. A plain write expects the status alone.
    const unsigned reply_len = read_length(t, r) + 1;
    if (!KespCommStringWrite(command, command_len, reply_len)) return failed();
    // Has to come before the status test: with a byte missing, the last position would not hold
    // the status. set_if_none keeps a fault that was already recorded during the transfer.
    if (KespCommResultCharCount() != reply_len) {
        fault::set_if_none(KESP_FAULT_BAD_REPLY);
        return failed();
    }
    if (const uint8_t status = KespCommResultChar(int(reply_len - 1)); status != kNativeOk) {
        // The board's failure reply does not say which byte went unacknowledged.
        fault::set(status == kBoardFailure ? KESP_FAULT_ADDRESS_NACK : KESP_FAULT_BAD_STATUS);
        return failed();
    }
    Received got{};
    for (got.count = 0; got.count < reply_len - 1; ++got.count)
        got.bytes[got.count] = KespCommResultChar(int(got.count));
    comment_received(t, got);
    return got;
}

// The lock is held from the choice of the sub-command to the end of the transaction. The lazy
// initialisation has to precede native_sub_for, which reads the board's capability mask. When no
// sub-command is suitable the portable row does the same work, so callers need not check first.
std::optional<Received> run_native(const Transaction& t, const Request& r) {
    const BoardLock lock;
    if (t.native_lazy_init) kespcomm_lazy_init();
    const uint8_t sub = native_sub_for(t, r);
    return sub != 0 ? run_native_sub(t, sub, r) : run_portable(t, r);
}

// Prepares the same bytes that the two executors send, but sends nothing; check_reply later judges
// the answer. With native false, or no suitable sub-command, sub stays 0 and marks the portable
// form.
Encoded encode(const Transaction& t, const Request& r, bool native) {
    Encoded e;
    e.sub = native ? native_sub_for(t, r) : 0;
    if (e.sub != 0) {
        // Given its full zeroed size first, because build_native writes into it and relies on the
        // zeros after a short block; then cut to the length actually built.
        e.command.assign(7 + kNativeBlockArea, 0);
        e.command.resize(build_native(t, e.sub, r, e.command.data()));
        e.reply_len = read_length(t, r) + 1;
    } else {
        // Only gives row_steps somewhere to point. The steps end with this block, and check_reply
        // makes new ones that point to its own result.
        Received scratch{};
        const std::vector<transfer::Step> steps = row_steps(t, r, scratch);
        e.command.resize(2 * steps.size());
        transfer::encode(steps.data(), unsigned(steps.size()), e.command.data());
        e.reply_len = row_reply_length(t, r);
    }
    return e;
}

// Needs the same row and request that encode was given: the portable steps are rebuilt from them
// to interpret the reply. The outcome goes to *fault alone; nothing is recorded through
// fault::set, unlike in the executors.
std::optional<Received> check_reply(const Transaction& t, const Request& r, const Encoded& e, const uint8_t* reply,
                                    unsigned len, int* fault) {
    Received got{};
    if (e.sub == 0) {
        const std::vector<transfer::Step> steps = row_steps(t, r, got);
        *fault = transfer::parse(steps.data(), unsigned(steps.size()), reply, len);
    } else if (len != e.reply_len) {
        *fault = KESP_FAULT_BAD_REPLY;
    } else if (const uint8_t status = reply[len - 1]; status != kNativeOk) {
        // The board's failure reply does not say which byte went unacknowledged.
        *fault = status == kBoardFailure ? KESP_FAULT_ADDRESS_NACK : KESP_FAULT_BAD_STATUS;
    } else {
        for (got.count = 0; got.count < len - 1; ++got.count) got.bytes[got.count] = reply[got.count];
        *fault = KESP_FAULT_NONE;
    }
    // Bytes stored before the faulty step are dropped, so a caller never gets a partial result.
    if (*fault != KESP_FAULT_NONE) return std::nullopt;
    return got;
}

}  // namespace smbus

namespace {

using namespace smbus;
using enum Prim;

// Marks sub-commands 0 and 1 as present. Since native_sub_for skips 0, only 1 can then be chosen,
// and only by a direct call of a native form: the query also turns use_native off, so the
// dispatchers go portable.
constexpr uint16_t kMaskWhenQueryUnanswered = 0x0003;

// The rows, laid out as a table.
// clang-format off
// Quick Command has two portable shapes: with bit 0 of the address set it reads a byte.
const Transaction kQuickWrite = {"KespSMBusQuick", Args::Addr, Result::None, 3,
                                 {Start, TxAddress, Stop}, {kQuickSub}, true};
// The byte read has no meaning, so the result is None; it still adds to the portable reply, which
// is 5 bytes long for these 4 steps.
const Transaction kQuickRead = {"KespSMBusQuick", Args::Addr, Result::None, 4,
                                {Start, TxAddress, RxLast, Stop}, {kQuickSub}, true};
// The number after the result must equal the number of primitives listed: the row functions stop
// at it, so one too small would leave out the Stop.
const Transaction kSendByte = {"KespSMBusSendByte", Args::AddrCmd, Result::None, 4,
                               {Start, TxWriteAddress, TxCmd, Stop}, {kWriteThenReadSub}, true};
// Has no command byte, so in the native form the write count is 0 and the read count 1.
const Transaction kReceiveByte = {"KespSMBusReceiveByte", Args::Addr, Result::Byte, 4,
                                  {Start, TxReadAddress, RxLast, Stop}, {kWriteThenReadSub}, false};
const Transaction kWriteByte = {"KespSMBusWriteByte", Args::AddrCmdByte, Result::None, 5,
                                {Start, TxWriteAddress, TxCmd, TxDataByte, Stop}, {kWriteThenReadSub}, true};
const Transaction kWriteWord = {"KespSMBusWriteWord", Args::AddrCmdWord, Result::None, 6,
                                {Start, TxWriteAddress, TxCmd, TxDataLow, TxDataHigh, Stop},
                                {kWriteThenReadSub}, true};
// The repeated start turns the bus round from writing cmd to reading without a Stop, which would
// end the transaction and let another master in between.
const Transaction kReadByte = {"KespSMBusReadByte", Args::AddrCmd, Result::Byte, 7,
                               {Start, TxWriteAddress, TxCmd, RepeatedStart, TxReadAddress, RxLast, Stop},
                               {kWriteThenReadSub}, false};
// The first byte is acknowledged (RxMore) and the last is not (RxLast), which tells the device to
// release the bus before the Stop.
const Transaction kReadWord = {"KespSMBusReadWord", Args::AddrCmd, Result::Word, 8,
                               {Start, TxWriteAddress, TxCmd, RepeatedStart, TxReadAddress, RxMore, RxLast, Stop},
                               {kWriteThenReadSub}, true};
// Writes a word and reads one back in a single transaction. Its native command has a write count
// of 3 and a read count of 2, and is 8 bytes long: code, sub-command, two counts, address, cmd,
// low, high.
const Transaction kProcessCall = {"KespSMBusProcessCall", Args::AddrCmdWord, Result::Word, 10,
                                  {Start, TxWriteAddress, TxCmd, TxDataLow, TxDataHigh, RepeatedStart,
                                   TxReadAddress, RxMore, RxLast, Stop},
                                  {kWriteThenReadSub}, true};
// clang-format on

Request make_request(const Transaction& t, int DeviceAddr8, int cmd = 0, int data = 0) {
    // Data 0x1234 becomes 0x34 for a byte row and stays whole for a word row; -1 becomes 0xFF or
    // 0xFFFF. The address is silently cut to 8 bits, while cmd has been range-checked by the
    // public functions before they come here.
    const uint16_t width_mask = t.args == Args::AddrCmdWord ? 0xFFFF : 0x00FF;
    return {uint8_t(DeviceAddr8), uint8_t(cmd), uint16_t(data & width_mask)};
}

const Transaction& quick_row(int DeviceAddr8) { return (DeviceAddr8 & 0x01) ? kQuickRead : kQuickWrite; }

bool done(const std::optional<Received>& result) { return result.has_value(); }

}  // namespace

namespace smbus {

// Only Quick depends on the address; the others ignore it. A Quick request therefore has to use
// the same address for its row and its contents, as request_of does.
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

}  // namespace smbus

namespace {

// The caller's byte is written only on success and keeps its old value after a failure, so the
// return value has to be looked at first.
bool store_byte(const std::optional<Received>& result, uint8_t* out) {
    if (result) *out = uint8_t(result->value());
    return result.has_value();
}

bool store_word(const std::optional<Received>& result, uint16_t* out) {
    if (result) *out = result->value();
    return result.has_value();
}

// The BoardCall ends with this function, before the transaction begins. If the capabilities change
// in between, run_native looks at the mask again and can still fall back to the portable row.
bool use_native() {
    const BoardCall call;
    return *current_board().use_native;
}

}  // namespace

// Asks the board which sub-commands it has and records the answer for later calls; every answered
// query also sets use_native anew, replacing an earlier choice.
bool KespSupportsNativeSMBusCommands() {
    const BoardCall call;
    listing_comment(false, "KespSupportsNativeSMBusCommands()");
    const uint8_t query[2] = {kNativeCode, kQuerySub};
    // When the query cannot be sent, the three recorded values stay as they were.
    if (!KespCommStringWrite(query, 2, 3)) return false;
    // The reply is the mask, low byte first, then the status: 05 00 and a good status give mask
    // 0x0005. One bit in common with kMaskBasicPrimitives is enough to count as support. A reply
    // of another length or status takes the branch below.
    if (KespCommResultCharCount() == 3 && KespCommResultChar(2) == kNativeOk) {
        *current_board().native_mask = uint16_t((KespCommResultChar(1) << 8) + KespCommResultChar(0));
        *current_board().supports_native = (*current_board().native_mask & kMaskBasicPrimitives) != 0;
    } else {
        *current_board().native_mask = kMaskWhenQueryUnanswered;
        *current_board().supports_native = false;
    }
    *current_board().use_native = *current_board().supports_native;
    return *current_board().use_native;
}

// ---- portable form ----

bool KespSMBusQuick_portable(int DeviceAddr8) {
    // The row is picked once from bit 0 of the address and used for both the request and the run,
    // so that the two agree.
    const Transaction& t = quick_row(DeviceAddr8);
    return done(run_portable(t, make_request(t, DeviceAddr8)));
}
bool KespSMBusSendByte_portable(int DeviceAddr8, int cmd) {
    // A cmd outside a byte is refused before anything reaches the board. Data is treated
    // differently in the write functions: it is not refused but cut by make_request.
    if (!fault::byte_value(cmd, "KespSMBusSendByte_portable")) return false;
    return done(run_portable(kSendByte, make_request(kSendByte, DeviceAddr8, cmd)));
}
bool KespSMBusReceiveByte_portable(int DeviceAddr8, uint8_t* databuf) {
    if (!fault::pointer(databuf, "KespSMBusReceiveByte_portable")) return false;
    return store_byte(run_portable(kReceiveByte, make_request(kReceiveByte, DeviceAddr8)), databuf);
}
bool KespSMBusWriteByte_portable(int DeviceAddr8, int cmd, int data) {
    if (!fault::byte_value(cmd, "KespSMBusWriteByte_portable")) return false;
    return done(run_portable(kWriteByte, make_request(kWriteByte, DeviceAddr8, cmd, data)));
}
bool KespSMBusWriteWord_portable(int DeviceAddr8, int cmd, int data) {
    if (!fault::byte_value(cmd, "KespSMBusWriteWord_portable")) return false;
    return done(run_portable(kWriteWord, make_request(kWriteWord, DeviceAddr8, cmd, data)));
}
bool KespSMBusReadByte_portable(int DeviceAddr8, int cmd, uint8_t* databuf) {
    // Stops at the first bad argument, so when both are wrong only cmd is reported.
    if (!(fault::byte_value(cmd, "KespSMBusReadByte_portable") &&
          fault::pointer(databuf, "KespSMBusReadByte_portable")))
        return false;
    return store_byte(run_portable(kReadByte, make_request(kReadByte, DeviceAddr8, cmd)), databuf);
}
bool KespSMBusReadWord_portable(int DeviceAddr8, int cmd, uint16_t* buf) {
    if (!(fault::byte_value(cmd, "KespSMBusReadWord_portable") && fault::pointer(buf, "KespSMBusReadWord_portable")))
        return false;
    return store_word(run_portable(kReadWord, make_request(kReadWord, DeviceAddr8, cmd)), buf);
}
bool KespSMBusProcessCall_portable(int DeviceAddr8, int cmd, int data, uint16_t* buf) {
    if (!(fault::byte_value(cmd, "KespSMBusProcessCall_portable") &&
          fault::pointer(buf, "KespSMBusProcessCall_portable")))
        return false;
    return store_word(run_portable(kProcessCall, make_request(kProcessCall, DeviceAddr8, cmd, data)), buf);
}

// ---- native form (falls back to the portable form without the board's command) ----

bool KespSMBusQuick_native(int DeviceAddr8) {
    const Transaction& t = quick_row(DeviceAddr8);
    return done(run_native(t, make_request(t, DeviceAddr8)));
}
bool KespSMBusSendByte_native(int DeviceAddr8, int cmd) {
    if (!fault::byte_value(cmd, "KespSMBusSendByte_native")) return false;
    return done(run_native(kSendByte, make_request(kSendByte, DeviceAddr8, cmd)));
}
bool KespSMBusReceiveByte_native(int DeviceAddr8, uint8_t* databuf) {
    if (!fault::pointer(databuf, "KespSMBusReceiveByte_native")) return false;
    // The result is stored in the same way whichever form run_native ended up using.
    return store_byte(run_native(kReceiveByte, make_request(kReceiveByte, DeviceAddr8)), databuf);
}
bool KespSMBusWriteByte_native(int DeviceAddr8, int cmd, int data) {
    if (!fault::byte_value(cmd, "KespSMBusWriteByte_native")) return false;
    return done(run_native(kWriteByte, make_request(kWriteByte, DeviceAddr8, cmd, data)));
}
bool KespSMBusWriteWord_native(int DeviceAddr8, int cmd, int data) {
    if (!fault::byte_value(cmd, "KespSMBusWriteWord_native")) return false;
    return done(run_native(kWriteWord, make_request(kWriteWord, DeviceAddr8, cmd, data)));
}
bool KespSMBusReadByte_native(int DeviceAddr8, int cmd, uint8_t* databuf) {
    if (!(fault::byte_value(cmd, "KespSMBusReadByte_native") && fault::pointer(databuf, "KespSMBusReadByte_native")))
        return false;
    return store_byte(run_native(kReadByte, make_request(kReadByte, DeviceAddr8, cmd)), databuf);
}
bool KespSMBusReadWord_native(int DeviceAddr8, int cmd, uint16_t* buf) {
    if (!(fault::byte_value(cmd, "KespSMBusReadWord_native") && fault::pointer(buf, "KespSMBusReadWord_native")))
        return false;
    return store_word(run_native(kReadWord, make_request(kReadWord, DeviceAddr8, cmd)), buf);
}
bool KespSMBusProcessCall_native(int DeviceAddr8, int cmd, int data, uint16_t* buf) {
    if (!(fault::byte_value(cmd, "KespSMBusProcessCall_native") && fault::pointer(buf, "KespSMBusProcessCall_native")))
        return false;
    return store_word(run_native(kProcessCall, make_request(kProcessCall, DeviceAddr8, cmd, data)), buf);
}

// ---- dispatchers ----

bool KespSMBusQuick(int DeviceAddr8) {
    // The flag is asked afresh on each call, so a change takes effect with the next transaction.
    return use_native() ? KespSMBusQuick_native(DeviceAddr8) : KespSMBusQuick_portable(DeviceAddr8);
}
bool KespSMBusSendByte(int DeviceAddr8, int cmd) {
    return use_native() ? KespSMBusSendByte_native(DeviceAddr8, cmd) : KespSMBusSendByte_portable(DeviceAddr8, cmd);
}
bool KespSMBusReceiveByte(int DeviceAddr8, uint8_t* databuf) {
    return use_native() ? KespSMBusReceiveByte_native(DeviceAddr8, databuf)
                        : KespSMBusReceiveByte_portable(DeviceAddr8, databuf);
}
bool KespSMBusWriteByte(int DeviceAddr8, int cmd, int data) {
    return use_native() ? KespSMBusWriteByte_native(DeviceAddr8, cmd, data)
                        : KespSMBusWriteByte_portable(DeviceAddr8, cmd, data);
}
bool KespSMBusWriteWord(int DeviceAddr8, int cmd, int data) {
    return use_native() ? KespSMBusWriteWord_native(DeviceAddr8, cmd, data)
                        : KespSMBusWriteWord_portable(DeviceAddr8, cmd, data);
}
bool KespSMBusReadByte(int DeviceAddr8, int cmd, uint8_t* databuf) {
    return use_native() ? KespSMBusReadByte_native(DeviceAddr8, cmd, databuf)
                        : KespSMBusReadByte_portable(DeviceAddr8, cmd, databuf);
}
bool KespSMBusReadWord(int DeviceAddr8, int cmd, uint16_t* buf) {
    return use_native() ? KespSMBusReadWord_native(DeviceAddr8, cmd, buf)
                        : KespSMBusReadWord_portable(DeviceAddr8, cmd, buf);
}
bool KespSMBusProcessCall(int DeviceAddr8, int cmd, int data, uint16_t* buf) {
    // Arguments are passed on as they are: both forms check cmd and buf themselves, under their
    // own names.
    return use_native() ? KespSMBusProcessCall_native(DeviceAddr8, cmd, data, buf)
                        : KespSMBusProcessCall_portable(DeviceAddr8, cmd, data, buf);
}

// Receive Byte from the Alert Response Address (7-bit 0x0C): the alerting device's address.
bool KespSMBusAlertResponse(uint8_t* AddrByteBuf) { return KespSMBusReceiveByte(0x18, AddrByteBuf); }

// Host Notify: Write Word to the SMBus Host (7-bit 0x08), the command byte being the device's own address.
bool KespSMBusWriteToHost(int DeviceAddr8, int data) { return KespSMBusWriteWord(0x10, DeviceAddr8, data); }
