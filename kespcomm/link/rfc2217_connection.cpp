// The network serial link: Telnet with the COM-PORT-OPTION (RFC 2217) over TCP.
#include "link/rfc2217_connection.h"

#include <algorithm>
#include <cstdio>

#include "link/link_debug.h"
#include "platform/clock.h"
#include "link/rs232_connection.h"

namespace {

// Telnet (RFC 854) and its options.
constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250, kSe = 240;
constexpr uint8_t kBinary = 0, kSuppressGoAhead = 3, kComPort = 44;
// COM-PORT-OPTION requests; the server answers with the code + 100.
constexpr uint8_t kSetBaudRate = 1, kSetDataSize = 2, kSetParity = 3, kSetStopSize = 4, kSetControl = 5,
                  kPurgeData = 12;
constexpr uint8_t kServerOffset = 100;
constexpr uint8_t kControlNoFlow = 1, kControlDtrOn = 8, kControlDtrOff = 9;
constexpr uint8_t kParityNone = 1, kOneStopBit = 1, kPurgeReceive = 1;

constexpr unsigned kConnectTimeoutMs = 3000;
// As the serial link's: a write stuck this long has failed.
constexpr unsigned kNetworkWriteTimeoutMs = 1000;
constexpr size_t kMaxSubnegotiation = 64;
// Bounds on what a server may send: data decoded and not taken yet (more
// waits in the system's buffers), and bytes that bring nothing asked for
// (Telnet commands between data bytes; anything between requests while the
// link opens). A server that goes beyond them floods the link and is left.
constexpr size_t kMaxPendingData = 4096;
constexpr size_t kMaxUnaskedBytes = 4096;
// One look at the socket decodes at most this much, so a flood cannot hold a wait past its time.
constexpr size_t kMaxPumpBytes = 4096;

std::string be32(uint32_t value) {
    return std::string{static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
                       static_cast<char>(value)};
}

// Data with each 0xFF doubled, as Telnet sends it.
std::string escaped(const char* data, unsigned len) {
    std::string out;
    out.reserve(len + 4);
    for (unsigned i = 0; i < len; ++i) {
        out += data[i];
        if (static_cast<uint8_t>(data[i]) == kIac) out += data[i];
    }
    return out;
}

bool wanted_option(uint8_t option) { return option == kBinary || option == kSuppressGoAhead || option == kComPort; }

}  // namespace

RFC2217_Connection::RFC2217_Connection() : Connection(ct_KESP232) {}

RFC2217_Connection::~RFC2217_Connection() {
    if (socket_.is_open()) Close();
}

bool RFC2217_Connection::Try_Open_Port(int) {
    outcome_ = Open_Outcome{};
    return !host_.empty() && Try_Open_Address(host_, port_);
}

bool RFC2217_Connection::Try_Open_Address(const std::string& host, unsigned port) {
    Close();
    host_ = host;
    port_ = port;
    port_index = 0;
    const bool bracketed = host.find(':') != std::string::npos;
    std::snprintf(szPortName, sizeof szPortName, "rfc2217://%s%s%s:%u", bracketed ? "[" : "", host.c_str(),
                  bracketed ? "]" : "", port);
    log().debug("\nkespcomm.dll.RFC2217_Connection::Try_Open_Address(%s)...", szPortName);
    outcome_begin(szPortName);
    if (!socket_.connect(host, port, kConnectTimeoutMs)) {
        outcome_open_failed("cannot connect (" + socket_.last_error_text() + ")");
        return false;
    }
    data_.clear();
    rx_ = Rx::data;
    confirmed_.fill(0);
    will_sent_.fill(false);
    do_sent_.fill(false);
    refused_.fill(0);
    unasked_ = 0;
    received_ = 0;
    failure_.clear();
    opening_ = true;
    if (!send_option(kWill, kComPort) || !send_option(kWill, kBinary) || !send_option(kDo, kBinary) ||
        !send_option(kDo, kSuppressGoAhead)) {
        outcome_open_failed("the connection failed (" + error_text() + ")");
        Close();
        return false;
    }
    auto try_rate = [&](int rate) {
        outcome_rate(rate);
        if (!Set_BaudRate(rate) || !Reset()) return false;
        if (Valid_Firmware_Banner()) return true;
        // Not a byte through a whole rate, not even the answer to the
        // options: no server that serves a port; other rates fare no better.
        if (received_ == 0 && !(socket_.wait_readable(0) && pump() && received_ > 0))
            fail("the server does not answer");
        return false;
    };
    bool found = false;
    if (settings().auto_baud) {
        for (const int* rate = RS232_Connection::baud_rates; *rate != 0 && !found && socket_.is_open(); ++rate)
            found = try_rate(*rate);
    } else {
        found = try_rate(settings().forced_baud_rate);
    }
    opening_ = false;
    if (!socket_.is_open()) outcome_open_failed("the connection failed (" + error_text() + ")");
    if (!found) {
        Close();
        return false;
    }
    connected = true;
    return true;
}

