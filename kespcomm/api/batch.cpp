// Batches of SMBus byte and word transactions, I2C message lists, pin and
// P8Bus writes and raw command strings: each queued one becomes the plan its
// single call carries out, and the executor packs them into as few command
// strings as the board takes.
#include "api/batch.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "executor.h"
#include "fault.h"
#include "library.h"

// Picks the route of KespBatchRun, which looks at it on each run: true plans the queued items and
// hands them to the executor together, false sends them one by one through the single calls.
// Either way the outcome ends up in the items, where KespBatchResult, KespBatchReply and
// KespBatchFault find it by index.
bool bKespBatchesOn = true;
// Read at the start of each packed run and passed to the executor as its limit; the route through
// the single calls does not use it.
unsigned gnKespBatchMaxCommandBytes = 1024;

namespace {

using smbus::Form;

using Kind = KespBatch::Kind;
using Item = KespBatch::Item;

// The last step of each queueing function. The index returned is the caller's handle for the
// results; items are only appended or cleared all together, so it holds until KespBatchClear.
// Running out of memory gives -1 and leaves the list as it was, and catching the exception here
// keeps it from leaving the C functions.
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
    // Only the command code is checked at queueing time; address and data are stored as given.
    // Quick and ReceiveByte have no command code and pass 0.
    if (!fault::byte_value(cmd, "KespBatchSMBus")) return -1;
    Item item;
    item.form = form;
    item.addr8 = addr8, item.cmd = cmd, item.data = data;
    return queue_item(b, std::move(item));
}

// The fault of an exchange that failed or came back short, as the channel
// recorded it; a reply merely short counts as none.
int exchange_fault() {
    const int f = KespLastFault();
    // Keeps a failed call from being stored as a success when the channel recorded no fault for
    // it.
    return f == KESP_FAULT_NONE ? KESP_FAULT_BAD_REPLY : f;
}

// An I2C list: natively when the board has its shape, else as primitives;
// a counted read or a native block read runs on its own, as KespI2CTransfer.
protocol::Plan plan_i2c(const protocol::Capabilities& caps, KespBatch::I2CList& l) {
    // Three outcomes are possible. A non-zero sub that is no block read goes out natively; sub 0
    // with a list that portable_steps can express goes out as steps; everything else, including a
    // list that fails conversion or the check, falls through to run_alone. The converted list,
    // steps and native plan are kept in the I2CList rather than in locals, so they are still there
    // when the plan is executed.
    const unsigned n = static_cast<unsigned>(l.messages.size());
    protocol::Plan p;
    if (transfer::from_api(l.messages.data(), n, l.list) == KESP_FAULT_NONE &&
        transfer::check(l.list, n) == KESP_FAULT_NONE) {
        l.plan = protocol::plan_native(caps, l.list, n);
        if (l.plan.sub != 0 && !transfer::is_block_read(l.plan)) return protocol::i2c_native(l.plan, l.list, n);
        if (l.plan.sub == 0 && transfer::portable_steps(l.list, n, l.steps)) return protocol::i2c_steps(l.steps);
    }
    // The lambda holds a reference to the I2CList, which the item owns, so the item has to live
    // until the plan has run.
    p.run_alone = [&l] {
        return KespI2CTransfer(l.messages.data(), static_cast<unsigned>(l.messages.size())) ? int(KESP_FAULT_NONE)
                                                                                            : exchange_fault();
    };
    return p;
}

// The item's plan, with the listing comment its single call writes.
protocol::Plan plan_item(const protocol::Capabilities& caps, Item& it) {
    // The plans receive pointers into the item (value, reply) and their comment lambdas refer to
    // it, so the batch's item list must not grow or be cleared between planning and execution.
    protocol::Plan p;
    switch (it.kind) {
    case Kind::SMBus: {
        const smbus::Transaction& t = smbus::row_of(it.form, it.addr8);
        const smbus::Request r = smbus::request_of(it.form, it.addr8, it.cmd, it.data);
        const smbus::Encoded e = smbus::encode(caps, t, r);
        p = protocol::smbus_row(t, r, e, &it.value);
        // The request and the form's name are copied because they are locals here and the lambda
        // runs later; the row is only referred to.
        p.comment = [&t, r, form = smbus::form_name(e)] { smbus::comment_call(t, form, r); };
        return p;
    }
    case Kind::Pin:
        p = protocol::pin_write(it.addr8, it.data, &it.value);
        p.comment = [&it] { listing_comment(true, "KespPinWrite(pinID=K%d, value=%d)", it.addr8, it.data); };
        return p;
    case Kind::P8Bus:
        p = protocol::p8_write(uint8_t(it.addr8), uint8_t(it.data));
        p.comment = [&it] {
            listing_comment(true, "KespP8BusWrite(addr=0x%2.2x, data=0x%2.2x)", uint8_t(it.addr8), uint8_t(it.data));
        };
        return p;
    case Kind::Raw:
        return protocol::raw(it.command.data(), static_cast<unsigned>(it.command.size()), it.reply_len, &it.reply);
    case Kind::I2C:
        p = plan_i2c(caps, *it.i2c);
        // A plan that runs alone goes through KespI2CTransfer itself, so it gets no listing
        // comment from here.
        if (!p.run_alone)
            p.comment = [&it] {
                transfer::comment_messages(it.i2c->messages.data(), static_cast<unsigned>(it.i2c->messages.size()));
            };
        return p;
    }
    return p;
}

