// Batches of SMBus byte and word transactions, pin and P8Bus writes and raw
// command strings. Each queued one is encoded as its single call would send
// it (smbus::encode for the SMBus rows); consecutive ones
// are packed into one command string while the string's reply fits the
// link's reply buffer and its command the length setting; each transaction's
// slice of the reply is checked as the single call checks it.
#include "batch.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "board_protocol.h"
#include "fault.h"
#include "library.h"

bool bKespBatchesOn = true;
unsigned gnKespBatchMaxCommandBytes = 1024;

namespace {

using smbus::Encoded;
using smbus::Form;

// A transaction left out of the run.
constexpr int kNotRun = -1;

// The status a P8Bus write answers with.
constexpr uint8_t kP8BusWriteOk = 0xBB;

// While native commands are in use the string ends with the capability
// query, whose reply ends in 0xB0: on USB that is the event character, so
// the reply leaves the chip on the next frame even when the last
// transaction's own reply ends in another byte (0xFA, a primitive's status).
constexpr unsigned kTrailerReplyBytes = 3;
bool with_trailer() { return bKespUseNativeSMBusCommands && bKespSupportsNativeSMBusCommands; }

using Kind = KespBatch::Kind;
using Item = KespBatch::Item;

int queue_item(KespBatch* b, Item&& item) {
    if (!fault::pointer(b, "KespBatch")) return -1;
    try {
        b->items.push_back(std::move(item));
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return static_cast<int>(b->items.size() - 1);
}

int queue(KespBatch* b, Form form, int addr8, int cmd, int data) {
    if (!fault::byte_value(cmd, "KespBatchSMBus")) return -1;
    Item item;
    item.form = form;
    item.addr8 = addr8, item.cmd = cmd, item.data = data;
    return queue_item(b, std::move(item));
}

// A reply length no string can hold: the item runs on its own.
constexpr unsigned kAlone = ~0u;

// An I2C list: natively when the board has its shape, else as primitives;
// a counted read or a native block read runs on its own.
Encoded encode_i2c(KespBatch::I2CList& l) {
    Encoded e;
    const unsigned n = static_cast<unsigned>(l.messages.size());
    e.reply_len = kAlone;
    if (transfer::from_api(l.messages.data(), n, l.list) != KESP_FAULT_NONE ||
        transfer::check(l.list, n) != KESP_FAULT_NONE)
        return e;
    l.plan = transfer::plan_native(l.list, n);
    if (l.plan.sub != 0) {
        if (transfer::is_block_read(l.plan)) return e;
        e.sub = l.plan.sub;
        e.command.assign(l.plan.command, l.plan.command + l.plan.command_len);
        e.reply_len = l.plan.reply_len;
    } else if (transfer::portable_steps(l.list, n, l.steps)) {
        e.command.resize(2 * l.steps.size());
        transfer::encode(l.steps.data(), static_cast<unsigned>(l.steps.size()), e.command.data());
        e.reply_len = transfer::reply_length(l.steps.data(), static_cast<unsigned>(l.steps.size()));
    }
    return e;
}

// What the item sends and how long its reply is.
Encoded encode_item(Item& it) {
    if (it.kind == Kind::I2C) return encode_i2c(*it.i2c);
    if (it.kind == Kind::SMBus)
        return smbus::encode(smbus::row_of(it.form, it.addr8), smbus::request_of(it.form, it.addr8, it.cmd, it.data),
                             bKespUseNativeSMBusCommands);
    Encoded e;
    e.reply_len = 1;
    if (it.kind == Kind::Pin) {
        e.command = {uint8_t(kPinWriteCode | (it.addr8 & 0x0F)), uint8_t(it.data)};
    } else if (it.kind == Kind::P8Bus) {
        e.command = {kP8BusWriteCode, uint8_t(it.addr8), uint8_t(it.data)};
    } else {
        e.command = it.command;
        e.reply_len = it.reply_len;
    }
    return e;
}

// The listing comment the single call writes.
void comment_item(const Item& it, const Encoded& e) {
    switch (it.kind) {
    case Kind::SMBus:
        smbus::comment_call(smbus::row_of(it.form, it.addr8), smbus::form_name(e),
                            smbus::request_of(it.form, it.addr8, it.cmd, it.data));
        break;
    case Kind::Pin: listing_comment(true, "KespPinWrite(pinID=K%d, value=%d)", it.addr8, it.data); break;
    case Kind::P8Bus:
        listing_comment(true, "KespP8BusWrite(addr=0x%2.2x, data=0x%2.2x)", uint8_t(it.addr8), uint8_t(it.data));
        break;
    case Kind::I2C:
        transfer::comment_messages(it.i2c->messages.data(), static_cast<unsigned>(it.i2c->messages.size()));
        break;
    case Kind::Raw: break;
    }
}

// The item's slice of the reply, reply_len bytes, checked as the single call checks it.
void check_item(Item& it, const Encoded& e, const uint8_t* slice) {
    switch (it.kind) {
    case Kind::SMBus: {
        const auto result =
            smbus::check_reply(smbus::row_of(it.form, it.addr8), smbus::request_of(it.form, it.addr8, it.cmd, it.data),
                               e, slice, e.reply_len, &it.fault);
        if (result) it.value = result->value();
        break;
    }
    case Kind::Pin:
        it.value = slice[0];
        it.fault = KESP_FAULT_NONE;
        break;
    case Kind::P8Bus: it.fault = slice[0] == kP8BusWriteOk ? KESP_FAULT_NONE : KESP_FAULT_BAD_STATUS; break;
    case Kind::Raw:
        it.reply.assign(slice, slice + e.reply_len);
        it.fault = KESP_FAULT_NONE;
        break;
    case Kind::I2C: {
        KespBatch::I2CList& l = *it.i2c;
        const unsigned n = static_cast<unsigned>(l.messages.size());
        it.fault = e.sub != 0
                       ? transfer::parse_native(l.plan, l.list, n, slice, e.reply_len)
                       : transfer::parse(l.steps.data(), static_cast<unsigned>(l.steps.size()), slice, e.reply_len);
        break;
    }
    }
}

// The fault of an exchange that failed or came back short, as the channel
// recorded it; a reply merely short counts as none.
int exchange_fault() {
    const int f = KespLastFault();
    return f == KESP_FAULT_NONE ? KESP_FAULT_BAD_REPLY : f;
}

// What a transaction gets when the link failed before its reply was whole:
// the board gone (or absent) stays so; anything else is no reply.
int unanswered_fault(int channel_fault) {
    return channel_fault == KESP_FAULT_BOARD_GONE || channel_fault == KESP_FAULT_NO_BOARD ? channel_fault
                                                                                          : KESP_FAULT_TIMEOUT;
}

// bKespBatchesOn, unless KESPCOMM_BATCHES is 0 in the environment.
bool batches_on() {
    const char* env = std::getenv("KESPCOMM_BATCHES");
    return bKespBatchesOn && !(env != nullptr && std::strcmp(env, "0") == 0);
}

// A pin, P8Bus or raw item on its own, through the single call; its reply
// checked as in a batch.
void run_single_other(Item& it) {
    if (it.kind == Kind::I2C) {
        const bool ok = KespI2CTransfer(it.i2c->messages.data(), static_cast<unsigned>(it.i2c->messages.size()));
        it.fault = ok ? KESP_FAULT_NONE : exchange_fault();
        return;
    }
    const Encoded e = encode_item(it);
    if (it.kind == Kind::Pin) {
        KespPinWrite(it.addr8, it.data);
    } else if (it.kind == Kind::P8Bus) {
        KespP8BusWrite(uint8_t(it.addr8), uint8_t(it.data));
    } else if (!KespCommStringWrite(it.command.data(), static_cast<unsigned>(it.command.size()), it.reply_len)) {
        it.fault = exchange_fault();
        return;
    }
    const unsigned got = KespCommResultCharCount();
    if (got != e.reply_len) {
        it.fault = exchange_fault();
        return;
    }
    std::vector<uint8_t> reply(got);
    for (unsigned i = 0; i < got; ++i) reply[i] = KespCommResultChar(static_cast<int>(i));
    check_item(it, e, reply.data());
}

// One at a time, through the single calls, exactly as the program would call them.
void run_single(Item& it) {
    if (it.kind != Kind::SMBus) return run_single_other(it);
    uint8_t byte = 0;
    uint16_t word = 0;
    bool ok = false;
    switch (it.form) {
    case Form::Quick: ok = KespSMBusQuick(it.addr8); break;
    case Form::SendByte: ok = KespSMBusSendByte(it.addr8, it.cmd); break;
    case Form::ReceiveByte: ok = KespSMBusReceiveByte(it.addr8, &byte); break;
    case Form::WriteByte: ok = KespSMBusWriteByte(it.addr8, it.cmd, it.data); break;
    case Form::WriteWord: ok = KespSMBusWriteWord(it.addr8, it.cmd, it.data); break;
    case Form::ReadByte: ok = KespSMBusReadByte(it.addr8, it.cmd, &byte); break;
    case Form::ReadWord: ok = KespSMBusReadWord(it.addr8, it.cmd, &word); break;
    case Form::ProcessCall: ok = KespSMBusProcessCall(it.addr8, it.cmd, it.data, &word); break;
    }
    it.value = it.form == Form::ReadWord || it.form == Form::ProcessCall ? word : byte;
    it.fault = ok ? KESP_FAULT_NONE : exchange_fault();
}

// KespLastFault after a run: the first transaction's fault that is one.
void record_first_fault(const std::vector<Item>& items) {
    for (const Item& it : items) {
        if (it.fault > KESP_FAULT_NONE) {
            fault::set(it.fault);
            return;
        }
    }
    fault::set(KESP_FAULT_NONE);
}

struct Packed {
    std::vector<uint8_t> command;
    std::vector<Encoded> parts;
    unsigned reply_len = 0;
};

// Sends one string and hands each transaction its slice. False after a link
// fault, with *link_fault set to what the transactions not answered got.
bool send_string(KespBatch::Item* items, Packed& p, bool trailer, int* link_fault) {
    for (size_t i = 0; i < p.parts.size(); ++i) comment_item(items[i], p.parts[i]);
    if (trailer) {
        p.command.push_back(kNativeCode);
        p.command.push_back(kQuerySub);
    }
    const unsigned expected = p.reply_len + (trailer ? kTrailerReplyBytes : 0);
    const bool sent = KespCommStringWrite(p.command.data(), static_cast<unsigned>(p.command.size()), expected);
    const unsigned got = sent ? KespCommResultCharCount() : 0;
    *link_fault = unanswered_fault(KespLastFault());
    std::vector<uint8_t> reply(got);
    for (unsigned i = 0; i < got; ++i) reply[i] = KespCommResultChar(static_cast<int>(i));
    unsigned at = 0;
    bool answered = true;
    for (size_t i = 0; i < p.parts.size(); ++i) {
        KespBatch::Item& it = items[i];
        const Encoded& e = p.parts[i];
        if (!answered || at + e.reply_len > got) {
            answered = false;
            it.fault = *link_fault;
            continue;
        }
        check_item(it, e, reply.data() + at);
        at += e.reply_len;
    }
    if (answered && got > expected && !p.parts.empty()) items[p.parts.size() - 1].fault = KESP_FAULT_BAD_REPLY;
    return answered;
}

}  // namespace

extern "C" {

KespBatch* KespBatchCreate(void) { return new (std::nothrow) KespBatch; }
void KespBatchDestroy(KespBatch* batch) { delete batch; }
void KespBatchClear(KespBatch* batch) {
    if (fault::pointer(batch, "KespBatchClear")) batch->items.clear();
}
unsigned KespBatchCount(const KespBatch* batch) {
    return fault::pointer(batch, "KespBatchCount") ? static_cast<unsigned>(batch->items.size()) : 0;
}

int KespBatchSMBusQuick(KespBatch* b, int DeviceAddr8) { return queue(b, Form::Quick, DeviceAddr8, 0, 0); }
int KespBatchSMBusSendByte(KespBatch* b, int DeviceAddr8, int cmd) {
    return queue(b, Form::SendByte, DeviceAddr8, cmd, 0);
}
int KespBatchSMBusReceiveByte(KespBatch* b, int DeviceAddr8) { return queue(b, Form::ReceiveByte, DeviceAddr8, 0, 0); }
int KespBatchSMBusWriteByte(KespBatch* b, int DeviceAddr8, int cmd, int data) {
    return queue(b, Form::WriteByte, DeviceAddr8, cmd, data);
}
int KespBatchSMBusWriteWord(KespBatch* b, int DeviceAddr8, int cmd, int data) {
    return queue(b, Form::WriteWord, DeviceAddr8, cmd, data);
}
int KespBatchSMBusReadByte(KespBatch* b, int DeviceAddr8, int cmd) {
    return queue(b, Form::ReadByte, DeviceAddr8, cmd, 0);
}
int KespBatchSMBusReadWord(KespBatch* b, int DeviceAddr8, int cmd) {
    return queue(b, Form::ReadWord, DeviceAddr8, cmd, 0);
}
int KespBatchSMBusProcessCall(KespBatch* b, int DeviceAddr8, int cmd, int data) {
    return queue(b, Form::ProcessCall, DeviceAddr8, cmd, data);
}

int KespBatchCommandString(KespBatch* batch, const uint8_t* str, unsigned bytecount_tx, unsigned bytecount_rx) {
    if (!fault::buffer(str, bytecount_tx, "KespBatchCommandString")) return -1;
    Item item;
    item.kind = Kind::Raw;
    try {
        item.command.assign(str, str + bytecount_tx);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    item.reply_len = bytecount_rx;
    return queue_item(batch, std::move(item));
}

int KespBatchI2CTransfer(KespBatch* batch, KespI2CMessage* messages, unsigned count) {
    if (messages == nullptr || count == 0 || count > transfer::kMaxMessages) {
        fault::refuse("KespBatchI2CTransfer", "no messages, or more than 64");
        return -1;
    }
    Item item;
    item.kind = Kind::I2C;
    try {
        item.i2c = std::make_unique<KespBatch::I2CList>();
        item.i2c->messages.assign(messages, messages + count);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return queue_item(batch, std::move(item));
}

int KespBatchPinWrite(KespBatch* batch, int PinID, int value) {
    Item item;
    item.kind = Kind::Pin;
    item.addr8 = PinID, item.data = value & 0xFF;
    return queue_item(batch, std::move(item));
}

int KespBatchP8BusWrite(KespBatch* batch, uint8_t addr, uint8_t data) {
    Item item;
    item.kind = Kind::P8Bus;
    item.addr8 = addr, item.data = data;
    return queue_item(batch, std::move(item));
}

bool KespBatchReply(const KespBatch* batch, unsigned index, uint8_t* buffer, unsigned room, unsigned* count) {
    if (!fault::pointer(batch, "KespBatchReply") || !fault::buffer(buffer, room, "KespBatchReply")) return false;
    if (index >= batch->items.size()) return false;
    const Item& it = batch->items[index];
    if (it.fault != KESP_FAULT_NONE || it.kind != Kind::Raw) return false;
    const unsigned n = static_cast<unsigned>(it.reply.size()) < room ? static_cast<unsigned>(it.reply.size()) : room;
    if (n > 0) std::memcpy(buffer, it.reply.data(), n);
    if (count) *count = n;
    return n == it.reply.size();
}

bool KespBatchRun(KespBatch* batch) {
    if (!fault::pointer(batch, "KespBatchRun")) return false;
    // The board's lock for the whole run: no other thread's exchange comes between the strings.
    const BoardCall call;
    auto& items = batch->items;
    for (auto& it : items) it.fault = kNotRun;
    if (!batches_on()) {
        bool all = true;
        for (auto& it : items) {
            if (!all && batch->stop_at_failure) break;
            run_single(it);
            all = all && it.fault == KESP_FAULT_NONE;
        }
        record_first_fault(items);
        return all;
    }
    const bool trailer = with_trailer();
    const unsigned reply_room = batch::kMaxReplyBytes - (trailer ? kTrailerReplyBytes : 0);
    const unsigned command_room = gnKespBatchMaxCommandBytes > 2 ? gnKespBatchMaxCommandBytes - 2 : 0;
    bool all = true, link_ok = true;
    int link_fault = KESP_FAULT_NONE;
    size_t first = 0;
    Packed p;
    const auto flush = [&](size_t end) {
        if (p.parts.empty()) return;
        if (!all && batch->stop_at_failure) {
            // Left unsent: they stay "not run".
        } else if (link_ok) {
            link_ok = send_string(items.data() + first, p, trailer, &link_fault);
        } else {
            for (size_t i = first; i < end; ++i) items[i].fault = link_fault;
        }
        for (size_t i = first; i < end; ++i) all = all && items[i].fault == KESP_FAULT_NONE;
        p = Packed{};
        first = end;
    };
    for (size_t i = 0; i < items.size(); ++i) {
        auto& it = items[i];
        Encoded e = encode_item(it);
        if (e.reply_len > reply_room) {
            flush(i);
            // An I2C list that no string can carry runs on its own, as KespI2CTransfer.
            if (it.kind == Kind::I2C && link_ok && !(!all && batch->stop_at_failure))
                run_single(it);
            else
                it.fault = it.kind == Kind::I2C && !link_ok ? link_fault : KESP_FAULT_INVALID;
            all = all && it.fault == KESP_FAULT_NONE;
            first = i + 1;
            continue;
        }
        // A transaction longer than the command setting goes alone.
        if (!p.parts.empty() &&
            (p.reply_len + e.reply_len > reply_room || p.command.size() + e.command.size() > command_room))
            flush(i);
        p.command.insert(p.command.end(), e.command.begin(), e.command.end());
        p.reply_len += e.reply_len;
        p.parts.push_back(std::move(e));
    }
    flush(items.size());
    record_first_fault(items);
    return all;
}

bool KespBatchResult(const KespBatch* batch, unsigned index, uint16_t* value) {
    if (!fault::pointer(batch, "KespBatchResult") || index >= batch->items.size()) return false;
    const auto& it = batch->items[index];
    if (it.fault != KESP_FAULT_NONE) return false;
    if (value) *value = it.value;
    return true;
}

void KespBatchStopAtFailure(KespBatch* batch, bool stop) {
    if (fault::pointer(batch, "KespBatchStopAtFailure")) batch->stop_at_failure = stop;
}

int KespBatchFault(const KespBatch* batch, unsigned index) {
    if (batch == nullptr || index >= batch->items.size()) return KESP_FAULT_INVALID;
    return batch->items[index].fault;
}

}  // extern "C"
