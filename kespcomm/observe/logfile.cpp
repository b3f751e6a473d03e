#include "observe/logfile.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

LogFile::~LogFile() { Close(); }

bool LogFile::Open(const char* FileName) {
    if (IsOpen()) Close();
    int error = 0;
    hFile = file_open_append(FileName, &error);
    if (!IsOpen()) {
        char text[kTextSize];
        std::snprintf(text, sizeof text, "Error %d: Cannot open %s: %s", error, FileName,
                      system_error_text(error).c_str());
        failure_ = text;
        return false;
    }
    file_name_ = FileName;
    user_told_ = false;
    lost_bytes_ = 0;
    return true;
}

bool LogFile::Close() {
    if (IsOpen()) {
        file_close(hFile);
        hFile = kInvalidFile;
    }
    return true;
}

bool LogFile::WriteToFile(const char* data, size_t len) { return IsOpen() && put(data, len); }

bool LogFile::put(const char* data, size_t len) {
    int error = 0;
    if (lost_bytes_ > 0) {
        char marker[128];
        const int n =
            std::snprintf(marker, sizeof marker, "\r\n*** %llu bytes lost here: the file could not be written ***\r\n",
                          static_cast<unsigned long long>(lost_bytes_));
        if (!file_write(hFile, marker, static_cast<size_t>(n), &error)) {
            note_failed_write(len, error);
            return false;
        }
        lost_bytes_ = 0;
    }
    if (file_write(hFile, data, len, &error)) return true;
    note_failed_write(len, error);
    return false;
}

void LogFile::note_failed_write(size_t len, int error) {
    lost_bytes_ += len;
    failure_ = "\nkespcomm.dll LogFile: writing " + std::to_string(len) + " bytes to " + file_name_ +
               " failed; they are lost.";
    if (!user_told_) {
        user_told_ = true;
        user_notice_ = "kespcomm: cannot write to " + file_name_ + " (" + system_error_text(error) +
                       "); what it cannot take is lost, and the file says where and how much once it can be "
                       "written again.\n";
    }
}

std::string LogFile::TakeUserNotice() {
    std::string notice;
    notice.swap(user_notice_);
    return notice;
}

std::string LogFile::TakeFailure() {
    std::string failure;
    failure.swap(failure_);
    return failure;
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
    const size_t len = std::strlen(text);
    const bool written = IsOpen() && put(text, len);
    Notify(text);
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