// bKespBatchesOn, unless KESPCOMM_BATCHES is 0 in the environment.
bool batches_on() {
    // Looked up on each call. Only the exact text "0" switches batches off, so "00" or an empty
    // value changes nothing, and the variable cannot switch them on when bKespBatchesOn is false.
    const char* env = std::getenv("KESPCOMM_BATCHES");
    return bKespBatchesOn && !(env != nullptr && std::strcmp(env, "0") == 0);
}

// A pin, P8Bus or raw item on its own, through the single call.
void run_single_other(Item& it) {
    switch (it.kind) {
    case Kind::I2C: {
        const bool ok = KespI2CTransfer(it.i2c->messages.data(), static_cast<unsigned>(it.i2c->messages.size()));
        it.fault = ok ? KESP_FAULT_NONE : exchange_fault();
        return;
    }
    case Kind::Pin:
        KespPinWrite(it.addr8, it.data);
        // The pin's new level is the first character of the reply, so it has to be fetched before
        // another exchange replaces that reply.
        it.value = KespCommResultChar(0);
        break;
    case Kind::P8Bus: KespP8BusWrite(uint8_t(it.addr8), uint8_t(it.data)); break;
    case Kind::Raw:
        if (!KespCommStringWrite(it.command.data(), static_cast<unsigned>(it.command.size()), it.reply_len)) {
            it.fault = exchange_fault();
            return;
        }
        // A batch can be run again, so the reply of the earlier run is dropped before this one is
        // collected.
        it.reply.clear();
        for (unsigned i = 0; i < KespCommResultCharCount(); ++i) it.reply.push_back(KespCommResultChar(int(i)));
        break;
    case Kind::SMBus: break;
    }
    // Pin and P8Bus writes get their outcome only from here, since their calls' results are not
    // looked at above.
    it.fault = KespLastFault();
    // A raw reply of the wrong length is a failure even when no fault was recorded: with reply_len
    // 4 and 3 characters received, the item ends with KESP_FAULT_BAD_REPLY.
    if (it.fault == KESP_FAULT_NONE && it.kind == Kind::Raw && it.reply.size() != it.reply_len)
        it.fault = exchange_fault();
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
    // Forms that receive nothing leave both locals at 0, so their value reads as 0.
    it.value = it.form == Form::ReadWord || it.form == Form::ProcessCall ? word : byte;
    it.fault = ok ? KESP_FAULT_NONE : exchange_fault();
}

// KespLastFault after a run: the first transaction's fault that is one.
void record_first_fault(const std::vector<Item>& items) {
    for (const Item& it : items) {
        // The comparison is "greater than", not "different from", so a negative mark such as the
        // -1 of a new item is passed over.
        if (it.fault > KESP_FAULT_NONE) {
            fault::set(it.fault);
            return;
        }
    }
    fault::set(KESP_FAULT_NONE);
}

}  // namespace

