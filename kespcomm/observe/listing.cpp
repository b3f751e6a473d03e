// The communication listing: one line per command, reply or comment, in fixed
// columns (time stamp, tab, data field, comment), each ending in CR LF.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "fault.h"
#include "library.h"

namespace {
constexpr size_t kLineSize = 128;      // a whole line with its terminator
constexpr size_t kDataFieldSize = 16;  // the data field with its terminator
constexpr size_t kTimeStampWidth = 24;
constexpr size_t kDataFieldWidth = 14;
constexpr unsigned max_bytes_per_line = 2;

// The data field of one line: the prefix and its bytes.
struct DataField {
    char text[kDataFieldSize];
};

// The lines of one listing entry go to the file in one write (each entry is
// still on disk as soon as it is made); the observer gets them line by line.
class LineBatch {
public:
    void add(const char* line) {
        size_t n = std::strlen(line);
        if (len_ + n > sizeof text_) flush();
        std::memcpy(text_ + len_, line, n);
        len_ += n;
        CommLogListingFile.Notify(line);
    }
    void flush() {
        if (len_ > 0 && !CommLogListingFile.WriteToFile(text_, len_)) report_log_failure(CommLogListingFile);
        len_ = 0;
    }
    ~LineBatch() { flush(); }

private:
    char text_[4096];
    size_t len_ = 0;
};

// Appends text to a bounded buffer, cutting what does not fit.
void append(char* buf, size_t size, size_t& len, const char* text) {
    while (*text && len + 1 < size) buf[len++] = *text++;
    buf[len] = '\0';
}

void pad(char* buf, size_t size, size_t& len, size_t width) {
    while (len < width && len + 1 < size) buf[len++] = ' ';
    buf[len] = '\0';
}

// The prefix and at most two byte fields (" 0xAB"), padded to the field width.
DataField data_field(const char* prefix, const uint8_t* bytes, unsigned n) {
    static const char kHexDigits[] = "0123456789ABCDEF";
    DataField field;
    size_t len = 0;
    field.text[0] = '\0';
    append(field.text, sizeof field.text, len, prefix);
    for (unsigned i = 0; i < n; ++i) {
        const char byte_field[6] = {' ', '0', 'x', kHexDigits[bytes[i] >> 4], kHexDigits[bytes[i] & 0x0F], '\0'};
        append(field.text, sizeof field.text, len, byte_field);
    }
    pad(field.text, sizeof field.text, len, kDataFieldWidth);
    return field;
}

// One listing entry, after an empty line when blank_line_first.
void list_entry(LineBatch& batch, bool blank_line_first, const char* timestampStr, const char* dataFlagStr,
                unsigned nDataBytes, const uint8_t* DataByteArray, const char* comment) {
    if (blank_line_first) batch.add("\r\n");
    if (!dataFlagStr) dataFlagStr = "";
    if (!comment) comment = "";

    char line[kLineSize];
    size_t len = 0;
    line[0] = '\0';
    // Everything before the line end keeps room for it, so an over-long time
    // stamp or comment is cut, never the CR LF.
    const size_t room = sizeof line - 2;
    append(line, room, len, timestampStr ? timestampStr : "");
    if (len > 0 && line[len - 1] == '\n') line[--len] = '\0';
    pad(line, room, len, kTimeStampWidth);
    append(line, room, len, "\t");

    unsigned first = nDataBytes < max_bytes_per_line ? nDataBytes : max_bytes_per_line;
    append(line, room, len, data_field(dataFlagStr, DataByteArray, first).text);
    append(line, room, len, comment);
    append(line, sizeof line, len, "\r\n");
    batch.add(line);

    for (unsigned done = first; done < nDataBytes;) {
        unsigned n = nDataBytes - done < max_bytes_per_line ? nDataBytes - done : max_bytes_per_line;
        // An empty time stamp column, the data field cut to its width, ";".
        len = 0;
        line[0] = '\0';
        pad(line, sizeof line, len, kTimeStampWidth);
        append(line, sizeof line, len, "\t");
        append(line, len + kDataFieldWidth + 1, len, data_field(dataFlagStr, DataByteArray + done, n).text);
        append(line, sizeof line, len, ";\r\n");
        batch.add(line);
        done += n;
    }
}

void list_entry(bool blank_line_first, const char* timestampStr, const char* dataFlagStr, unsigned nDataBytes,
                const uint8_t* DataByteArray, const char* comment) {
    LineBatch batch;
    list_entry(batch, blank_line_first, timestampStr, dataFlagStr, nDataBytes, DataByteArray, comment);
}
}  // namespace

