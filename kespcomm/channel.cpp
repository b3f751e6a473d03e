// The command channel: every exchange with the board goes through here.
#include <cstdio>

#include "board_protocol.h"
#include "fault.h"
#include "library.h"
#include "link_debug.h"

namespace {
const uint8_t* reply_bytes() { return reinterpret_cast<const uint8_t*>(Active_Connection->getReadBuffer()); }

void list_exchange(const uint8_t* sent, unsigned sent_count, uint64_t sent_us) {
    listing_exchange(sent_count, sent, Active_Connection->getReadCount(), reply_bytes());
    capture_exchange(sent_us, sent_count, sent, Active_Connection->getReadCount(), reply_bytes());
}

}  // namespace

// ---- Whether a reply is its command's ----
//
// The board answers each command of a string in turn: data bytes, then (for
// most) a status byte that is the command's success code or one failure
// code it can answer with. Walking the string gives the reply's length and
// what each status byte may be (the capture walks its strings so too).

CommandReply command_reply(const uint8_t* p, unsigned left) {
    const uint8_t code = p[0];
    if (code >= kPinReadCode) return {2, 1, false, 0, 0, false};  // pins: the level
    if (code == 0x00) return {1, 0, false, 0, 0, false};          // filler after a native command: no command
    auto status_only = [&](unsigned length, uint8_t failure = 0) {
        return CommandReply{length, 0, true, uint8_t(code + 0x10), failure, false};
    };
    auto datum_and_status = [&](uint8_t failure = 0) {
        return CommandReply{2, 1, true, uint8_t(code + 0x10), failure, false};
    };
    switch (code) {
    case kNativeCode: {
        if (left < 2) return {};
        switch (p[1]) {
        case 0x00:
        case 0x01: return status_only(2);
        case kQuerySub: return {2, 2, true, kNativeOk, 0, false};
        case kQuickSub: return {3, 0, true, kNativeOk, kBoardFailure, false};
        case kWriteThenReadSub:
            if (left < 4) return {};
            return {5u + p[2], p[3], true, kNativeOk, kBoardFailure, false};
        case kBlockWriteSub: return {261, 0, true, kNativeOk, kBoardFailure, false};
        case kBlockReadSub:
        case kBlockReadPECSub: return {4, 1, false, 0, 0, true};
        default: return {};
        }
    }
    case kI2CTxCode: return status_only(2, kI2CTxCode);
    case kI2CRxCode: return datum_and_status(kI2CRxCode);
    case kI2CStopCode:
    case kP8BusConfigureCode: return status_only(2);
    case kP8BusWriteCode: return status_only(3);
    case kP8BusReadCode: return {2, 1, false, 0, 0, false};
    case kI2CSclClockCode:
    case kSpiClockCode:
    case kSpiConfigCode:
    case kSpiByteCode: return datum_and_status();
    case KESP_scriptExec: return {4, 2, true, OK_scriptExec, 0, false};
    default: return {};
    }
}

namespace {

enum class ReplyVerdict {
    in_step,        // the reply is the command's, whole
    unchecked,      // short, open-ended, or no reply asked: the link judges
    unknown,        // not commands the library knows, or a count they do not answer with
    long_reply,     // more bytes than the commands answer with
    foreign_status  // a status byte none of its commands answers with
};

ReplyVerdict judge_reply(const uint8_t* str, unsigned bytecount_tx, unsigned bytecount_rx) {
    const unsigned count = Active_Connection->getReadCount();
    const uint8_t* reply = reply_bytes();
    unsigned expected = 0;
    bool foreign = false;
    for (unsigned pos = 0; pos < bytecount_tx;) {
        const CommandReply c = command_reply(str + pos, bytecount_tx - pos);
        if (c.command_length == 0 || c.command_length > bytecount_tx - pos) return ReplyVerdict::unknown;
        if (c.open_ended)
            return pos + c.command_length == bytecount_tx ? ReplyVerdict::unchecked : ReplyVerdict::unknown;
        expected += c.data_bytes;
        if (c.has_status) {
            if (expected < count && reply[expected] != c.ok && (c.failure == 0 || reply[expected] != c.failure))
                foreign = true;
            ++expected;
        }
        pos += c.command_length;
    }
    if (expected != bytecount_rx) return ReplyVerdict::unknown;
    if (count > expected) return ReplyVerdict::long_reply;
    if (count < expected) return ReplyVerdict::unchecked;
    return foreign ? ReplyVerdict::foreign_status : ReplyVerdict::in_step;
}

// After a write that was sent: a reply found not to be its command's marks
// the link out of step (the next command resynchronises first); a reply too
// long also fails the call, for its bytes may be another command's.
bool check_reply(const char* caller, const uint8_t* str, unsigned bytecount_tx, unsigned bytecount_rx, bool sent,
                 const char*& listing_note) {
    listing_note = nullptr;
    if (!sent || bytecount_rx == 0) return sent;
    switch (judge_reply(str, bytecount_tx, bytecount_rx)) {
    case ReplyVerdict::in_step:
        // Its count filling the buffer proves nothing more follows.
        Active_Connection->mark_in_step();
        return true;
    case ReplyVerdict::unchecked: return true;
    case ReplyVerdict::unknown:
        debug_printf("\nkespcomm.dll.%s: its reply cannot be checked; the next command resynchronises first.", caller);
        Active_Connection->mark_out_of_step();
        return true;
    case ReplyVerdict::long_reply:
        debug_printf("\nkespcomm.dll.%s: %u reply bytes where %u were asked for: the replies are out of step.", caller,
                     static_cast<unsigned>(Active_Connection->getReadCount()), bytecount_rx);
        listing_note = "FAILED: a reply longer than its command's; the replies are out of step";
        Active_Connection->mark_out_of_step();
        return false;
    case ReplyVerdict::foreign_status:
        debug_printf("\nkespcomm.dll.%s: a status byte its command cannot answer with: the replies are out of step.",
                     caller);
        listing_note = "a status byte its command cannot answer with; the replies are out of step";
        Active_Connection->mark_out_of_step();
        return true;
    }
    return true;
}

// The exchange's fault: the link's, a reply short of what was asked for, or
// one longer than its commands answer with (the callers judge its bytes and
// record what they find in them).
bool record_fault(bool link_was_open, bool sent, unsigned expected, bool accepted) {
    const bool port_lost = Active_Connection->port_failed() || !Active_Connection->is_open();
    fault::set(fault::of_exchange(link_was_open, sent, port_lost, expected, Active_Connection->getReadCount()));
    // A command held back by a resynchronisation that got bytes, none of
    // them the answer: a board that answers wrongly rather than not at all.
    if (!sent && !port_lost && Active_Connection->resync_answered_wrongly()) fault::set(KESP_FAULT_BAD_REPLY);
    if (sent && !accepted) fault::set(KESP_FAULT_BAD_REPLY);
    return accepted;
}

void list_note(const char* note) {
    if (note != nullptr) listing_comment(false, "%s", note);
}
}  // namespace

