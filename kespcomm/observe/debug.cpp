// Debug messages, the hexadecimal dump, the time stamp and the debug log switches.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "fault.h"
#include "library.h"
#include "platform/console.h"

namespace {
// The longest message a call formats, with its terminator; the rest is cut.
constexpr size_t kMessageSize = 512;
}  // namespace

// Whether a message would reach anything: the console, the debug log file or
// the debug log's observer. Formatting is skipped when it would not.
bool debug_output_enabled() {
    return opt_KespComm_LogConsole || (opt_KespComm_Log && (DebugLogFile.IsOpen() || DebugLogFile.hasObserver()));
}

namespace {

void send_debug_text(const char* text) {
    if (opt_KespComm_LogConsole) {
        size_t len = std::strlen(text);
        if (!console_write(text, len)) {
            // No terminal to write to: fall back to the standard output stream.
            console_flush_stdout();
            std::fputs(text, stdout);
            console_flush_stdout();
        }
    }
    if (opt_KespComm_Log && !DebugLogFile.Printf("%s", text)) report_log_failure(DebugLogFile);
}
}  // namespace

void report_log_failure(LogFile& file) {
    // The user is told once on the standard error stream: the debug output
    // may be off (it is, once a listing is open) or be the file that fails.
    const std::string notice = file.TakeUserNotice();
    if (!notice.empty()) {
        std::fputs(notice.c_str(), stderr);
        std::fflush(stderr);
    }
    const std::string failure = file.TakeFailure();
    bool& reporting = library_state.reporting_log_failure;
    if (failure.empty() || reporting) return;
    reporting = true;
    debug_printf("%s", failure.c_str());
    reporting = false;
}

extern "C" void debug_printf(const char* format, ...) {
    if (!debug_output_enabled() || format == nullptr) return;  // the text would go nowhere
    char message[kMessageSize];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    send_debug_text(message);
}

extern "C" void debug_printf_n_hexbuf(const char* format, uint32_t count, const uint8_t* hexbuf, ...) {
    if (!fault::pointer(format, "debug_printf_n_hexbuf") || !fault::buffer(hexbuf, count, "debug_printf_n_hexbuf"))
        return;
    if (!debug_output_enabled()) return;
    char header[kMessageSize];
    va_list args;
    va_start(args, hexbuf);
    vsnprintf(header, sizeof header, format, args);
    va_end(args);
    send_debug_text(header);

    debug_printf(" %d bytes: ", static_cast<int>(count));
    for (uint32_t index = 0; index < count; ++index) {
        if (index % 4 == 0) debug_printf("\n\t0x%2.2x:", static_cast<unsigned>(index));
        uint8_t byte = hexbuf[index];
        if (byte >= 0x20 && byte <= 0x7E)
            debug_printf("  0x%2.2x '%c'", byte, byte);
        else
            debug_printf("  0x%2.2x    ", byte);
    }
}

extern "C" const char* CurrentTimeStampString(void) {
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char text[64];
    if (!asctime_r(&local, text)) text[0] = '\0';
    // The text outlives the call: each thread keeps its own.
    thread_local char stamp[30];
    snprintf(stamp, sizeof stamp, "%s", text);
    return stamp;
}

extern "C" bool CommDebugLogFile_IsOpen(void) { return DebugLogFile.IsOpen(); }

extern "C" void CommDebugLogFile_Open(const char* filename) {
    if (!fault::pointer(filename, "CommDebugLogFile_Open")) return;
    if (!DebugLogFile.Open(filename)) report_log_failure(DebugLogFile);
    opt_KespComm_LogConsole = false;
    opt_KespComm_Log = true;
}

extern "C" void CommDebugLogFile_Close(void) { DebugLogFile.Close(); }
