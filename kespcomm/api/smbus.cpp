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

#include "executor.h"
#include "protocol/commands.h"
#include "fault.h"
#include "library.h"
#include "api/smbus_transaction.h"
#include "api/transfer.h"

// Carries out SMBus transactions by pairing a table row, which says what a transaction looks like,
// with a Request holding one call's values. A public function checks its arguments, builds the
// Request and hands both to run_portable or run_native; what comes back is an optional Received,
// empty on failure, from which the result is stored for the caller. The functions without a suffix
// choose the form by the current board's use_native flag, which KespSupportsNativeSMBusCommands
// sets. The native path can still end in the portable one, when native_sub_for finds no command
// for the request.
uint16_t nKespNativeSMBusCommandsBitmask = 0;
bool bKespSupportsNativeSMBusCommands = false;
bool bKespUseNativeSMBusCommands = false;

namespace smbus {

namespace {

// A row with none of these three result kinds adds no line. Values appear in hex and decimal, so a
// byte of 0x1A is listed as "received 0x1a = 26".
void comment_received(const Transaction& t, const Received& got) {
    if (t.result == Result::Byte)
        listing_comment(false, "received 0x%2.2x = %d", got.value(), got.value());
    else if (t.result == Result::Word)
        listing_comment(false, "received 0x%4.4x = %d", got.value(), got.value());
    else if (t.result == Result::Bytes)
        listing_comment(false, "received %d bytes", static_cast<int>(got.count));
}

// Returns the empty result so that a caller can list the failure and leave in one statement. It
// sets no fault: the step that failed has done so.
std::optional<Received> failed() {
    listing_comment(false, "FAILED");
    return std::nullopt;
}

// The block a row writes, in the debug output, under "<name>_<form> databuf".
void trace_block(const Transaction& t, const char* form, const Request& r) {
    if (carries_block(t)) debug_printf_n_hexbuf("\nkespcomm.dll.%s_%s databuf ", r.count, r.bytes, t.name, form);
}

}  // namespace

// Builds the line piece by piece, n being the length so far. A byte write of 0x05 with cmd 0x10 to
// address 0x40 ends in "_portable(addr=0x40, cmd=0x10, data=0x05)".
void comment_call(const Transaction& t, const char* form, const Request& r) {
    if (!listing_enabled()) return;
    char text[160];
    int n = std::snprintf(text, sizeof text, "%s_%s(addr=0x%2.2x", t.name, form, r.addr);
    // Relies on n staying below the size of text. snprintf returns the length it wanted to write,
    // not what it wrote, so a field added here must still fit.
    const auto room = [&] { return sizeof text - static_cast<size_t>(n); };
    // Write-then-read rows have no command byte and list their two counts instead; rows of kind
    // Addr list the address alone.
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

// Sends the row as primitives in one command string. It lists neither the call nor a failure,
// because KespSMBusReadBlock_portable also uses it for the first part of a longer read and does
// its own listing. The caller must already hold the board.
std::optional<Received> send_row(const Transaction& t, const Request& r) {
    // A reply the reply buffer cannot hold would fail the call after the
    // board had carried it out (a caller that retries writes twice): refused unsent.
    const unsigned reply_len = carries_block(t) && r.count > kMaxReadCount ? ~0u : row_reply_length(t, r);
    // A block longer than the limit by itself has been given ~0u, the largest unsigned, so it is
    // sure to be refused here. With 199 bytes of reply, a block write of 194 data bytes still
    // passes and one of 195 does not.
    if (reply_len > kMaxReadCount) {
        debug_printf("\nkespcomm.dll.%s(): its reply of %u bytes would not fit the reply buffer (%u); not sent.",
                     t.name, reply_len, kMaxReadCount);
        // No exchange takes place on this path, so the fault has to be set by hand.
        fault::set(KESP_FAULT_UNSUPPORTED);
        return std::nullopt;
    }
    // Capabilities without native support make this the primitive form, whatever the board's mask
    // says.
    const Encoded e = encode({false, 0}, t, r);
    if (carries_block(t)) {
        debug_printf("\nkespcomm.dll.%s() tx_len=%d", t.name, static_cast<int>(e.command.size()));
        debug_printf("\nkespcomm.dll.%s() rx_len=%d", t.name, static_cast<int>(reply_len));
        debug_printf_n_hexbuf("\nkespcomm.dll.%s Command_Buffer ", unsigned(e.command.size()), e.command.data(),
                              t.name);
    }
    // The plan holds the address of got and fills it while it is executed, so got must outlive the
    // plan. On a fault its contents are dropped.
    Received got{};
    protocol::Plan plan = protocol::smbus_row(t, r, e, &got);
    if (executor::execute_one(current_board(), plan, executor::plain_call()) != KESP_FAULT_NONE) return std::nullopt;
    return got;
}

// One BoardCall spans the listing and the exchange. The call is listed before it is sent, so a
// failed transaction still shows what was asked, followed by FAILED.
std::optional<Received> run_portable(const Transaction& t, const Request& r) {
    const BoardCall call;
    comment_call(t, "portable", r);
    trace_block(t, "portable", r);
    const std::optional<Received> got = send_row(t, r);
    if (!got) return failed();
    comment_received(t, *got);
    return got;
}

// Reads the mask anew each time, since a later capability query may replace it.
protocol::Capabilities native_capabilities() { return {true, *current_board().native_mask}; }

// Expects a sub that native_sub_for chose for this same row and request, never 0, and a caller
// that already holds the board: run_native does so with BoardLock, KespI2CWriteAndReadBytes_native
// with BoardCall.
std::optional<Received> run_native_sub(const Transaction& t, uint8_t sub, const Request& r) {
    comment_call(t, "native", r);
    trace_block(t, "native", r);
    Encoded e;
    e.sub = sub;
    // build_native writes through a raw pointer, so the vector first gets room for the longest
    // command and is then cut to the length build_native returns.
    e.command.assign(kLongestNativeCommand, 0);
    e.command.resize(build_native(t, sub, r, e.command.data()));
    e.reply_len = native_reply_length(t, r);
    Received got{};
    protocol::Plan plan = protocol::smbus_row(t, r, e, &got);
    if (executor::execute_one(current_board(), plan, executor::plain_call()) != KESP_FAULT_NONE) return failed();
    comment_received(t, got);
    return got;
}

// The lock is taken before the command is chosen, so the choice and the exchange belong together.
// Only rows marked native_lazy_init initialise the library here.
std::optional<Received> run_native(const Transaction& t, const Request& r) {
    const BoardLock lock;
    if (t.native_lazy_init) kespcomm_lazy_init();
    const uint8_t sub = native_sub_for(t, r);
    // A sub of 0 means that no native command serves this request. The fallback is then listed as
    // a portable call.
    return sub != 0 ? run_native_sub(t, sub, r) : run_portable(t, r);
}

}  // namespace smbus

namespace {

using namespace smbus;

// A function where the other rows are constants, because the row for Quick is looked up by the
// device address.
const Transaction& quick_row(int DeviceAddr8) { return row_of(Form::Quick, DeviceAddr8); }
const Transaction& kSendByte = row_of(Form::SendByte, 0);
const Transaction& kReceiveByte = row_of(Form::ReceiveByte, 0);
const Transaction& kWriteByte = row_of(Form::WriteByte, 0);
const Transaction& kWriteWord = row_of(Form::WriteWord, 0);
const Transaction& kReadByte = row_of(Form::ReadByte, 0);
const Transaction& kReadWord = row_of(Form::ReadWord, 0);
const Transaction& kProcessCall = row_of(Form::ProcessCall, 0);

// For rows that bring back no data, where success is the whole result.
bool done(const std::optional<Received>& result) { return result.has_value(); }

}  // namespace

namespace {

// On failure *out keeps its old value. The pointer is not tested here, so callers check it first.
bool store_byte(const std::optional<Received>& result, uint8_t* out) {
    if (result) *out = uint8_t(result->value());
    return result.has_value();
}

bool store_word(const std::optional<Received>& result, uint16_t* out) {
    if (result) *out = result->value();
    return result.has_value();
}

// This BoardCall ends before the chosen form begins its own, so the answer is a snapshot of the
// flag. A native form chosen this way can still fall back.
bool use_native() {
    const BoardCall call;
    return *current_board().use_native;
}

}  // namespace

// Asks what the board can do and resets use_native to match, overwriting any earlier choice. The
// result is the new flag, except when the query could not be sent.
bool KespSupportsNativeSMBusCommands() {
    const BoardCall call;
    listing_comment(false, "KespSupportsNativeSMBusCommands()");
    KespBoard& board = current_board();
    if (board.active_link == &board.server_link) {
        // The board server asked the board when it opened it: no round trip.
        *board.native_mask = board.server_link.native_mask();
        *board.supports_native = board.server_link.supports_native();
        *board.use_native = *board.supports_native;
        // reported_mask is not touched on this path; only an answer to the query below sets it.
        return *board.use_native;
    }
    uint16_t mask = 0;
    bool sent = false;
    protocol::Plan query = protocol::capability_query(&mask);
    const bool answered = executor::execute_one(board, query, executor::plain_call(), &sent) == KESP_FAULT_NONE;
    // A query that never went out says nothing about the board, so the mask and both flags stay as
    // they were, although the result is false.
    if (!sent) return false;
    // Only a real answer is recorded as reported. A query sent but not answered still gives
    // native_mask a default, with native support off.
    if (answered) board.reported_mask = mask;
    *board.native_mask = answered ? mask : kMaskWhenQueryUnanswered;
    *board.supports_native = answered && (mask & kMaskBasicPrimitives) != 0;
    *board.use_native = *board.supports_native;
    // An answer is not enough for true: the mask must share a bit with kMaskBasicPrimitives, so an
    // answered mask of 0 gives false.
    return *board.use_native;
}

// ---- portable form ----

bool KespSMBusQuick_portable(int DeviceAddr8) {
    const Transaction& t = quick_row(DeviceAddr8);
    return done(run_portable(t, make_request(t, DeviceAddr8)));
}
bool KespSMBusSendByte_portable(int DeviceAddr8, int cmd) {
    // A refused cmd ends the call before anything is listed or sent.
    if (!fault::byte_value(cmd, "KespSMBusSendByte_portable")) return false;
    return done(run_portable(kSendByte, make_request(kSendByte, DeviceAddr8, cmd)));
}
bool KespSMBusReceiveByte_portable(int DeviceAddr8, uint8_t* databuf) {
    // Must come before the transaction, since store_byte writes through databuf unchecked.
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
    // The cmd is tested first, so when both arguments are bad only the cmd is reported.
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
    // Sends a word and reads one back in a single transaction, so its result is stored as for Read
    // Word.
    return store_word(run_portable(kProcessCall, make_request(kProcessCall, DeviceAddr8, cmd, data)), buf);
}

// ---- native form (falls back to the portable form without the board's command) ----

bool KespSMBusQuick_native(int DeviceAddr8) {
    const Transaction& t = quick_row(DeviceAddr8);
    return done(run_native(t, make_request(t, DeviceAddr8)));
}
bool KespSMBusSendByte_native(int DeviceAddr8, int cmd) {
    // The checks are repeated in each form because either can be called directly, and the fault
    // then carries the name of the function that was called.
    if (!fault::byte_value(cmd, "KespSMBusSendByte_native")) return false;
    return done(run_native(kSendByte, make_request(kSendByte, DeviceAddr8, cmd)));
}
bool KespSMBusReceiveByte_native(int DeviceAddr8, uint8_t* databuf) {
    if (!fault::pointer(databuf, "KespSMBusReceiveByte_native")) return false;
    // A fallback to the portable form returns the same kind of result, so the storing does not
    // depend on which form ran.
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
    // The dispatchers check no arguments themselves; the chosen form does, under its own name.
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
    // As in the other dispatchers, buf is written only if the chosen form succeeds.
    return use_native() ? KespSMBusProcessCall_native(DeviceAddr8, cmd, data, buf)
                        : KespSMBusProcessCall_portable(DeviceAddr8, cmd, data, buf);
}

// Receive Byte from the Alert Response Address (7-bit 0x0C): the alerting device's address.
bool KespSMBusAlertResponse(uint8_t* AddrByteBuf) { return KespSMBusReceiveByte(0x18, AddrByteBuf); }

// Host Notify: Write Word to the SMBus Host (7-bit 0x08), the command byte being the device's own address.
bool KespSMBusWriteToHost(int DeviceAddr8, int data) { return KespSMBusWriteWord(0x10, DeviceAddr8, data); }
