#include "link/connection.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

#include "protocol/commands.h"
#include "platform/clock.h"

const char* connection_type_name(int type) {
    static const char* const names[] = {"ct_None", "ct_KESP232", "ct_KESPUSB", "ct_TVSMBUS"};
    return (type >= 0 && type < Num_Connection_Types) ? names[type] : "ct_???";
}

namespace {
// Longest debug message, with its terminator; the rest is cut.
constexpr size_t kDebugMessageSize = 512;
Link_Log no_log;
Link_Log* given_default_log = nullptr;
}  // namespace

void Link_Log::debug(const char* format, ...) {
    if (!debug_enabled()) return;
    char message[kDebugMessageSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    debug_text(message);
}

Link_Log& default_link_log() { return given_default_log != nullptr ? *given_default_log : no_log; }

void set_default_link_log(Link_Log* log) { given_default_log = log; }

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
    log().debug("\nkespcomm.dll.Connection::Reset()...");
    Hold_Reset();
    // The delays sleep rather than spin; each lasts at least its setting.
    wait_until_elapsed_ms(tick_count_ms(), settings().hold_reset_ms);
    Release_Reset();
    wait_until_elapsed_ms(tick_count_ms(), settings().banner_wait_ms);

    if (!Read(4)) {
        log().debug("\nkespcomm.dll.Connection::Reset: unable to read firmware banner");
        return false;
    }
    // The banner's length is not known: on a slow line its first four bytes
    // are in long before the rest, which must neither be cut off the banner
    // nor taken for the next reply.
    if (dwReadCount > 0) take_rest_until_quiet();
    if (dwReadCount == 0) {
        // Nothing asked since the reset; a banner that comes later is found
        // waiting before the first command.
        replies_out_of_step = false;
        unanswered_resyncs = 0;
        log().debug("\nkespcomm.dll.Connection::Reset: no firmware banner.");
        // All of it: a remnant after a first null would pass for a banner
        // with a leading null in Valid_Firmware_Banner.
        std::memset(szFirmwareBanner, 0, sizeof szFirmwareBanner);
        return true;
    }
    std::memcpy(szFirmwareBanner, sbReadBuffer, kBannerSize);
    szFirmwareBanner[kBannerSize - 1] = '\0';
    if (dwReadCount <= kBannerSize - 1) szFirmwareBanner[dwReadCount] = '\0';

    log().debug("\nkespcomm.dll Connection::Reset...\n\tcheck for leading null character...");
    if (szFirmwareBanner[0] != '\0') {
        log().debug("\n\tNo leading null.");
    } else {
        log().debug("\n\tLooks like there is a leading null.");
        if (szFirmwareBanner[1] != '\0') {
            log().debug("\nkespcomm.dll Connection::Reset...\n\tDeleting leading null character...");
            delete_leading_null(szFirmwareBanner);
            log().debug("\n\tszFirmwareBanner is now \"%s\"", szFirmwareBanner);
        } else {
            log().debug("\n\tTwo nulls in a row; false alarm.");
        }
    }
    log().debug("\nkespcomm.dll.Connection::Reset: firmware banner=%d bytes:\n\t\"%s\"",
                static_cast<int>(std::strlen(szFirmwareBanner)), szFirmwareBanner);
    return true;
}

namespace {
size_t printable_count(const std::string& text) {
    size_t n = 0;
    for (char c : text) n += std::isprint(static_cast<unsigned char>(c)) ? 1 : 0;
    return n;
}

// Of the banners refused at one port, the outcome keeps the most readable.
void note_refused_banner(Open_Outcome& outcome, const char* banner) {
    const std::string text = banner;
    if (printable_count(text) > printable_count(outcome.banner)) {
        outcome.banner = text;
        outcome.banner_rate = outcome.rates.empty() ? 0 : outcome.rates.back();
    }
}
}  // namespace

