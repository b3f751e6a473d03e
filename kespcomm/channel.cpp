// The command channel: every exchange with the board goes through here.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "protocol/commands.h"
#include "protocol/reply_shape.h"
#include "fault.h"
#include "library.h"
#include "link/link_debug.h"

namespace {

const uint8_t* reply_bytes(const Connection& link) { return reinterpret_cast<const uint8_t*>(link.getReadBuffer()); }

enum class ReplyVerdict {
    in_step,        // the reply is the command's, whole
    unchecked,      // short, open-ended, or no reply asked: the link judges
    unknown,        // not commands the library knows, or a count they do not answer with
    long_reply,     // more bytes than the commands answer with
    foreign_status  // a status byte none of its commands answers with
};

// A string's commands walked once against a reply: its expected length,
// and whether each status byte that reply[0..count) reaches is its
// command's success or failure code.
struct StringReplies {
    bool known = true;             // every command one the library knows, none open-ended
    bool open_ended_last = false;  // known but for an open-ended last command
    unsigned expected = 0;         // the reply's length (known strings)
    bool statuses_ok = true;
    unsigned last_command = 0;  // where the last command begins
};

StringReplies walk_string(const uint8_t* str, unsigned bytecount_tx, const uint8_t* reply, unsigned count) {
    StringReplies w;
    for (unsigned pos = 0; pos < bytecount_tx;) {
        const CommandReply c = command_reply(str + pos, bytecount_tx - pos);
        if (c.command_length == 0 || c.command_length > bytecount_tx - pos || c.open_ended) {
            w.known = false;
            w.open_ended_last = c.open_ended && c.command_length == bytecount_tx - pos;
            return w;
        }
        w.expected += c.data_bytes;
        if (c.has_status) {
            if (w.expected < count && reply[w.expected] != c.ok && (c.failure == 0 || reply[w.expected] != c.failure))
                w.statuses_ok = false;
            ++w.expected;
        }
        w.last_command = pos;
        pos += c.command_length;
    }
    return w;
}

bool statuses_line_up(const uint8_t* reply, unsigned count, const uint8_t* str, unsigned bytecount_tx) {
    const StringReplies w = walk_string(str, bytecount_tx, reply, count);
    return w.known && w.statuses_ok;
}

ReplyVerdict judge_reply(const Connection& link, const uint8_t* str, unsigned bytecount_tx, unsigned bytecount_rx) {
    const unsigned count = link.getReadCount();
    const StringReplies w = walk_string(str, bytecount_tx, reply_bytes(link), count);
    if (w.open_ended_last) return ReplyVerdict::unchecked;
    if (!w.known || w.expected != bytecount_rx) return ReplyVerdict::unknown;
    if (count > w.expected) return ReplyVerdict::long_reply;
    if (count < w.expected) return ReplyVerdict::unchecked;
    return w.statuses_ok ? ReplyVerdict::in_step : ReplyVerdict::foreign_status;
}

// Surplus bytes ahead of a reply: the tail of an earlier one that came only
// after this string went out. When the string's first reply is a status
// byte alone, its place anchors the reply: if, a few bytes on, every status
// byte lines up and the reply is whole, the bytes ahead of it are dropped.
// (A reply that begins with data could have had the stray bytes inside it.)
// The number dropped; 0 when the reply cannot be realigned so.
constexpr unsigned kMostSurplusAhead = 4;

unsigned realign_after_surplus(Connection& link, const uint8_t* str, unsigned bytecount_tx, unsigned bytecount_rx) {
    const CommandReply first = command_reply(str, bytecount_tx);
    if (first.command_length == 0 || !first.has_status || first.data_bytes != 0) return 0;
    for (unsigned k = 1; k <= kMostSurplusAhead; ++k) {
        const unsigned count = link.getReadCount();
        if (count <= k || count - k > bytecount_rx) continue;
        if (!statuses_line_up(reply_bytes(link) + k, count - k, str, bytecount_tx)) continue;
        // Lined up so far: the rest of the reply is on its way.
        if (count - k < bytecount_rx && !link.Read_More(bytecount_rx - (count - k))) return 0;
        if (link.getReadCount() == bytecount_rx + k &&
            statuses_line_up(reply_bytes(link) + k, bytecount_rx, str, bytecount_tx))
            return k;
        return 0;
    }
    return 0;
}

// The number of commands in a string (1 when it holds any the library does
// not know) and an upper bound of the bus time they take in milliseconds:
// no command moves more bus bytes than it and its reply hold, each nine
// clocks of the slower clock in force (100 kHz before the board has said).
struct StringWork {
    unsigned replies = 1;
    unsigned bus_ms = 0;
};

StringWork work_of(const KespBoard& board, const uint8_t* str, unsigned bytecount_tx, unsigned bytecount_rx) {
    StringWork w;
    unsigned commands = 0;
    for (unsigned pos = 0; pos < bytecount_tx; ++commands) {
        const CommandReply c = command_reply(str + pos, bytecount_tx - pos);
        if (c.command_length == 0 || c.command_length > bytecount_tx - pos) {
            commands = 1;
            break;
        }
        pos += c.command_length;
    }
    w.replies = commands == 0 ? 1 : commands;
    const capture::BusSettings& bus = board.capture.settings;
    uint32_t slowest_hz = 100'000;
    for (int descriptor : {bus.scl_descriptor, bus.spi_descriptor})
        if (descriptor >= 0 && KespDescriptorToHz(descriptor) != 0)
            slowest_hz = std::min(slowest_hz, KespDescriptorToHz(descriptor));
    const uint64_t clocks = 9ull * (uint64_t{bytecount_tx} + bytecount_rx);
    w.bus_ms = static_cast<unsigned>(std::min<uint64_t>(clocks * 1000 / slowest_hz + 1, UINT32_MAX));
    return w;
}

// Bytes after a reply whose every status byte is in its place and whose
// string ends with a query of known answer (the executor's frame, whose
// answer the executor checks in full): the reply is whole, and the bytes
// after it (a stray byte the board sent late) are not part of it.
bool reply_whole_before_surplus(const Connection& link, const uint8_t* str, unsigned bytecount_tx,
                                unsigned bytecount_rx) {
    const StringReplies w = walk_string(str, bytecount_tx, reply_bytes(link), bytecount_rx);
    const uint8_t* last = str + w.last_command;
    const bool framed =
        w.known && w.last_command + 2 == bytecount_tx &&
        ((last[0] == kNativeCode && last[1] == kQuerySub) || (last[0] == kI2CSclClockCode && last[1] == kQueryOnly));
    return framed && w.statuses_ok;
}

// "N<what> 0x.. 0x..; dropped" for the listing.
std::string surplus_text(const uint8_t* bytes, unsigned count, const char* what) {
    std::string text = std::to_string(count) + what;
    char byte[8];
    for (unsigned i = 0; i < count; ++i) {
        snprintf(byte, sizeof byte, " 0x%2.2X", static_cast<unsigned>(bytes[i]));
        text += byte;
    }
    return text + "; dropped";
}

// After a write that was sent: a reply found not to be its command's marks
// the link out of step (the next command resynchronises first); a reply too
// long also fails the call, for its bytes may be another command's.
bool check_reply(Connection& link, const char* caller, const uint8_t* str, unsigned bytecount_tx, unsigned bytecount_rx,
                 bool sent, const char*& listing_note, std::string& surplus_note) {
    listing_note = nullptr;
    if (!sent || bytecount_rx == 0) return sent;
    ReplyVerdict verdict = judge_reply(link, str, bytecount_tx, bytecount_rx);
    if (verdict == ReplyVerdict::long_reply || verdict == ReplyVerdict::foreign_status) {
        if (link.restart_seen_in(reply_bytes(link), link.getReadCount())) {
            listing_note = "FAILED: the board started afresh; the replies are out of step";
            link.mark_out_of_step();
            return false;
        }
        if (verdict == ReplyVerdict::long_reply && reply_whole_before_surplus(link, str, bytecount_tx, bytecount_rx)) {
            surplus_note = surplus_text(reply_bytes(link) + bytecount_rx, link.getReadCount() - bytecount_rx,
                                        " surplus byte(s) after the reply:");
            link.keep_first(bytecount_rx);
            verdict = ReplyVerdict::in_step;
        } else if (const unsigned surplus = realign_after_surplus(link, str, bytecount_tx, bytecount_rx)) {
            surplus_note =
                surplus_text(reply_bytes(link), surplus, " surplus byte(s) of an earlier reply before this one:");
            link.drop_leading(surplus);
            verdict = ReplyVerdict::in_step;
        }
        if (!surplus_note.empty()) debug_printf("\nkespcomm.dll.%s: %s.", caller, surplus_note.c_str());
    }
    switch (verdict) {
    case ReplyVerdict::in_step:
        // Its count filling the buffer proves nothing more follows.
        link.mark_in_step();
        return true;
    case ReplyVerdict::unchecked: return true;
    case ReplyVerdict::unknown:
        debug_printf("\nkespcomm.dll.%s: its reply cannot be checked; the next command resynchronises first.", caller);
        link.mark_out_of_step();
        return true;
    case ReplyVerdict::long_reply:
        debug_printf("\nkespcomm.dll.%s: %u reply bytes where %u were asked for: the replies are out of step.", caller,
                     static_cast<unsigned>(link.getReadCount()), bytecount_rx);
        listing_note = "FAILED: a reply longer than its command's; the replies are out of step";
        link.mark_out_of_step();
        return false;
    case ReplyVerdict::foreign_status:
        debug_printf("\nkespcomm.dll.%s: a status byte its command cannot answer with: the replies are out of step.",
                     caller);
        listing_note = "a status byte its command cannot answer with; the replies are out of step";
        link.mark_out_of_step();
        return true;
    }
    return true;
}

// The exchange's fault: the link's, a reply short of what was asked for, or
// one longer than its commands answer with (the callers judge its bytes and
// record what they find in them).
bool record_fault(const Connection& link, bool link_was_open, bool sent, unsigned expected, bool accepted) {
    const bool port_lost = link.port_failed() || !link.is_open();
    fault::set(fault::of_exchange(link_was_open, sent, port_lost, expected, link.getReadCount()));
    // A command held back by a resynchronisation that got bytes, none of
    // them the answer: a board that answers wrongly rather than not at all.
    if (!sent && !port_lost && link.resync_answered_wrongly()) fault::set(KESP_FAULT_BAD_REPLY);
    if (sent && !accepted) fault::set(KESP_FAULT_BAD_REPLY);
    return accepted;
}

}  // namespace