void RFC2217_Connection::fail(const std::string& why) {
    failure_ = why;
    socket_.close();
}

std::string RFC2217_Connection::error_text() const { return failure_.empty() ? socket_.last_error_text() : failure_; }

void RFC2217_Connection::Close() {
    log().debug("\nkespcomm.dll.RFC2217_Connection::Close()...");
    socket_.close();
    connected = false;
}

bool RFC2217_Connection::Set_BaudRate(int rate) {
    log().debug("\nkespcomm.dll.RFC2217_Connection::Set_BaudRate(%d)...", rate);
    baud_rate_ = rate;
    const unsigned before = confirmed_[kSetBaudRate + kServerOffset];
    if (!send_com_port(kSetBaudRate, be32(static_cast<uint32_t>(rate))) ||
        !send_com_port(kSetDataSize, std::string(1, '\x08')) ||
        !send_com_port(kSetParity, std::string(1, static_cast<char>(kParityNone))) ||
        !send_com_port(kSetStopSize, std::string(1, static_cast<char>(kOneStopBit))) ||
        !send_com_port(kSetControl, std::string(1, static_cast<char>(kControlNoFlow))))
        return false;
    // The rate must be in force before the board is reset at it.
    if (!await_confirmation(kSetBaudRate, before, settings().read_gross_timeout_ms))
        log().debug("\nkespcomm.dll.RFC2217_Connection: the server did not confirm the rate.");
    return socket_.is_open();
}

bool RFC2217_Connection::Hold_Reset() {
    log().debug("\nkespcomm.dll.RFC2217_Connection::Hold_Reset()...");
    return send_com_port(kSetControl, std::string(1, static_cast<char>(kControlDtrOff)));
}

bool RFC2217_Connection::Release_Reset() {
    log().debug("\nkespcomm.dll.RFC2217_Connection::Release_Reset()...");
    const unsigned before = confirmed_[kPurgeData + kServerOffset];
    if (!send_com_port(kPurgeData, std::string(1, static_cast<char>(kPurgeReceive)))) return false;
    // What arrives before the confirmation was purged; what follows it is the banner.
    if (!await_confirmation(kPurgeData, before, settings().read_gross_timeout_ms)) {
        log().debug("\nkespcomm.dll.RFC2217_Connection: the server did not confirm the purge.");
        data_.clear();
    }
    return send_com_port(kSetControl, std::string(1, static_cast<char>(kControlDtrOn)));
}

bool RFC2217_Connection::Write(const char* str, unsigned bytecount_tx, unsigned bytecount_rx) {
    const std::string head = debug_enabled() ? command_head_text(str, bytecount_tx) : std::string();
    log().debug("\nkespcomm.dll.RFC2217_Connection::Write(%d bytes: str=%s)", static_cast<int>(bytecount_tx),
                head.c_str());
    if (!socket_.is_open()) {
        log().debug("\n\tfailure: not connected!");
        return false;
    }
    const long written = write_command(str, bytecount_tx);
    if (written < 0) {
        log().debug("\nkespcomm.dll.RFC2217_Connection::Write failed: %s", error_text().c_str());
        Close();
        return false;
    }
    if (written == 0 || static_cast<unsigned>(written) < bytecount_tx) return false;
    finish_write(bytecount_rx);
    return true;
}