void Connection::outcome_rate(int baud) {
    if (std::find(outcome_.rates.begin(), outcome_.rates.end(), baud) == outcome_.rates.end())
        outcome_.rates.push_back(baud);
}

bool Connection::Valid_Firmware_Banner() {
    if (szFirmwareBanner[0] == '\0' && szFirmwareBanner[1] != '\0') {
        log().debug("\nkespcomm.dll Connection::Valid_Firmware_Banner...\n\tDeleting leading null character...");
        delete_leading_null(szFirmwareBanner);
        log().debug("\n\tszFirmwareBanner is now \"%s\"", szFirmwareBanner);
    }
    const std::string prefix = settings().banner_prefix;
    size_t prefix_length = prefix.size();
    if (prefix_length == 0) return true;
    if (std::strncmp(szFirmwareBanner, prefix.c_str(), prefix_length) == 0) {
        log().debug("\nkespcomm.dll Connection::Valid_Firmware_Banner...\n\tValid:\t%s", szFirmwareBanner);
        connected = true;
        return true;
    }
    note_refused_banner(outcome_, szFirmwareBanner);
    return false;
}

bool Null_Connection::Try_Open_Port(int index) {
    port_index = index;
    outcome_ = Open_Outcome{};
    return false;
}

// ---- The shared transfer loops ----

const Connection::LinkRules& Connection::link_rules() const {
    static const LinkRules rules = {"Connection", true, nullptr, nullptr, nullptr, 0};
    return rules;
}

namespace {
void debug_line(Link_Log& log, const char* text) {
    if (text != nullptr) log.debug("%s", text);
}
}  // namespace

bool Connection::Send_Ahead(const char* str, unsigned bytecount_tx) {
    sending_ahead_ = true;
    const bool sent = Write(str, bytecount_tx, 0);
    sending_ahead_ = false;
    return sent;
}

bool Connection::read_reply(unsigned requested_count) {
    const LinkRules& rules = link_rules();
    clear_read_buffer();
    const bool followed = std::exchange(next_read_followed_, false);
    const uint64_t replies = std::exchange(next_replies_, 1u);
    const uint64_t bus_ms = std::exchange(next_bus_ms_, 0u);
    unsigned room = kMaxReadCount;
    // The gross time-out after the bus work; once bytes flow, one idle
    // time-out more for each further reply awaited. A full buffer takes
    // nothing more: the gross time-out alone then ends it.
    const auto gross_ms = [&] {
        const bool flowing = dwReadCount > 0 && room > 0;
        const uint64_t further = flowing ? (replies - 1) * uint64_t{settings().read_idle_timeout_ms} : 0;
        const uint64_t ms = uint64_t{settings().read_gross_timeout_ms} + bus_ms + further;
        return static_cast<unsigned>(std::min<uint64_t>(ms, UINT32_MAX));
    };
    const uint32_t start = tick_count_ms();
    uint32_t last_byte = start;
    uint32_t now = start;
    while (dwReadCount < requested_count) {
        // Wait first: a reply is rarely there the moment the command has gone.
        unsigned wait = ms_until_over(now - start, gross_ms());
        if (dwReadCount > 0 && rules.idle_timeout_on_empty_look)
            wait = std::min(wait, ms_until_over(now - last_byte, settings().read_idle_timeout_ms));
        if (room > 0)
            wait_input(wait);
        else
            sleep_ms(wait);  // the buffer is full: only a time-out can end the read

        // With a reply following, no byte beyond the count: it is the next one's.
        const unsigned take = followed ? std::min(room, requested_count - dwReadCount) : room;
        const long got = take > 0 ? take_input(sbReadBuffer + dwReadCount, take) : 0;
        if (got < 0) {
            port_failure = true;
            note_read_end(requested_count);
            return false;
        }
        dwReadCount += static_cast<uint32_t>(got);
        room -= static_cast<unsigned>(got);
        now = tick_count_ms();
        if (got > 0) last_byte = now;
        if (got == 0 && room > 0 && !rules.idle_timeout_on_empty_look) {
            if (now - start > gross_ms()) {
                debug_line(log(), rules.gross_stop_empty_text);
                break;
            }
            continue;
        }
        if (dwReadCount > 0 && now - last_byte > settings().read_idle_timeout_ms) {
            debug_line(log(), rules.idle_stop_text);
            break;
        }
        if (now - start > gross_ms()) {
            debug_line(log(), rules.gross_stop_text);
            break;
        }
    }
    note_read_end(requested_count);
    return true;
}

