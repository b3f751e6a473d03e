/*
 * Appends text to a log file and keeps count of what the file could not take, so that a gap is
 * marked in the file itself. Write() and Printf() also hand their text to the callback, while
 * WriteToFile() goes to the file alone. Both ways end in put(), and a failure on an open file goes
 * on to report_failed_write(), which tells the user once per opening. A successful Open() starts
 * the loss count and that notice afresh.
 */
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
    lost_bytes_ = 0;
    user_told_ = false;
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
    int error = 0;
    if (put(data, len, error)) return true;
    report_failed_write(len, error);
    return false;
}

bool LogFile::put(const char* data, size_t len, int& error) {
    // After failed writes of 100 and 50 bytes, the next call first writes a marker naming 150 lost
    // bytes, then its own data. If the marker fails, the data is not tried and its length joins
    // the count, so nothing appears in the file after a gap without its marker.
    if (lost_bytes_ > 0) {
        char marker[128];
        const int n =
            std::snprintf(marker, sizeof marker, "\r\n*** %llu bytes lost here: the file could not be written ***\r\n",
                          static_cast<unsigned long long>(lost_bytes_));
        if (!file_write(hFile, marker, static_cast<size_t>(n), &error)) {
            lost_bytes_ += len;
            return false;
        }
        lost_bytes_ = 0;
    }
    if (file_write(hFile, data, len, &error)) return true;
    lost_bytes_ += len;
    return false;
}

void LogFile::report_failed_write(size_t len, int error) {
    if (!user_told_) {
        user_told_ = true;
        std::fprintf(stderr,
                     "kespcomm: cannot write to %s (%s); what it cannot take is lost, and the file says where and how "
                     "much once it can be written again.\n",
                     file_name_.c_str(), system_error_text(error).c_str());
        std::fflush(stderr);
    }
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
}

bool LogFile::Write(const char* text) {
    // The text reaches the callback before a failure message is made.
    const size_t len = std::strlen(text);
    int error = 0;
    const bool written = IsOpen() && put(text, len, error);
    Notify(text);
    // With no file open the callback still gets the text and the result is false, but no failure
    // is reported.
    if (IsOpen() && !written) report_failed_write(len, error);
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
