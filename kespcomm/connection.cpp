#include "connection.h"

#include <algorithm>
#include <cstring>

#include "library.h"
#include "platform/clock.h"
#include "search_report.h"

const char* connection_type_name(int type) {
    static const char* const names[] = {"ct_None", "ct_KESP232", "ct_KESPUSB", "ct_TVSMBUS"};
    return (type >= 0 && type < Num_Connection_Types) ? names[type] : "ct_???";
}

Connection::Connection(Connection_Type_t kind) : type(kind) {}

bool Connection::IsConnected() { return connected; }

const char* Connection::getTypeName() const { return connection_type_name(type); }

uint8_t Connection::getReadBuffer(unsigned index) const {
    return index < dwReadCount ? static_cast<uint8_t>(sbReadBuffer[index]) : 0;
}

void Connection::clear_read_buffer() {
    std::memset(sbReadBuffer, 0, sizeof sbReadBuffer);
    dwReadCount = 0;
}

namespace {
// Milliseconds until `elapsed` is more than `limit` (the time-outs end a wait
// when "more than" their setting has passed, hence the + 1).
unsigned ms_until_over(uint32_t elapsed, unsigned limit) { return elapsed > limit ? 0 : limit - elapsed + 1; }

// Moves characters 1..63 one place to the front; the last one stays as well.
void delete_leading_null(char* banner) { std::memmove(banner, banner + 1, kBannerSize - 1); }
}  // namespace

bool Connection::Reset() {
    debug_printf("\nkespcomm.dll.Connection::Reset()...");
    Hold_Reset();
    // The delays sleep rather than spin; each lasts at least its setting.
    wait_until_elapsed_ms(tick_count_ms(), gnDELAY_HOLDING_RESET_msec);
    Release_Reset();
    wait_until_elapsed_ms(tick_count_ms(), gnDELAY_VERSION_STRING_msec);

    if (!Read(4)) {
        debug_printf("\nkespcomm.dll.Connection::Reset: unable to read firmware banner");
        return false;
    }
    // The banner's length is not known: on a slow line its first four bytes
    // are in long before the rest, which must neither be cut off the banner
    // nor taken for the next reply.
    if (dwReadCount > 0) take_rest_until_quiet();
    if (dwReadCount == 0) {
        debug_printf("\nkespcomm.dll.Connection::Reset: no firmware banner.");
        // All of it: a remnant after a first null would pass for a banner
        // with a leading null in Valid_Firmware_Banner.
        std::memset(szFirmwareBanner, 0, sizeof szFirmwareBanner);
        return true;
    }
    std::memcpy(szFirmwareBanner, sbReadBuffer, kBannerSize);
    szFirmwareBanner[kBannerSize - 1] = '\0';
    if (dwReadCount <= kBannerSize - 1) szFirmwareBanner[dwReadCount] = '\0';

    debug_printf("\nkespcomm.dll Connection::Reset...\n\tcheck for leading null character...");
    if (szFirmwareBanner[0] != '\0') {
        debug_printf("\n\tNo leading null.");
    } else {
        debug_printf("\n\tLooks like there is a leading null.");
        if (szFirmwareBanner[1] != '\0') {
            debug_printf("\nkespcomm.dll Connection::Reset...\n\tDeleting leading null character...");
            delete_leading_null(szFirmwareBanner);
            debug_printf("\n\tszFirmwareBanner is now \"%s\"", szFirmwareBanner);
        } else {
            debug_printf("\n\tTwo nulls in a row; false alarm.");
        }
    }
    debug_printf("\nkespcomm.dll.Connection::Reset: firmware banner=%d bytes:\n\t\"%s\"",
                 static_cast<int>(std::strlen(szFirmwareBanner)), szFirmwareBanner);
    return true;
}

bool Connection::Valid_Firmware_Banner() {
    if (szFirmwareBanner[0] == '\0' && szFirmwareBanner[1] != '\0') {
        debug_printf("\nkespcomm.dll Connection::Valid_Firmware_Banner...\n\tDeleting leading null character...");
        delete_leading_null(szFirmwareBanner);
        debug_printf("\n\tszFirmwareBanner is now \"%s\"", szFirmwareBanner);
    }
    size_t prefix_length = strnlen(szRequiredBannerPrefix, sizeof szRequiredBannerPrefix);
    if (prefix_length == 0) return true;
    if (std::strncmp(szFirmwareBanner, szRequiredBannerPrefix, prefix_length) == 0) {
        debug_printf("\nkespcomm.dll Connection::Valid_Firmware_Banner...\n\tValid:\t%s", szFirmwareBanner);
        connected = true;
        return true;
    }
    search_report::banner_refused(szFirmwareBanner);
    return false;
}

bool Null_Connection::Try_Open_Port(int index) {
    port_index = index;
    return false;
}

// ---- The shared transfer loops ----

const Connection::LinkRules& Connection::link_rules() const {
    static const LinkRules rules = {"Connection", true, nullptr, nullptr, nullptr, 0};
    return rules;
}

namespace {
void debug_line(const char* text) {
    if (text != nullptr) debug_printf("%s", text);
}
}  // namespace