extern "C" {

// Returns null when memory runs out. The caller owns the batch and ends it with KespBatchDestroy,
// which accepts null because delete does.
KespBatch* KespBatchCreate(void) { return new (std::nothrow) KespBatch; }
void KespBatchDestroy(KespBatch* batch) { delete batch; }
void KespBatchClear(KespBatch* batch) {
    // Earlier indices lose their meaning here, while the stop_at_failure setting is kept.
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
        // The command is copied, so the caller may reuse its buffer as soon as this returns.
        item.command.assign(str, str + bytecount_tx);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    item.reply_len = bytecount_rx;
    return queue_item(batch, std::move(item));
}

int KespBatchI2CTransfer(KespBatch* batch, KespI2CMessage* messages, unsigned count) {
    // The upper limit matters because the run converts the messages into I2CList::list, a fixed
    // array of kMaxMessages entries.
    if (messages == nullptr || count == 0 || count > transfer::kMaxMessages) {
        fault::refuse("KespBatchI2CTransfer", "no messages, or more than 64");
        return -1;
    }
    Item item;
    item.kind = Kind::I2C;
    try {
        item.i2c = std::make_unique<KespBatch::I2CList>();
        // Only the message records are copied. The data buffers they point to must stay valid
        // until the batch has run.
        item.i2c->messages.assign(messages, messages + count);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return queue_item(batch, std::move(item));
}

int KespBatchPinWrite(KespBatch* batch, int PinID, int value) {
    Item item;
    item.kind = Kind::Pin;
    // Only the low byte of the level is kept, so 0x101 is queued as 1; the pin number is stored
    // unchecked.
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
    // Items that failed or have not run are turned away along with the other kinds, and *count is
    // then left untouched.
    if (it.fault != KESP_FAULT_NONE || it.kind != Kind::Raw) return false;
    // A buffer that is too small gets the part that fits: a reply of 10 bytes with room for 4
    // copies 4, sets *count to 4 and returns false.
    const unsigned n = static_cast<unsigned>(it.reply.size()) < room ? static_cast<unsigned>(it.reply.size()) : room;
    // With nothing to copy either pointer may be null, which memcpy does not allow even for a
    // length of 0.
    if (n > 0) std::memcpy(buffer, it.reply.data(), n);
    if (count) *count = n;
    return n == it.reply.size();
}

bool KespBatchRun(KespBatch* batch) {
    if (!fault::pointer(batch, "KespBatchRun")) return false;
    // The board's lock for the whole run: no other thread's exchange comes between the strings.
    const BoardCall call;
    auto& items = batch->items;
    // Wipes the outcome of an earlier run, so items that a stop leaves out read as not run instead
    // of showing old results.
    for (auto& it : items) it.fault = executor::kNotRun;
    if (!batches_on()) {
        bool all = true;
        for (auto& it : items) {
            // Without stop_at_failure the remaining items still run after a failure, and the
            // return value is false all the same. An empty batch returns true on this route.
            if (!all && batch->stop_at_failure) break;
            run_single(it);
            all = all && it.fault == KESP_FAULT_NONE;
        }
        // Each single call leaves its own fault behind, so without this a later success would hide
        // an earlier failure from KespLastFault.
        record_first_fault(items);
        return all;
    }
    KespBoard& board = current_board();
    // The native settings are read now, not when the items were queued, so a change made in
    // between affects the whole batch.
    const protocol::Capabilities caps{*board.use_native, *board.native_mask};
    std::vector<protocol::Plan> plans;
    plans.reserve(items.size());
    for (auto& it : items) plans.push_back(plan_item(caps, it));
    // Parallel to the plans, one entry per item in queue order. Starting at kNotRun means an item
    // the executor never reached is still reported as not run once the entries are copied back.
    std::vector<int> faults(items.size(), executor::kNotRun);
    executor::Options o;
    o.trailer = executor::board_takes_trailer(board);
    o.max_command_bytes = gnKespBatchMaxCommandBytes;
    o.stop_at_failure = batch->stop_at_failure;
    o.pipeline = true;
    const bool all = executor::execute(board, plans.data(), static_cast<unsigned>(plans.size()), faults.data(), o);
    for (size_t i = 0; i < items.size(); ++i) items[i].fault = faults[i];
    return all;
}

bool KespBatchResult(const KespBatch* batch, unsigned index, uint16_t* value) {
    if (!fault::pointer(batch, "KespBatchResult") || index >= batch->items.size()) return false;
    const auto& it = batch->items[index];
    if (it.fault != KESP_FAULT_NONE) return false;
    // A null value pointer turns the call into a plain test of success. An item that receives
    // nothing also succeeds.
    if (value) *value = it.value;
    return true;
}

void KespBatchStopAtFailure(KespBatch* batch, bool stop) {
    if (fault::pointer(batch, "KespBatchStopAtFailure")) batch->stop_at_failure = stop;
}

int KespBatchFault(const KespBatch* batch, unsigned index) {
    if (batch == nullptr || index >= batch->items.size()) return KESP_FAULT_INVALID;
    // Unlike KespBatchResult, this tells an item that has not run from one that failed, by its
    // mark. KESP_FAULT_INVALID also answers for a null batch or an index past the end.
    return batch->items[index].fault;
}

}  // extern "C"