namespace {

// The reply is allowed the time its commands take together.
void allow_for_reply(KespBoard& board, const uint8_t* str, unsigned bytecount_tx, unsigned bytecount_rx) {
    if (bytecount_rx == 0) return;
    const StringWork w = work_of(board, str, bytecount_tx, bytecount_rx);
    board.active_link->allow_for_next_reply(w.replies, w.bus_ms);
}

// After the write (and the read): the fault, the reply's check, the listing and the capture.
bool finish_exchange(KespBoard& board, const char* caller, const uint8_t* str, unsigned bytecount_tx,
                     unsigned bytecount_rx, bool open, bool sent, uint64_t sent_us) {
    Connection& link = *board.active_link;
    const char* note = nullptr;
    std::string surplus_note;
    const bool result =
        record_fault(link, open, sent, bytecount_rx,
                     check_reply(link, caller, str, bytecount_tx, bytecount_rx, sent, note, surplus_note));
    debug_printf("\nkespcomm.dll.%s() returning %d", caller, result);
    if (!surplus_note.empty()) listing_comment(false, "%s", surplus_note.c_str());
    listing_exchange(bytecount_tx, str, link.getReadCount(), reply_bytes(link));
    capture_exchange(sent_us, bytecount_tx, str, link.getReadCount(), reply_bytes(link));
    if (note != nullptr) listing_comment(false, "%s", note);
    return result;
}

}  // namespace