extern "C" bool KespComm2ByteWrite(int Byte1, int Byte2, unsigned bytecount_rx) {
    const BoardCall call;
    bytecount_rx &= 0xFF;
    debug_printf("\nkespcomm.dll.KespComm2ByteWrite(0x%2.2x, 0x%2.2x, bytecount_rx=%d)...",
                 static_cast<unsigned>(Byte1 & 0xFF), static_cast<unsigned>(Byte2 & 0xFF),
                 static_cast<int>(bytecount_rx));
    const uint8_t str[2] = {static_cast<uint8_t>(Byte1), static_cast<uint8_t>(Byte2)};
    debug_printf("\nkespcomm.dll.KespComm2ByteWrite: Active_Connection->type=%d", Active_Connection->getType());
    debug_printf("\nkespcomm.dll.KespComm2ByteWrite: Active_Connection->IsConnected()=%d",
                 Active_Connection->IsConnected());
    const char* note = nullptr;
    const bool open = Active_Connection->is_open();
    const uint64_t sent_us = capture::now_us();
    const bool sent = Active_Connection->Write(reinterpret_cast<const char*>(str), 2, bytecount_rx);
    bool result =
        record_fault(open, sent, bytecount_rx, check_reply("KespComm2ByteWrite", str, 2, bytecount_rx, sent, note));
    debug_printf("\nkespcomm.dll.KespComm2ByteWrite() returning %d", result);
    list_exchange(str, 2, sent_us);
    list_note(note);
    return result;
}

extern "C" bool KespCommStringWrite(const uint8_t* str, unsigned bytecount_tx, unsigned bytecount_rx) {
    const BoardCall call;
    if (!fault::buffer(str, bytecount_tx, "KespCommStringWrite")) return false;
    if (debug_output_enabled())
        debug_printf("\nkespcomm.dll.KespCommStringWrite(str=[%s], bytecount_tx=%d, bytecount_rx=%d)...",
                     command_head_text(reinterpret_cast<const char*>(str), bytecount_tx, ",").c_str(),
                     static_cast<int>(bytecount_tx), static_cast<int>(bytecount_rx));
    const char* note = nullptr;
    const bool open = Active_Connection->is_open();
    const uint64_t sent_us = capture::now_us();
    const bool sent = Active_Connection->Write(reinterpret_cast<const char*>(str), bytecount_tx, bytecount_rx);
    bool result = record_fault(open, sent, bytecount_rx,
                               check_reply("KespCommStringWrite", str, bytecount_tx, bytecount_rx, sent, note));
    debug_printf("\nkespcomm.dll.KespCommStringWrite() returning %d", result);
    list_exchange(str, bytecount_tx, sent_us);
    list_note(note);
    return result;
}

extern "C" const char* KespCommStringRead(int requested_count, int timeout_msec) {
    const BoardCall call;
    debug_printf("\nkespcomm.dll.KespCommStringRead(requested_count=%u, timeout_msec=%u)...",
                 static_cast<unsigned>(requested_count), static_cast<unsigned>(timeout_msec));
    const bool open = Active_Connection->is_open();
    const bool read = Active_Connection->Read(static_cast<unsigned>(requested_count));
    record_fault(open, read, requested_count < 0 ? 0u : static_cast<unsigned>(requested_count), true);
    debug_printf("\nkespcomm.dll.KespCommStringRead() got %d bytes; buffer=\"%s\"",
                 static_cast<int>(Active_Connection->getReadCount()), Active_Connection->getReadBuffer());
    KespLogListing(CurrentTimeStampString(), "< ", Active_Connection->getReadCount(), reply_bytes(), "; success");
    capture_more_reply(Active_Connection->getReadCount(), reply_bytes());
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
