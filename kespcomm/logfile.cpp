#include "logfile.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "library.h"

namespace {
// One text buffer for all LogFile objects.
char log_text_buffer[512];
}  // namespace

LogFile::~LogFile() { Close(); }

bool LogFile::Open(const char* FileName) {
    if (IsOpen()) Close();
    int error = 0;
    hFile = file_open_append(FileName, &error);
    if (!IsOpen()) {
        debug_printf("Error %d: Cannot open %s: %s", error, FileName, system_error_text(error).c_str());
        return false;
    }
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
    file_write(hFile, data, len);  // a failed write is not reported
    return true;
}

void LogFile::Notify(const char* text) {
    if (MyKespLogCallback) MyKespLogCallback(std::string(text));
}

bool LogFile::Write(const char* text) {
    bool written = WriteToFile(text, std::strlen(text));
    Notify(text);
    return written;
}

bool LogFile::Printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(log_text_buffer, sizeof log_text_buffer, format, args);
    va_end(args);
    return Write(log_text_buffer);
}

KespLogCallback_t LogFile::setCallback(KespLogCallback_t cb) {
    KespLogCallback_t previous = MyKespLogCallback;
    MyKespLogCallback = cb;
    return previous;
}
