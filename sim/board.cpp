/*
 * Splits the host's byte stream into commands, runs them against simulated pins, registers and I2C
 * devices, and collects the replies. receive() buffers bytes in pending_, asks command_length()
 * where a command ends, passes it to execute() and then applies the configured reply faults. The
 * single-step bus commands and the native SMBus ones share the primitives bus_start(), bus_send(),
 * bus_receive() and bus_stop(), which keep the transfer's state in bus_ and current_ from one
 * command to the next. With bus time on, these primitives also add to command_bus_ns_, which goes
 * out with the next reply that is not empty.
 */
#include "sim/board.h"

#include <algorithm>

namespace kespsim {
namespace {

constexpr uint8_t kQuery = 0x80;  // second byte of the clock and SPI commands: read, do not set

std::string bytes(std::initializer_list<uint8_t> list) { return std::string(list.begin(), list.end()); }

}  // namespace

Board::Board(BoardSettings settings) : settings_(std::move(settings)) { reset_board_state(); }

bool Board::answers_at_line_rate() const {
    const auto& rates = settings_.answer_rates;
    return rates.empty() || std::find(rates.begin(), rates.end(), line_rate_) != rates.end();
}

void Board::reset_board_state() {
    pending_.clear();
    pins_.fill(false);
    p8bus_config_ = 0x20;
    spi_config_ = 0;
    spi_clock_ = 0x20;
    spi_shift_ = 0;
    scl_clock_ = 0x30;
    bus_stop();
    // Cleared last, because bus_stop() may have just charged a clock to it.
    command_bus_ns_ = 0;
}

void Board::hold_reset() {
    in_reset_ = true;
    reset_board_state();
}

std::string Board::release_reset() {
    if (!in_reset_) return {};
    in_reset_ = false;
    commands_since_reset_ = 0;
    if (settings_.silent || settings_.mute || !answers_at_line_rate()) return {};
    return (settings_.banner_leading_nul ? std::string(1, '\0') : std::string()) + settings_.banner;
}

void Board::receive(const void* data, size_t len, std::vector<std::string>& replies) {
    // A bare nullptr would fit both pointer overloads, so the cast picks one.
    receive(data, len, replies, static_cast<std::vector<ReplyInfo>*>(nullptr));
}

void Board::receive(const void* data, size_t len, std::vector<std::string>& replies, std::vector<uint64_t>* bus_ns) {
    std::vector<ReplyInfo> info;
    receive(data, len, replies, bus_ns ? &info : nullptr);
    if (bus_ns)
        for (const ReplyInfo& i : info) bus_ns->push_back(i.bus_ns);
}

void Board::receive(const void* data, size_t len, std::vector<std::string>& replies, std::vector<ReplyInfo>* info) {
    // Bytes that come in now are lost, not kept for later.
    if (in_reset_ || settings_.mute || !answers_at_line_rate()) return;
    pending_.append(static_cast<const char*>(data), len);
    size_t pos = 0;
    while (pos < pending_.size()) {
        const auto* p = reinterpret_cast<const uint8_t*>(pending_.data()) + pos;
        size_t n = command_length(p, pending_.size() - pos);
        if (n == 0) break;
        std::string reply;
        // The muting command is neither run nor counted, but replies to earlier commands of this
        // call stay in `replies`. The setting remains true, so a later reset does not bring the
        // answers back.
        if (commands_since_reset_ + 1 == settings_.mute_at_command) {
            settings_.mute = true;
            pending_.clear();
            return;
        }
        ++commands_;
        // The increment stands first so that it happens for every command, whichever rule causes
        // the restart. The count is not cleared by such a restart, so restart_at_command takes
        // effect once until release_reset() zeroes it.
        const bool restart =
            ++commands_since_reset_ == settings_.restart_at_command ||
            (settings_.restart_every_commands != 0 && commands_ % settings_.restart_every_commands == 0);
        if (restart) {
            // Started afresh: the command is lost, what follows it in the
            // input too, and the banner goes out unasked.
            reset_board_state();
            reply = (settings_.banner_leading_nul ? std::string(1, '\0') : std::string()) + settings_.banner;
            // reset_board_state() has emptied pending_, so this is 0: the loop ends and the erase
            // below removes nothing.
            pos = pending_.size();
        } else {
            reply = execute(p, n);
            pos += n;
        }
        if (settings_.reply_limit && reply.size() > settings_.reply_limit) reply.resize(settings_.reply_limit);
        reply.resize(reply.size() - std::min<size_t>(reply.size(), settings_.reply_drop));
        ReplyInfo about;
        about.banner = restart;
        // Surplus comes after the cuts and repeats the shortened reply from its start: two bytes
        // AB with a surplus of 3 go out as ABABA. An empty reply is passed over, which also keeps
        // the modulo from dividing by zero.
        if (settings_.reply_surplus > 0 && !reply.empty() &&
            (settings_.reply_surplus_times == 0 || surplus_replies_ < settings_.reply_surplus_times)) {
            ++surplus_replies_;
            const std::string own = reply;
            for (unsigned i = 0; i < settings_.reply_surplus; ++i) reply += own[i % own.size()];
            about.surplus = settings_.reply_surplus;
        }
        if (reply.empty()) continue;
        replies.push_back(std::move(reply));
        about.bus_ns = command_bus_ns_;
        if (info) info->push_back(about);
        command_bus_ns_ = 0;
    }
    pending_.erase(0, pos);
}

std::string Board::exchange(const std::string& input) {
    std::vector<std::string> replies;
    receive(input.data(), input.size(), replies);
    std::string all;
    for (const std::string& r : replies) all += r;
    return all;
}

// Goes by the command's own bytes, whether or not it is permitted, so that a refused native
// command still has its parameters consumed instead of having them taken for new commands.
size_t Board::command_length(const uint8_t* p, size_t available) const {
    size_t need;
    switch (p[0]) {
    case 0xA0:
        if (available < 2) return 0;
        switch (p[1]) {
        case 0x03: need = 3; break;
        case 0x05:
            if (available < 3) return 0;
            // Five bytes of header, then the bytes to write: a count of 2 makes 7.
            need = 5 + p[2];
            break;
        // Fixed size: 5 + 256 bytes, whatever the count byte says.
        case 0x06: need = 261; break;
        case 0x07:
        case 0x08: need = 4; break;
        default: need = 2;
        }
        break;
    case 0xA1:
    case 0xA2:
    case 0xA3:
    case 0xA6:
    case 0xAA:
    case 0xAC:
    case 0xAD:
    case 0xAE:
    case 0xAF: need = 2; break;
    case 0xAB: need = 3; break;
    case 0xA9: need = 4; break;
    default: need = p[0] >= 0xE0 ? 2 : 1;  // pins; any other byte is no command and is dropped
    }
    return available >= need ? need : 0;
}

std::string Board::execute(const uint8_t* p, size_t len) {
    const uint8_t code = p[0];
    if (code >= 0xF0) {
        pins_[code & 0x0F] = p[1] != 0;
        return bytes({static_cast<uint8_t>(pins_[code & 0x0F])});
    }
    if (code >= 0xE0) return bytes({static_cast<uint8_t>(pins_[code & 0x0F])});
    // Only an unknown code has length 1; there may be no second byte to read.
    if (len == 1) return {};
    const uint8_t arg = p[1];
    switch (code) {
    case 0xA0: return execute_a0(p);
    case 0xA1: return bytes({static_cast<uint8_t>(bus_send(arg) ? 0xB1 : settings_.nack_status)});
    case 0xA2: {
        uint8_t byte;
        bool ok = bus_receive(arg != 0, byte);
        return bytes({byte, static_cast<uint8_t>(ok ? 0xB2 : 0xA2)});
    }
    case 0xA3: bus_stop(); return bytes({0xB3});
    case 0xA6:
        // Too small a value is raised to the floor, and the reply reports the value in effect.
        if (arg != kQuery) scl_clock_ = std::max(arg, settings_.scl_clock_floor);
        return bytes({scl_clock_, 0xB6});
    case 0xA9: return bytes({p[1], p[2], 0xB9});  // no scripts stored: nothing to run
    case 0xAA: p8bus_config_ = arg; return bytes({0xBA});
    case 0xAB: p8bus_[arg % kP8BusBytes] = p[2]; return bytes({0xBB});
    case 0xAC: return bytes({p8bus_[arg % kP8BusBytes]});
    case 0xAD:
        if (arg != kQuery) spi_clock_ = std::max(arg, settings_.spi_clock_floor);
        return bytes({spi_clock_, 0xBD});
    case 0xAE:
        if (arg != kQuery) spi_config_ = arg;
        return bytes({spi_config_, 0xBE});
    case 0xAF: {
        spend_spi_bytes(1);
        // Each exchange returns the byte sent in the one before: sending 0x12 and then 0x34 after
        // a reset yields 0x00 and then 0x12.
        uint8_t received = spi_shift_;
        spi_shift_ = arg;
        return bytes({received, 0xBF});
    }
    }
    return {};
}

bool Board::native_allowed(uint8_t sub) const {
    if (sub <= 0x01) return true;
    if (!settings_.native_commands) return false;
    // The range test comes first, since shifting by a large sub would be undefined. Sub 0x03 needs
    // mask bit 0x08.
    return sub == 0x02 || (sub <= 0x08 && (settings_.native_mask & (1u << sub)));
}

std::string Board::execute_a0(const uint8_t* p) {
    const uint8_t sub = p[1];
    if (!native_allowed(sub)) return bytes({kNativeFailed});
    switch (sub) {
    case 0x00:
    case 0x01: bus_start(); return bytes({0xB0});
    case 0x02:
        return bytes(
            {static_cast<uint8_t>(settings_.native_mask), static_cast<uint8_t>(settings_.native_mask >> 8), 0xB0});
    case 0x03: return native_quick(p[2]);
    case 0x05: return native_write_read(p);
    case 0x06: return native_block_write(p);
    case 0x07: return native_block_read(p, false);
    case 0x08: return native_block_read(p, true);
    }
    return bytes({kNativeFailed});
}

// ---- I2C bus ----

I2cSlave* Board::device_at(uint8_t addr8) {
    // Drops the read/write bit, so both directions find the same device.
    addr8 &= 0xFE;
    if (addr8 == 0) return nullptr;  // general call: nobody answers
    if (addr8 == settings_.qv6204_addr8) {
        qv6204_.bench = settings_.bench;
        return &qv6204_;
    }
    if (addr8 == settings_.generic_addr8) return &generic_;
    if (addr8 == settings_.inverting_addr8) return &inverting_;
    if (addr8 == 0x18 && settings_.alert_from) return &alert_;
    return nullptr;
}

void Board::spend_scl_clocks(unsigned clocks) {
    if (settings_.bus_time) command_bus_ns_ += clocks * descriptor_period_ns(scl_clock_);
}

void Board::spend_spi_bytes(unsigned count) {
    if (settings_.bus_time) command_bus_ns_ += 8ull * count * descriptor_period_ns(spi_clock_);
}

void Board::bus_start() {
    spend_scl_clocks(1);
    bus_ = BusState::Address;
}

bool Board::bus_send(uint8_t byte) {
    spend_scl_clocks(9);
    switch (bus_) {
    case BusState::Address: {
        I2cSlave* device = device_at(byte);
        // After a repeated start the old device is still current. It is stopped only if another
        // device, or none, answers now; the same device goes on with its transfer, as a command
        // write followed by a read needs.
        if (current_ && current_ != device) current_->stop();
        current_ = device;
        if (!device) {
            bus_ = BusState::NoDevice;
            return false;
        }
        device->begin(byte);
        bus_ = byte & 1 ? BusState::Read : BusState::Write;
        first_write_byte_ = bus_ == BusState::Write;
        return true;
    }
    case BusState::Write:
        // The stall counts even with bus_time off, and only for the first byte after a write
        // address; a data byte of the same value costs nothing extra.
        if (first_write_byte_ && byte == settings_.slow_command)
            command_bus_ns_ += uint64_t{settings_.slow_command_delay_us} * 1000;  // the board stalls
        first_write_byte_ = false;
        return current_->write(byte);
    default: return false;  // no transfer in progress, or the device is sending
    }
}

bool Board::bus_receive(bool ack, uint8_t& byte) {
    spend_scl_clocks(9);
    if (bus_ != BusState::Read) {
        byte = 0xFF;  // nobody drives the bus
        return false;
    }
    byte = current_->read();
    // Ends the read: further receives yield 0xFF and false until a new start and read address.
    if (!ack) bus_ = BusState::ReadDone;
    return true;
}

void Board::bus_stop() {
    spend_scl_clocks(1);
    if (current_) current_->stop();
    current_ = nullptr;
    bus_ = BusState::Idle;
}

// ---- native SMBus commands ----

std::string Board::native_quick(uint8_t address_byte) {
    bus_start();
    bool ok = bus_send(address_byte);
    bus_stop();
    return bytes({ok ? uint8_t{0xB0} : kNativeFailed});
}

std::string Board::native_write_read(const uint8_t* p) {
    const unsigned write_count = p[2], read_count = p[3];
    const uint8_t addr = p[4] & 0xFE;
    std::string reply;
    bus_start();
    bool ok = true;
    // With nothing to write, a read goes straight to its read address; with both counts 0 the
    // write address alone is sent, as a probe.
    if (write_count > 0 || read_count == 0) {
        ok = bus_send(addr);
        for (unsigned i = 0; ok && i < write_count; ++i) ok = bus_send(p[5 + i]);
        if (ok && read_count > 0) bus_start();
    }
    if (ok && read_count > 0) ok = bus_send(addr | 1);
    for (unsigned i = 0; ok && i < read_count; ++i) {
        uint8_t byte;
        ok = bus_receive(i + 1 < read_count, byte);
        reply += static_cast<char>(byte);
    }
    bus_stop();
    // Keeps the reply at read_count + 1 bytes on failure too, the same length as on success.
    if (!ok) return std::string(read_count, '\xFF') + static_cast<char>(kNativeFailed);
    return reply + static_cast<char>(0xB0);
}

std::string Board::native_block_write(const uint8_t* p) {
    const uint8_t addr = p[2] & 0xFE, cmd = p[3], count_byte = p[4];
    // 0 stands for 256; the last index is then 5 + 255 = 260, still inside the 261-byte command.
    const unsigned count = count_byte ? count_byte : 256;
    bus_start();
    bool ok = bus_send(addr) && bus_send(cmd) && bus_send(count_byte);
    for (unsigned i = 0; ok && i < count; ++i) ok = bus_send(p[5 + i]);
    bus_stop();
    return bytes({ok ? uint8_t{0xB0} : kNativeFailed});
}

std::string Board::native_block_read(const uint8_t* p, bool with_pec) {
    const uint8_t addr = p[2] & 0xFE, cmd = p[3];
    std::string reply;
    bus_start();
    bool ok = bus_send(addr) && bus_send(cmd);
    if (ok) bus_start();
    uint8_t count_byte = 0;
    ok = ok && bus_send(addr | 1) && bus_receive(true, count_byte);
    reply += static_cast<char>(count_byte);
    // The length comes from the device: 4 with PEC reads 5 more bytes, and the reply is 1 + 5 + 1
    // = 7 bytes. The PEC goes to the host as read.
    const unsigned count = count_byte ? count_byte : 256;
    const unsigned to_read = count + (with_pec ? 1 : 0);
    for (unsigned i = 0; ok && i < to_read; ++i) {
        uint8_t byte;
        ok = bus_receive(i + 1 < to_read, byte);
        reply += static_cast<char>(byte);
    }
    bus_stop();
    // Bytes already read are discarded: a failure is two bytes, however far the read got.
    if (!ok) return bytes({0x00, kNativeFailed});
    return reply + static_cast<char>(0xB0);
}

}  // namespace kespsim