bool RFC2217_Connection::Read(unsigned requested_count) {
    log().debug("\nkespcomm.dll.RFC2217_Connection::Read(min %d bytes)...", static_cast<int>(requested_count));
    if (!socket_.is_open()) return false;
    if (!read_reply(requested_count)) {
        Close();
        return false;
    }
    log().debug_hexbuf("\nkespcomm.dll.RFC2217_Connection::Read returning", dwReadCount,
                       reinterpret_cast<const uint8_t*>(sbReadBuffer));
    return true;
}

const Connection::LinkRules& RFC2217_Connection::link_rules() const {
    static const LinkRules rules = {"RFC2217_Connection", true, nullptr, nullptr, nullptr, kNetworkWriteTimeoutMs};
    return rules;
}

void RFC2217_Connection::wait_input(unsigned timeout_ms) {
    // A readable socket may bring Telnet commands only: wait on until data
    // came or the time is up.
    const uint32_t start = tick_count_ms();
    while (data_.empty() && socket_.is_open()) {
        const uint32_t waited = tick_count_ms() - start;
        if (waited >= timeout_ms) return;
        if (!socket_.wait_readable(timeout_ms - waited)) return;
        if (!pump()) return;
    }
}

long RFC2217_Connection::take_input(char* buffer, unsigned room) {
    if (!pump() && data_.empty()) {
        log().debug("\nkespcomm.dll.RFC2217_Connection: %s", error_text().c_str());
        return -1;
    }
    const size_t n = std::min<size_t>(room, data_.size());
    data_.copy(buffer, n);
    data_.erase(0, n);
    return static_cast<long>(n);
}

long RFC2217_Connection::put_output(const char* data, unsigned len) {
    unasked_ = 0;  // what follows a command may be its answer
    return send_raw(escaped(data, len)) ? static_cast<long>(len) : -1;
}

void RFC2217_Connection::wait_output(unsigned timeout_ms) { socket_.wait_writable(timeout_ms); }

bool RFC2217_Connection::send_raw(const std::string& bytes) {
    size_t sent = 0;
    const uint32_t start = tick_count_ms();
    while (sent < bytes.size()) {
        const long n = socket_.send(bytes.data() + sent, bytes.size() - sent);
        if (n < 0) {
            socket_.close();
            return false;
        }
        sent += static_cast<size_t>(n);
        const uint32_t waited = tick_count_ms() - start;
        if (sent < bytes.size()) {
            if (waited >= kNetworkWriteTimeoutMs) return false;
            socket_.wait_writable(kNetworkWriteTimeoutMs - waited);
        }
    }
    return true;
}

bool RFC2217_Connection::send_option(uint8_t verb, uint8_t option) {
    if (verb == kWill) will_sent_[option] = true;
    if (verb == kDo) do_sent_[option] = true;
    return send_raw(std::string{static_cast<char>(kIac), static_cast<char>(verb), static_cast<char>(option)});
}

bool RFC2217_Connection::send_com_port(uint8_t code, const std::string& value) {
    std::string bytes{static_cast<char>(kIac), static_cast<char>(kSb), static_cast<char>(kComPort),
                      static_cast<char>(code)};
    bytes += escaped(value.data(), static_cast<unsigned>(value.size()));
    bytes += static_cast<char>(kIac);
    bytes += static_cast<char>(kSe);
    unasked_ = 0;  // what follows a request may be its answer
    return send_raw(bytes);
}

