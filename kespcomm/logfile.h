// An append-only text file with printf-style output and an observer callback.
#ifndef KESPCOMM_LOGFILE_H
#define KESPCOMM_LOGFILE_H

#include <string>

#include "kespcomm.h"
#include "platform/file.h"

class LogFile {
public:
    static constexpr size_t kTextSize = 512;  // Printf's text with its terminator

    LogFile() = default;
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    bool IsOpen() const { return hFile != kInvalidFile; }
    // Opens (creating, keeping contents) for appending; an open file is closed first.
    bool Open(const char* FileName);
    bool Close();  // always true
    // Formats (at most kTextSize - 1 characters), appends to the file and hands the text
    // to the callback. True when the text went to the file; a write that
    // fails (a full disk) gives false and a debug message naming the file.
    bool Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Writes text verbatim (not interpreted as a format) and hands it to the callback.
    bool Write(const char* text);
    // The two halves of Write, for a caller that gathers several texts into
    // one write: the file alone, and the callback alone.
    //
    // A write the file refuses (a full disk) leaves nothing of its text in
    // the file: the file holds whole texts. The first failure after Open
    // tells the user on the standard error stream; the next write that
    // succeeds is preceded by a line saying how many bytes are missing there.
    bool WriteToFile(const char* data, size_t len);
    void Notify(const char* text);

    KespLogCallback_t getCallback() const { return MyKespLogCallback; }
    KespLogCallback_t setCallback(KespLogCallback_t cb);

private:
    FileHandle hFile = kInvalidFile;
    KespLogCallback_t MyKespLogCallback = nullptr;
    std::string file_name_;  // for the message of a failed write
    size_t lost_bytes_ = 0;  // refused since the last write that went in
    bool user_told_ = false;
    bool put(const char* data, size_t len, int& error);  // the file part, with the marker first
    void report_failed_write(size_t len, int error);
};

#endif