bool Connection::Read_More(unsigned count) {
    const uint32_t start = tick_count_ms();
    uint32_t last = start;
    unsigned added = 0;
    while (added < count && dwReadCount < kMaxReadCount) {
        const uint32_t now = tick_count_ms();
        const unsigned limit = added == 0 ? settings().read_gross_timeout_ms : settings().read_idle_timeout_ms;
        if (now - last > limit) break;
        wait_input(ms_until_over(now - last, limit));
        const long got = take_input(sbReadBuffer + dwReadCount, std::min(count - added, kMaxReadCount - dwReadCount));
        if (got < 0) {
            port_failure = true;
            return false;
        }
        if (got > 0) {
            dwReadCount += static_cast<uint32_t>(got);
            added += static_cast<unsigned>(got);
            last = tick_count_ms();
        }
    }
    return true;
}

void Connection::drop_leading(unsigned count) {
    count = std::min<unsigned>(count, dwReadCount);
    std::memmove(sbReadBuffer, sbReadBuffer + count, dwReadCount - count);
    dwReadCount -= count;
    std::memset(sbReadBuffer + dwReadCount, 0, kReadBufferSize - dwReadCount);
}

void Connection::keep_first(unsigned count) {
    if (count >= dwReadCount) return;
    dwReadCount = count;
    std::memset(sbReadBuffer + dwReadCount, 0, kReadBufferSize - dwReadCount);
}

bool Connection::restart_seen_in(const uint8_t* bytes, unsigned n) {
    const std::string prefix = settings().banner_prefix;
    if (prefix.empty() || n < prefix.size()) return false;
    const std::string text(reinterpret_cast<const char*>(bytes), n);
    if (text.find(prefix) == std::string::npos) return false;
    if (!restart_reported_) {
        restart_reported_ = true;
        log().debug("\nkespcomm.dll.%s: the board's banner came unasked: the board started afresh.", link_rules().name);
        log().listing_comment(true, "the board's banner came unasked: the board started afresh");
    }
    return true;
}

void Connection::take_rest_until_quiet() {
    uint32_t last_byte = tick_count_ms();
    while (dwReadCount < kMaxReadCount) {
        const uint32_t now = tick_count_ms();
        if (now - last_byte > settings().read_idle_timeout_ms) {
            replies_out_of_step = false;
            unanswered_resyncs = 0;
            return;
        }
        wait_input(ms_until_over(now - last_byte, settings().read_idle_timeout_ms));
        const long got = take_input(sbReadBuffer + dwReadCount, kMaxReadCount - dwReadCount);
        if (got < 0) return;
        if (got > 0) {
            dwReadCount += static_cast<uint32_t>(got);
            last_byte = tick_count_ms();
        }
    }
    replies_out_of_step = true;  // the buffer is full: more may follow
}

long Connection::put_all(const char* data, unsigned len) {
    const unsigned timeout_ms = link_rules().write_timeout_ms;
    unsigned written = 0;
    const uint32_t start = tick_count_ms();
    while (written < len) {
        const long n = put_output(data + written, len - written);
        if (n < 0) return -1;
        written += static_cast<unsigned>(n);
        if (written == len) break;
        const uint32_t waited = tick_count_ms() - start;
        if (waited >= timeout_ms) break;
        if (n == 0) wait_output(timeout_ms - waited);
    }
    return static_cast<long>(written);
}