bool RFC2217_Connection::await_confirmation(uint8_t code, unsigned before, unsigned timeout_ms) {
    const uint8_t answer = static_cast<uint8_t>(code + kServerOffset);
    const uint32_t start = tick_count_ms();
    while (confirmed_[answer] == before) {
        const uint32_t waited = tick_count_ms() - start;
        if (waited > timeout_ms || !socket_.is_open()) return false;
        // Data ahead of a confirmation was sent before the request took effect.
        if (data_.size() >= kMaxPendingData) data_.clear();
        if (socket_.wait_readable(timeout_ms - waited + 1) && !pump()) return false;
    }
    return true;
}

bool RFC2217_Connection::pump() {
    char raw[512];
    for (size_t taken = 0; taken < kMaxPumpBytes && data_.size() < kMaxPendingData;) {
        const long n = socket_.receive(raw, sizeof raw);
        if (n < 0) {
            socket_.close();
            return false;
        }
        received_ += static_cast<size_t>(n);
        for (long i = 0; i < n; ++i) decode(static_cast<uint8_t>(raw[i]));
        if (unasked_ > kMaxUnaskedBytes) {
            fail(opening_ ? "the server floods the connection" : "the server sends Telnet commands without end");
            return false;
        }
        if (n < static_cast<long>(sizeof raw)) return true;
        taken += static_cast<size_t>(n);
    }
    return true;
}

void RFC2217_Connection::take_data(uint8_t byte) {
    data_ += static_cast<char>(byte);
    // In a session data is what was asked for; while the link opens only
    // the banner is, and it is short.
    if (!opening_) unasked_ = 0;
}

void RFC2217_Connection::decode(uint8_t byte) {
    ++unasked_;
    switch (rx_) {
    case Rx::data:
        if (byte == kIac)
            rx_ = Rx::iac;
        else
            take_data(byte);
        return;
    case Rx::iac:
        if (byte == kIac) {
            take_data(byte);
            rx_ = Rx::data;
        } else if (byte == kSb) {
            sub_.clear();
            rx_ = Rx::sub;
        } else if (byte == kWill || byte == kWont || byte == kDo || byte == kDont) {
            verb_ = byte;
            rx_ = Rx::verb;
        } else {
            rx_ = Rx::data;  // a command of its own (NOP, GA, ...)
        }
        return;
    case Rx::verb:
        answer_option(verb_, byte);
        rx_ = Rx::data;
        return;
    case Rx::sub:
        if (byte == kIac)
            rx_ = Rx::sub_iac;
        else if (sub_.size() < kMaxSubnegotiation)
            sub_ += static_cast<char>(byte);
        return;
    case Rx::sub_iac:
        if (byte == kSe) {
            end_subnegotiation();
            rx_ = Rx::data;
        } else {
            if (sub_.size() < kMaxSubnegotiation) sub_ += static_cast<char>(byte);  // IAC IAC: one 0xFF
            rx_ = Rx::sub;
        }
        return;
    }
}

void RFC2217_Connection::end_subnegotiation() {
    if (sub_.size() < 2 || static_cast<uint8_t>(sub_[0]) != kComPort) return;
    const auto answer = static_cast<uint8_t>(sub_[1]);
    ++confirmed_[answer];
    // Data the server sent before it confirmed the purge was in its buffer
    // then: dropped like the rest of it.
    if (answer == kPurgeData + kServerOffset) data_.clear();
}

void RFC2217_Connection::answer_option(uint8_t verb, uint8_t option) {
    // Each refusal is sent once: a server that asks again and again gets no
    // answer to loop on.
    if (verb == kDo) {
        if (!wanted_option(option))
            refuse_option(kWont, option);
        else if (!will_sent_[option])
            send_option(kWill, option);
    } else if (verb == kWill) {
        if (!wanted_option(option) || option == kComPort)
            refuse_option(kDont, option);
        else if (!do_sent_[option])
            send_option(kDo, option);
    }
}

void RFC2217_Connection::refuse_option(uint8_t verb, uint8_t option) {
    const uint8_t bit = verb == kWont ? 1 : 2;
    if ((refused_[option] & bit) != 0) return;
    refused_[option] |= bit;
    send_raw(std::string{static_cast<char>(kIac), static_cast<char>(verb), static_cast<char>(option)});
}