bool Connection::read_reply(unsigned requested_count) {
    const LinkRules& rules = link_rules();
    clear_read_buffer();
    unsigned room = kMaxReadCount;
    const uint32_t start = tick_count_ms();
    uint32_t last_byte = start;
    uint32_t now = start;
    while (dwReadCount < requested_count) {
        // Wait first: a reply is rarely there the moment the command has gone.
        unsigned wait = ms_until_over(now - start, gnGROSS_READSTRING_TIMEOUT_msec);
        if (dwReadCount > 0 && rules.idle_timeout_on_empty_look)
            wait = std::min(wait, ms_until_over(now - last_byte, gnREAD_IDLE_TIMEOUT_msec));
        if (room > 0)
            wait_input(wait);
        else
            sleep_ms(wait);  // the buffer is full: only a time-out can end the read

        const long got = room > 0 ? take_input(sbReadBuffer + dwReadCount, room) : 0;
        if (got < 0) {
            note_read_end(requested_count);
            return false;
        }
        dwReadCount += static_cast<uint32_t>(got);
        room -= static_cast<unsigned>(got);
        now = tick_count_ms();
        if (got > 0) last_byte = now;
        if (got == 0 && room > 0 && !rules.idle_timeout_on_empty_look) {
            if (now - start > gnGROSS_READSTRING_TIMEOUT_msec) {
                debug_line(rules.gross_stop_empty_text);
                break;
            }
            continue;
        }
        if (dwReadCount > 0 && now - last_byte > gnREAD_IDLE_TIMEOUT_msec) {
            debug_line(rules.idle_stop_text);
            break;
        }
        if (now - start > gnGROSS_READSTRING_TIMEOUT_msec) {
            debug_line(rules.gross_stop_text);
            break;
        }
    }
    note_read_end(requested_count);
    return true;
}

void Connection::take_rest_until_quiet() {
    uint32_t last_byte = tick_count_ms();
    while (dwReadCount < kMaxReadCount) {
        const uint32_t now = tick_count_ms();
        if (now - last_byte > gnREAD_IDLE_TIMEOUT_msec) {
            reply_may_be_pending = false;
            return;
        }
        wait_input(ms_until_over(now - last_byte, gnREAD_IDLE_TIMEOUT_msec));
        const long got = take_input(sbReadBuffer + dwReadCount, kMaxReadCount - dwReadCount);
        if (got < 0) return;
        if (got > 0) {
            dwReadCount += static_cast<uint32_t>(got);
            last_byte = tick_count_ms();
        }
    }
    reply_may_be_pending = true;  // the buffer is full: more may follow
}

void Connection::drain_late_reply() {
    const LinkRules& rules = link_rules();
    const unsigned quiet_ms = gnREAD_IDLE_TIMEOUT_msec;
    // Long enough for a reply that trickles in, piece by piece; but a board
    // that never stops sending must not hold the link for ever.
    const unsigned limit_ms = std::max(1000u, 4 * (gnGROSS_READSTRING_TIMEOUT_msec + gnREAD_IDLE_TIMEOUT_msec));
    debug_printf(
        "\nkespcomm.dll.%s: an earlier reply may still be on its way; draining until the line has been "
        "quiet for %u ms...",
        rules.name, quiet_ms);
    char scrap[256];
    unsigned dropped = 0;
    const uint32_t start = tick_count_ms();
    uint32_t last_byte = start;
    for (;;) {
        uint32_t now = tick_count_ms();
        if (now - last_byte > quiet_ms) {
            reply_may_be_pending = false;
            break;
        }
        if (now - start > limit_ms) break;
        wait_input(ms_until_over(now - last_byte, quiet_ms));
        const long got = take_input(scrap, sizeof scrap);
        if (got < 0) break;
        if (got > 0) {
            dropped += static_cast<unsigned>(got);
            last_byte = tick_count_ms();
        }
    }
    debug_printf("\nkespcomm.dll.%s: dropped %u late bytes%s.", rules.name, dropped,
                 reply_may_be_pending ? "; the line is still not quiet" : "");
}

long Connection::write_command(const char* str, unsigned bytecount_tx) {
    if (reply_may_be_pending) drain_late_reply();
    const unsigned timeout_ms = link_rules().write_timeout_ms;
    unsigned written = 0;
    const uint32_t start = tick_count_ms();
    while (written < bytecount_tx) {
        const long n = put_output(str + written, bytecount_tx - written);
        if (n < 0) return -1;
        written += static_cast<unsigned>(n);
        if (written == bytecount_tx) break;
        const uint32_t waited = tick_count_ms() - start;
        if (waited >= timeout_ms) break;
        if (n == 0) wait_output(timeout_ms - waited);
    }
    if (written < bytecount_tx) {
        debug_printf("\nkespcomm.dll.%s::Write: %u of %u bytes written before the write time-out (%u ms).",
                     link_rules().name, written, bytecount_tx, timeout_ms);
        // The board may answer the part it got.
        reply_may_be_pending = true;
    }
    return static_cast<long>(written);
}

void Connection::finish_write(unsigned bytecount_rx) {
    if (bytecount_rx != 0) {
        Read(bytecount_rx);
    } else {
        // Its reply, if the board sends one, is left for a later Read or
        // dropped before the next command.
        dwReadCount = 0;
        reply_may_be_pending = true;
    }
}
