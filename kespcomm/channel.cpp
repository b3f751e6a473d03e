// The command channel: every exchange with the board goes through here.
#include <cstdio>

#include "library.h"
#include "link_debug.h"

namespace {
const uint8_t* reply_bytes() { return reinterpret_cast<const uint8_t*>(Active_Connection->getReadBuffer()); }

void list_exchange(const uint8_t* sent, unsigned sent_count, uint64_t sent_us) {
    listing_exchange(sent_count, sent, Active_Connection->getReadCount(), reply_bytes());
    capture_exchange(sent_us, sent_count, sent, Active_Connection->getReadCount(), reply_bytes());
}
}  // namespace

extern "C" bool KespComm2ByteWrite(int Byte1, int Byte2, unsigned bytecount_rx) {
    kespcomm_lazy_init();
    bytecount_rx &= 0xFF;
    debug_printf("\nkespcomm.dll.KespComm2ByteWrite(0x%2.2x, 0x%2.2x, bytecount_rx=%d)...",
                 static_cast<unsigned>(Byte1 & 0xFF), static_cast<unsigned>(Byte2 & 0xFF),
                 static_cast<int>(bytecount_rx));
    const uint8_t str[2] = {static_cast<uint8_t>(Byte1), static_cast<uint8_t>(Byte2)};
    debug_printf("\nkespcomm.dll.KespComm2ByteWrite: Active_Connection->type=%d", Active_Connection->getType());
    debug_printf("\nkespcomm.dll.KespComm2ByteWrite: Active_Connection->IsConnected()=%d",
                 Active_Connection->IsConnected());
    const uint64_t sent_us = capture::now_us();
    bool result = Active_Connection->Write(reinterpret_cast<const char*>(str), 2, bytecount_rx);
    debug_printf("\nkespcomm.dll.KespComm2ByteWrite() returning %d", result);
    list_exchange(str, 2, sent_us);
    return result;
}

extern "C" bool KespCommStringWrite(const uint8_t* str, unsigned bytecount_tx, unsigned bytecount_rx) {
    kespcomm_lazy_init();
    if (debug_output_enabled())
        debug_printf("\nkespcomm.dll.KespCommStringWrite(str=[%s], bytecount_tx=%d, bytecount_rx=%d)...",
                     command_head_text(reinterpret_cast<const char*>(str), bytecount_tx, ",").c_str(),
                     static_cast<int>(bytecount_tx), static_cast<int>(bytecount_rx));
    const uint64_t sent_us = capture::now_us();
    bool result = Active_Connection->Write(reinterpret_cast<const char*>(str), bytecount_tx, bytecount_rx);
    debug_printf("\nkespcomm.dll.KespCommStringWrite() returning %d", result);
    list_exchange(str, bytecount_tx, sent_us);
    return result;
}

extern "C" const char* KespCommStringRead(int requested_count, int timeout_msec) {
    kespcomm_lazy_init();
    debug_printf("\nkespcomm.dll.KespCommStringRead(requested_count=%u, timeout_msec=%u)...",
                 static_cast<unsigned>(requested_count), static_cast<unsigned>(timeout_msec));
    Active_Connection->Read(static_cast<unsigned>(requested_count));
    debug_printf("\nkespcomm.dll.KespCommStringRead() got %d bytes; buffer=\"%s\"",
                 static_cast<int>(Active_Connection->getReadCount()), Active_Connection->getReadBuffer());
    KespLogListing(CurrentTimeStampString(), "< ", Active_Connection->getReadCount(), reply_bytes(), "; success");
    capture_more_reply(Active_Connection->getReadCount(), reply_bytes());
    return Active_Connection->getReadBuffer();
}

extern "C" uint8_t KespCommResultChar(int n) {
    kespcomm_lazy_init();
    uint8_t byte = n < 0 ? 0 : Active_Connection->getReadBuffer(static_cast<unsigned>(n));
    debug_printf("\nkespcomm.dll.KespCommResultChar(%d) returning 0x%2.2x", n, byte);
    return byte;
}

extern "C" unsigned KespCommResultCharCount(void) {
    kespcomm_lazy_init();
    unsigned count = Active_Connection->getReadCount();
    debug_printf("\nkespcomm.dll.KespCommResultCharCount() returning %d", static_cast<int>(count));
    return count;
}

extern "C" bool KespScriptExecEx(int ScriptOffset, int RepeatCount, int flags) {
    kespcomm_lazy_init();
    const unsigned expected_read_count = 3;
    char comment[128];
    snprintf(comment, sizeof comment, "KespScriptExecEx(ScriptOffset=0x%2.2x, RepeatCount=0x%2.2x, flags=0x%4.4x)",
             static_cast<unsigned>(ScriptOffset & 0xFF), static_cast<unsigned>(RepeatCount & 0xFF),
             static_cast<unsigned>(flags & 0xFF));
    CommLogListingFile.Write("\r\n");
    KespLogListing(CurrentTimeStampString(), "", 0, nullptr, comment);

    const uint8_t Command_Buffer[4] = {KESP_scriptExec, static_cast<uint8_t>(ScriptOffset),
                                       static_cast<uint8_t>(RepeatCount), static_cast<uint8_t>(flags)};
    if (KespCommStringWrite(Command_Buffer, 4, expected_read_count) && KespCommResultCharCount() >= expected_read_count)
        return true;
    CommLogListingFile.Write("\r\n");
    KespLogListing(nullptr, "", 0, nullptr, "FAILED");
    return false;
}
