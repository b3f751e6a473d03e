#include "logfile.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "library.h"

LogFile::~LogFile() { Close(); }

bool LogFile::Open(const char* FileName) {
    if (IsOpen()) Close();
    int error = 0;
    hFile = file_open_append(FileName, &error);
    if (!IsOpen()) {
        debug_printf("Error %d: Cannot open %s: %s", error, FileName, system_error_text(error).c_str());
        return false;
    }
    file_name_ = FileName;
    return true;
}

bool LogFile::Close() {
    if (IsOpen()) {
        file_close(hFile);
        hFile = kInvalidFile;
    }
    return true;
}

bool LogFile::WriteToFile(const char* data, size_t len) {
    if (!IsOpen()) return false;
    if (file_write(hFile, data, len)) return true;
    report_failed_write(len);
    return false;
}

void LogFile::report_failed_write(size_t len) {
    // The message may itself go to a file that fails (the debug log): it is
    // offered once, not again, by any LogFile while it is being reported.
    bool& reporting = library_state.reporting_failed_write;
    if (reporting) return;
    reporting = true;
    debug_printf("\nkespcomm.dll LogFile: writing %u bytes to %s failed; they are lost.", static_cast<unsigned>(len),
                 file_name_.c_str());
    reporting = false;
}

void LogFile::Notify(const char* text) {
    if (MyKespLogCallback) MyKespLogCallback(std::string(text));
    if (callback_c_) callback_c_(text, callback_c_context_);
}

void LogFile::setCallbackC(KespLogCallbackC_t cb, void* context) {
    callback_c_ = cb;
    callback_c_context_ = cb ? context : nullptr;
}

bool LogFile::Write(const char* text) {
    // The text reaches the callback before a failure message is made.
    const size_t len = std::strlen(text);
    const bool written = IsOpen() && file_write(hFile, text, len);
    Notify(text);
    if (IsOpen() && !written) report_failed_write(len);
    return written;
}

bool LogFile::Printf(const char* format, ...) {
    char text[kTextSize];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return Write(text);
}

KespLogCallback_t LogFile::setCallback(KespLogCallback_t cb) {
    KespLogCallback_t previous = MyKespLogCallback;
    MyKespLogCallback = cb;
    return previous;
}