namespace {
// The resynchronising query: the SCL clock read twice. Its answer, the
// descriptor and the status 0xB6 each time, is known in shape; two of them,
// with the same descriptor, are not easily imitated by the tail of a late reply.
constexpr char kResyncQuery[4] = {char(kI2CSclClockCode), char(kQueryOnly), char(kI2CSclClockCode), char(kQueryOnly)};
constexpr uint8_t kResyncStatus = kI2CSclClockOk;

// The last five bytes seen (tail[4] the newest): the two answers, or the
// two with one stray byte between them (a board that sends a byte late).
bool ends_with_resync_answer(const uint8_t* tail, unsigned seen) {
    const bool together = seen >= 4 && tail[2] == kResyncStatus && tail[4] == kResyncStatus && tail[1] == tail[3];
    const bool apart = seen >= 5 && tail[1] == kResyncStatus && tail[4] == kResyncStatus && tail[0] == tail[3];
    return together || apart;
}
}  // namespace

bool Connection::resynchronise(const char* unasked, unsigned unasked_count) {
    const LinkRules& rules = link_rules();
    log().debug("\nkespcomm.dll.%s: the replies may be out of step with the commands; resynchronising...", rules.name);
    log().listing_comment(true, "resynchronising: the replies may be out of step with the commands");
    // What arrives up to the answer: the listing shows its last kMaxReadCount bytes.
    uint8_t seen[kMaxReadCount];
    unsigned dropped = 0;
    auto keep = [&](const char* bytes, long n) {
        for (long i = 0; i < n; ++i) {
            if (dropped >= kMaxReadCount) std::memmove(seen, seen + 1, kMaxReadCount - 1);
            seen[std::min(dropped, kMaxReadCount - 1)] = static_cast<uint8_t>(bytes[i]);
            ++dropped;
        }
    };
    keep(unasked, static_cast<long>(unasked_count));
    // A bound for a board that never stops sending.
    const unsigned limit_ms = std::max(1000u, 4 * (settings().read_gross_timeout_ms + settings().read_idle_timeout_ms));
    const uint32_t drain_start = tick_count_ms();
    char scrap[256];
    long got = take_input(scrap, sizeof scrap);  // what is waiting now is not the answer
    while (got > 0 && tick_count_ms() - drain_start <= limit_ms) {
        keep(scrap, got);
        got = take_input(scrap, sizeof scrap);
    }
    bool in_step = false;
    const long query_sent = got >= 0 ? put_all(kResyncQuery, sizeof kResyncQuery) : -1;
    if (query_sent < 0) port_failure = true;
    if (query_sent == long{sizeof kResyncQuery}) {
        // The answers of a query that went unanswered may yet come first; then
        // the line must stay quiet a little after a match.
        const unsigned settle_ms = unanswered_resyncs > 0 ? std::max(settings().read_idle_timeout_ms, 10u) : 0;
        // The board has the two read time-outs together to answer, again
        // after each byte (a late reply first, then the answer), up to the bound.
        const unsigned answer_ms = settings().read_gross_timeout_ms + settings().read_idle_timeout_ms;
        uint8_t tail[5] = {};
        unsigned tail_count = 0;
        bool matched = false;
        unsigned matched_at = 0;  // bytes seen when the answers last ended
        const uint32_t start = tick_count_ms();
        uint32_t last_byte = start;
        for (;;) {
            const uint32_t now = tick_count_ms();
            if (matched && now - last_byte >= settle_ms) {
                in_step = true;
                break;
            }
            if (now - last_byte > answer_ms || now - start > limit_ms) break;
            wait_input(matched ? ms_until_over(now - last_byte, settle_ms) : ms_until_over(now - last_byte, answer_ms));
            got = take_input(scrap, sizeof scrap);
            if (got < 0) {
                port_failure = true;
                break;
            }
            if (got == 0) continue;
            keep(scrap, got);
            for (long i = 0; i < got; ++i) {
                std::memmove(tail, tail + 1, 4);
                tail[4] = static_cast<uint8_t>(scrap[i]);
                ++tail_count;
                if (ends_with_resync_answer(tail, tail_count)) matched_at = tail_count;
            }
            // Fewer bytes after the answers than another pair of them: a
            // stray byte or two, which the answers were not.
            matched = matched_at != 0 && tail_count - matched_at < sizeof kResyncQuery;
            last_byte = tick_count_ms();
        }
    }
    const unsigned listed = std::min(dropped, kMaxReadCount);
    log().listing_exchange(sizeof kResyncQuery, reinterpret_cast<const uint8_t*>(kResyncQuery), listed, seen);
    note_restart_before(seen, listed);
    if (in_step) {
        restart_reported_ = false;
        const unsigned late = dropped - 4;  // the answer is as long as the query
        log().debug("\nkespcomm.dll.%s: in step again; %u bytes before the answer dropped.", rules.name, late);
        log().listing_comment(false, "in step again; " + std::to_string(late) + " bytes before the answer dropped");
        replies_out_of_step = false;
        unanswered_resyncs = 0;
    } else {
        if (dropped == 0) {
            log().debug(
                "\nkespcomm.dll.%s: no answer to the resynchronising query: the board is silent; the "
                "command is not sent.",
                rules.name);
            log().listing_comment(false, "FAILED: no answer to the resynchronising query; the board is silent");
        } else {
            log().debug(
                "\nkespcomm.dll.%s: %u bytes came, but not the answer to the resynchronising query; the "
                "command is not sent.",
                rules.name, dropped);
            log().listing_comment(false, "FAILED: " + std::to_string(dropped) +
                                             " bytes came, but not the answer to the resynchronising query");
        }
        ++unanswered_resyncs;
        // The reply buffer holds what came instead of the answer (nothing
        // when the board is silent), never an earlier command's reply as such.
        clear_read_buffer();
        std::memcpy(sbReadBuffer, seen, listed);
        dwReadCount = listed;
    }
    return in_step;
}

