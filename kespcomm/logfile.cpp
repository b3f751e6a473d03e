#include "logfile.h"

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
    note_failed_write(len);
    return false;
}

void LogFile::note_failed_write(size_t len) {
    failure_ = "\nkespcomm.dll LogFile: writing " + std::to_string(len) + " bytes to " + file_name_ +
               " failed; they are lost.";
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
    const bool written = IsOpen() && file_write(hFile, text, len);
    Notify(text);
    if (IsOpen() && !written) note_failed_write(len);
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
