// An append-only text file with printf-style output and an observer callback.
// A failure (an open refused, a write lost) is returned to the caller, who
// takes its words with TakeFailure and reports it; the file writes no message.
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
    // Opens (creating, keeping contents) for appending; an open file is closed
    // first. False when it cannot be opened (TakeFailure says why).
    bool Open(const char* FileName);
    bool Close();  // always true
    // Formats (at most kTextSize - 1 characters), appends to the file and hands the text
    // to the callback. True when the text went to the file; false when the
    // file is not open, or when the write failed (a full disk): then
    // TakeFailure names the file and the bytes lost.
    bool Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Writes text verbatim (not interpreted as a format) and hands it to the callback.
    bool Write(const char* text);
    // The two halves of Write, for a caller that gathers several texts into
    // one write: the file alone, and the callback alone.
    bool WriteToFile(const char* data, size_t len);
    void Notify(const char* text);

    // The debug message of the last failure not yet taken ("" when none), e.g.
    // "\nkespcomm.dll LogFile: writing 4 bytes to /dev/full failed; they are
    // lost."; taking clears it.
    std::string TakeFailure();
    // A write the file refuses (a full disk) leaves nothing of its text in
    // the file, which so holds whole texts; the next write that goes in is
    // preceded by a line saying how many bytes are missing there. The first
    // refusal after Open also leaves a line for the user (naming the file and
    // the cause), taken once with TakeUserNotice ("" otherwise).
    std::string TakeUserNotice();

    KespLogCallback_t getCallback() const { return MyKespLogCallback; }
    KespLogCallback_t setCallback(KespLogCallback_t cb);
    // The C observer with its context, called beside the C++ one.
    void setCallbackC(KespLogCallbackC_t cb, void* context);
    bool hasObserver() const { return MyKespLogCallback != nullptr || callback_c_ != nullptr; }

private:
    FileHandle hFile = kInvalidFile;
    KespLogCallback_t MyKespLogCallback = nullptr;
    KespLogCallbackC_t callback_c_ = nullptr;
    void* callback_c_context_ = nullptr;
    std::string file_name_;  // for the words of a failed write
    std::string failure_;    // the last failure not yet taken
    std::string user_notice_;
    bool user_told_ = false;                 // since Open
    size_t lost_bytes_ = 0;                  // refused since the last write that went in
    bool put(const char* data, size_t len);  // the file part, the marker first
    void note_failed_write(size_t len, int error);
};

#endif