void Connection::note_restart_before(const uint8_t* seen, unsigned count) {
    // A banner may have begun in the reply before and gone on here.
    std::string bytes(sbReadBuffer, dwReadCount);
    bytes.append(reinterpret_cast<const char*>(seen), count);
    restart_seen_in(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<unsigned>(bytes.size()));
}

long Connection::write_command(const char* str, unsigned bytecount_tx) {
    // Bytes waiting before the command goes out were not asked for: a late
    // reply, surplus bytes, a board that started afresh and sent its banner.
    char unasked[64];
    port_failure = false;
    const long got = sending_ahead_ ? 0 : take_input(unasked, sizeof unasked);
    if (got < 0) {
        port_failure = true;
        return -1;
    }
    if (got > 0) {
        log().debug("\nkespcomm.dll.%s: %ld bytes came unasked before the command.", link_rules().name, got);
        replies_out_of_step = true;
    }
    answered_wrongly = false;
    if (replies_out_of_step && !resynchronise(unasked, static_cast<unsigned>(got))) {
        answered_wrongly = dwReadCount > 0;  // what came instead of the answer
        return 0;
    }
    const long written = put_all(str, bytecount_tx);
    if (written < 0) port_failure = true;
    if (written >= 0 && static_cast<unsigned>(written) < bytecount_tx) {
        log().debug("\nkespcomm.dll.%s::Write: %u of %u bytes written before the write time-out (%u ms).",
                    link_rules().name, static_cast<unsigned>(written), bytecount_tx, link_rules().write_timeout_ms);
        // The board may answer the part it got.
        replies_out_of_step = true;
    }
    return written;
}

void Connection::finish_write(unsigned bytecount_rx) {
    if (bytecount_rx != 0) {
        Read(bytecount_rx);
    } else {
        // Its reply, if the board sends one, is left for a later Read or
        // dropped before the next command.
        dwReadCount = 0;
        if (!sending_ahead_) replies_out_of_step = true;
    }
}