void listing_write(const char* text) {
    if (!CommLogListingFile.Write(text)) report_log_failure(CommLogListingFile);
}

Link_Settings Library_Link_Log::settings() const {
    Link_Settings settings;
    settings.hold_reset_ms = gnDELAY_HOLDING_RESET_msec;
    settings.banner_wait_ms = gnDELAY_VERSION_STRING_msec;
    settings.read_idle_timeout_ms = gnREAD_IDLE_TIMEOUT_msec;
    settings.read_gross_timeout_ms = gnGROSS_READSTRING_TIMEOUT_msec;
    settings.auto_baud = gAutoBaudFlag;
    settings.forced_baud_rate = gForcedBaudRate;
    settings.banner_prefix.assign(szRequiredBannerPrefix,
                                  strnlen(szRequiredBannerPrefix, sizeof szRequiredBannerPrefix));
    settings.usb_latency_timer_ms = gnUSB_LATENCY_TIMER_msec;
    return settings;
}

bool Library_Link_Log::debug_enabled() const { return debug_output_enabled(); }

void Library_Link_Log::debug_text(const char* text) { debug_printf("%s", text); }

void Library_Link_Log::debug_dump(const char* text, uint32_t count, const uint8_t* bytes) {
    debug_printf_n_hexbuf("%s", count, bytes, text);
}

void Library_Link_Log::listing_comment(bool stamped, const std::string& text) {
    ::listing_comment(stamped, "%s", text.c_str());
}

void Library_Link_Log::listing_exchange(unsigned sent_count, const uint8_t* sent, unsigned reply_count,
                                        const uint8_t* reply) {
    ::listing_exchange(sent_count, sent, reply_count, reply);
}

bool listing_enabled() { return CommLogListingFile.IsOpen() || CommLogListingFile.hasObserver(); }

extern "C" void KespLogListing(const char* timestampStr, const char* dataFlagStr, unsigned nDataBytes,
                               const uint8_t* DataByteArray, const char* comment) {
    kespcomm_lazy_init();
    if (!fault::buffer(DataByteArray, nDataBytes, "KespLogListing")) return;
    if (!listing_enabled()) return;
    const std::lock_guard<std::recursive_mutex> output(library_state.output);
    list_entry(false, timestampStr, dataFlagStr, nDataBytes, DataByteArray, comment);
}

void listing_exchange(unsigned sent_count, const uint8_t* sent, unsigned reply_count, const uint8_t* reply) {
    kespcomm_lazy_init();
    if (!listing_enabled()) return;
    const std::lock_guard<std::recursive_mutex> output(library_state.output);
    // With boards of KespBoardOpen open, each exchange names its board.
    const std::string comment =
        library_state.boards_open.load() == 0 ? std::string("; ") : "; " + Active_Connection->board_name();
    LineBatch batch;
    list_entry(batch, false, CurrentTimeStampString(), ">", sent_count, sent, comment.c_str());
    list_entry(batch, false, nullptr, "< ", reply_count, reply, "");
}

void listing_comment(bool stamped, const char* format, ...) {
    kespcomm_lazy_init();
    if (!listing_enabled()) return;
    char comment[512];
    va_list args;
    va_start(args, format);
    vsnprintf(comment, sizeof comment, format, args);
    va_end(args);
    const std::lock_guard<std::recursive_mutex> output(library_state.output);
    list_entry(true, stamped ? CurrentTimeStampString() : nullptr, "", 0, nullptr, comment);
}

extern "C" bool CommLogListingFile_IsOpen(void) { return CommLogListingFile.IsOpen(); }

extern "C" void CommLogListingFile_Open(const char* filename) {
    if (!fault::pointer(filename, "CommLogListingFile_Open")) return;
    if (!CommLogListingFile.Open(filename)) report_log_failure(CommLogListingFile);
    opt_KespComm_LogConsole = false;
    opt_KespComm_Log = true;
}

extern "C" void CommLogListingFile_Close(void) { CommLogListingFile.Close(); }
