// The user log: a log file of the caller's own, comments and data in the
// listing, and the observer of listing lines.
#include "fault.h"
#include "library.h"

extern "C" void KespLogComment(int status, const char* comment) {
    kespcomm_lazy_init();
    if (!fault::pointer(comment, "KespLogComment")) return;
    debug_printf("\nkespcomm.dll.KespLogComment(status=%d, comment=\"%s\")...", status, comment);
    if (!UserLogFile.Printf("\n%s", comment)) report_log_failure(UserLogFile);
    listing_write("\r\n");
    KespLogListing(CurrentTimeStampString(), "", 0, nullptr, comment);
}

extern "C" void KespLogData(int status, unsigned num_arg_bytes, const uint8_t* arg_bytes, const char* comment) {
    kespcomm_lazy_init();
    if (!fault::buffer(arg_bytes, num_arg_bytes, "KespLogData") || !fault::pointer(comment, "KespLogData")) return;
    debug_printf("\nkespcomm.dll.KespLogData(status=%d, comment=\"%s\")...", status, comment);
    listing_write("\r\n");
    KespLogListing(CurrentTimeStampString(), ">>", num_arg_bytes, arg_bytes, comment);
}

extern "C" bool KespLogFileOpen(const char* FileName) {
    kespcomm_lazy_init();
    if (!fault::pointer(FileName, "KespLogFileOpen")) return false;
    debug_printf("\nkespcomm.dll.KespLogFileOpen(FileName=\"%s\")...", FileName);
    bool result = UserLogFile.Open(FileName);
    if (!result) report_log_failure(UserLogFile);
    debug_printf("\nkespcomm.dll.KespLogFileOpen(FileName=\"%s\") returning %d", FileName, result);
    return result;
}

extern "C" bool KespLogFileClose(void) {
    kespcomm_lazy_init();
    debug_printf("\nkespcomm.dll.KespLogFileClose()...");
    UserLogFile.Close();
    return true;
}

extern "C" bool KespLogFilter(const char* FilterString) {
    kespcomm_lazy_init();
    debug_printf("\nkespcomm.dll.KespLogFilter(FilterString=\"%s\")...", FilterString ? FilterString : "");
    return false;
}

KespLogCallback_t KespLogCallback(KespLogCallback_t MyCallBack) {
    kespcomm_lazy_init();
    return CommLogListingFile.setCallback(MyCallBack);
}

extern "C" void KespLogCallbackC(KespLogCallbackC_t callback, void* context) {
    kespcomm_lazy_init();
    CommLogListingFile.setCallbackC(callback, context);
}