bool channel_exchange(KespBoard& board, const char* caller, const uint8_t* str, unsigned bytecount_tx,
                      unsigned bytecount_rx) {
    Connection& link = *board.active_link;
    const bool open = link.is_open();
    const uint64_t sent_us = capture::now_us();
    allow_for_reply(board, str, bytecount_tx, bytecount_rx);
    const bool sent = link.Write(reinterpret_cast<const char*>(str), bytecount_tx, bytecount_rx);
    return finish_exchange(board, caller, str, bytecount_tx, bytecount_rx, open, sent, sent_us);
}

SentAhead channel_send_ahead(KespBoard& board, const uint8_t* str, unsigned bytecount_tx) {
    Connection& link = *board.active_link;
    SentAhead s;
    s.open = link.is_open();
    s.sent_us = capture::now_us();
    s.sent = link.Send_Ahead(reinterpret_cast<const char*>(str), bytecount_tx);
    return s;
}

bool channel_receive(KespBoard& board, const char* caller, const uint8_t* str, unsigned bytecount_tx,
                     unsigned bytecount_rx, const SentAhead& ahead, bool followed) {
    Connection& link = *board.active_link;
    bool read = false;
    if (ahead.sent) {
        allow_for_reply(board, str, bytecount_tx, bytecount_rx);
        if (followed) link.next_read_followed();
        read = link.Read(bytecount_rx);
    }
    return finish_exchange(board, caller, str, bytecount_tx, bytecount_rx, ahead.open, ahead.sent && read,
                           ahead.sent_us);
}

void channel_debug_two_byte_write(uint8_t byte1, uint8_t byte2, unsigned bytecount_rx) {
    debug_printf("\nkespcomm.dll.KespComm2ByteWrite(0x%2.2x, 0x%2.2x, bytecount_rx=%d)...", unsigned{byte1},
                 unsigned{byte2}, static_cast<int>(bytecount_rx));
    debug_printf("\nkespcomm.dll.KespComm2ByteWrite: Active_Connection->type=%d", Active_Connection->getType());
    debug_printf("\nkespcomm.dll.KespComm2ByteWrite: Active_Connection->IsConnected()=%d",
                 Active_Connection->IsConnected());
}

extern "C" bool KespComm2ByteWrite(int Byte1, int Byte2, unsigned bytecount_rx) {
    const BoardCall call;
    bytecount_rx &= 0xFF;
    const uint8_t str[2] = {static_cast<uint8_t>(Byte1), static_cast<uint8_t>(Byte2)};
    channel_debug_two_byte_write(str[0], str[1], bytecount_rx);
    return channel_exchange(current_board(), "KespComm2ByteWrite", str, 2, bytecount_rx);
}

extern "C" bool KespCommStringWrite(const uint8_t* str, unsigned bytecount_tx, unsigned bytecount_rx) {
    const BoardCall call;
    if (!fault::buffer(str, bytecount_tx, "KespCommStringWrite")) return false;
    if (debug_output_enabled())
        debug_printf("\nkespcomm.dll.KespCommStringWrite(str=[%s], bytecount_tx=%d, bytecount_rx=%d)...",
                     command_head_text(reinterpret_cast<const char*>(str), bytecount_tx, ",").c_str(),
                     static_cast<int>(bytecount_tx), static_cast<int>(bytecount_rx));
    return channel_exchange(current_board(), "KespCommStringWrite", str, bytecount_tx, bytecount_rx);
}

extern "C" const char* KespCommStringRead(int requested_count, int timeout_msec) {
    const BoardCall call;
    debug_printf("\nkespcomm.dll.KespCommStringRead(requested_count=%u, timeout_msec=%u)...",
                 static_cast<unsigned>(requested_count), static_cast<unsigned>(timeout_msec));
    const bool open = Active_Connection->is_open();
    const bool read = Active_Connection->Read(static_cast<unsigned>(requested_count));
    record_fault(*Active_Connection, open, read, requested_count < 0 ? 0u : static_cast<unsigned>(requested_count),
                 true);
    debug_printf("\nkespcomm.dll.KespCommStringRead() got %d bytes; buffer=\"%s\"",
                 static_cast<int>(Active_Connection->getReadCount()), Active_Connection->getReadBuffer());
    KespLogListing(CurrentTimeStampString(), "< ", Active_Connection->getReadCount(), reply_bytes(*Active_Connection),
                   "; success");
    capture_more_reply(Active_Connection->getReadCount(), reply_bytes(*Active_Connection));
    return Active_Connection->getReadBuffer();
}

extern "C" uint8_t KespCommResultChar(int n) {
    const BoardCall call;
    uint8_t byte = n < 0 ? 0 : Active_Connection->getReadBuffer(static_cast<unsigned>(n));
    debug_printf("\nkespcomm.dll.KespCommResultChar(%d) returning 0x%2.2x", n, byte);
    return byte;
}

extern "C" unsigned KespCommResultCharCount(void) {
    const BoardCall call;
    unsigned count = Active_Connection->getReadCount();
    debug_printf("\nkespcomm.dll.KespCommResultCharCount() returning %d", static_cast<int>(count));
    return count;
}

extern "C" bool KespScriptExecEx(int ScriptOffset, int RepeatCount, int flags) {
    const BoardCall call;
    const unsigned expected_read_count = 3;
    char comment[128];
    snprintf(comment, sizeof comment, "KespScriptExecEx(ScriptOffset=0x%2.2x, RepeatCount=0x%2.2x, flags=0x%4.4x)",
             static_cast<unsigned>(ScriptOffset & 0xFF), static_cast<unsigned>(RepeatCount & 0xFF),
             static_cast<unsigned>(flags & 0xFF));
    listing_write("\r\n");
    KespLogListing(CurrentTimeStampString(), "", 0, nullptr, comment);

    const uint8_t Command_Buffer[4] = {KESP_scriptExec, static_cast<uint8_t>(ScriptOffset),
                                       static_cast<uint8_t>(RepeatCount), static_cast<uint8_t>(flags)};
    if (KespCommStringWrite(Command_Buffer, 4, expected_read_count) && KespCommResultCharCount() >= expected_read_count)
        return true;
    listing_write("\r\n");
    KespLogListing(nullptr, "", 0, nullptr, "FAILED");
    return false;
}
