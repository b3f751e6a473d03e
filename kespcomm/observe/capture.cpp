// The bus capture: the board's command strings and replies decoded into bus
// events (capture.h), and the API that opens and closes a capture file.
#include "observe/capture.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "fault.h"
#include "library.h"
#include "protocol/bus_events.h"

namespace capture {

namespace {

State& state() { return current_board().capture; }

Format* file() { return state().file.get(); }

// Draws the events of the board's strings into the capture file (when one
// is open), keeping the bus settings in force whether or not one is.
class Drawing : public protocol::BusEvents {
public:
    explicit Drawing(uint64_t us) : us_(us), settings_(state().settings), f_(file()) {}

    void i2c_start() override {
        if (f_) f_->i2c_start(us_);
    }
    void i2c_byte(uint8_t value, bool ack) override {
        if (f_) f_->i2c_byte(us_, value, ack);
    }
    void i2c_stop() override {
        if (f_) f_->i2c_stop(us_);
    }
    void spi_byte(uint8_t mosi, uint8_t miso) override {
        if (f_) f_->spi_byte(us_, mosi, miso);
    }
    void pin_written(int pin, bool level) override {
        if (f_ && pin == (SPI_cs_pin & 0x0F)) f_->chip_select(us_, level);
    }
    void note(const std::string& text) override {
        if (f_) f_->note(us_, text);
    }
    void scl_clock(int descriptor) override { settings_.scl_descriptor = descriptor; }
    void spi_clock(int descriptor) override { settings_.spi_descriptor = descriptor; }
    void spi_config(int config) override { settings_.spi_config = config; }

private:
    uint64_t us_;
    BusSettings& settings_;
    Format* f_;
};

size_t block_length(const State::PendingBlock& p) { return protocol::block_read_length(p.block, p.reply); }

// Draws the held block read.
void flush_block() {
    State::PendingBlock& p = state().pending;
    if (!p.active) return;
    p.active = false;
    Drawing drawing(p.us);
    protocol::decode_block_read(p.block, p.reply, drawing);
}

}  // namespace

// The first write that fails ends the capture: the file is closed (what is
// in it stays), the failure kept for KespCaptureFailure and KespCaptureClose.
void close_on_write_error() {
    State& s = state();
    if (!s.file || s.file->write_error() == 0) return;
    s.failure = "writing " + s.path + " failed (" + std::strerror(s.file->write_error()) + "); the capture is closed";
    debug_printf("\nkespcomm.dll capture: %s", s.failure.c_str());
    s.file.reset();
    s.pending = State::PendingBlock{};
}

uint64_t now_us() {
    return uint64_t(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void note_write_error(std::FILE* out, int& error) {
    if (error == 0 && out != nullptr && std::ferror(out) != 0) error = errno != 0 ? errno : EIO;
}

bool close_file(std::FILE*& out) {
    if (!out) return false;
    const bool ok = std::ferror(out) == 0;
    const bool closed = std::fclose(out) == 0;
    out = nullptr;
    return ok && closed;
}

State::~State() {
    if (file) file->finish(unanswered);
}

}  // namespace capture

void capture_exchange(uint64_t sent_us, unsigned sent_count, const uint8_t* sent, unsigned reply_count,
                      const uint8_t* reply) {
    capture::State& s = capture::state();
    capture::flush_block();
    const uint64_t us = s.file && sent_us > s.opened_at_us ? sent_us - s.opened_at_us : 0;
    capture::Drawing drawing(us);
    const protocol::StringEnd end = protocol::decode_string(sent, sent_count, reply, reply_count, drawing);
    if (end.unanswered) ++s.unanswered;
    if (end.block_read) {
        // The reply (count, data, [PEC], status) may come in several link
        // reads: it is held until it is whole or the next exchange begins.
        s.pending = {};
        s.pending.active = true;
        s.pending.block = end.block;
        s.pending.us = us;
        s.pending.reply.assign(reply + end.reply_from, reply + reply_count);
    }
    if (s.pending.active && s.pending.reply.size() >= capture::block_length(s.pending)) capture::flush_block();
    capture::close_on_write_error();
}

void capture_more_reply(unsigned count, const uint8_t* bytes) {
    capture::State::PendingBlock& p = capture::state().pending;
    if (!p.active || count == 0) return;
    // No more than the block lacks: the held reply stays bounded.
    const size_t lacking = capture::block_length(p) - p.reply.size();
    p.reply.insert(p.reply.end(), bytes, bytes + (count < lacking ? count : lacking));
    if (p.reply.size() >= capture::block_length(p)) capture::flush_block();
    capture::close_on_write_error();
}

namespace {
// The VCD scope: "kesp", and the connected board's name with every character
// but letters, digits and '_' made '_' ("kesp_usb_A1B2C3").
std::string scope_name() {
    char name[128];
    if (!KespBoardConnected() || !KespBoardGetName(name, sizeof name) || !name[0]) return "kesp";
    std::string scope = std::string("kesp_") + name;
    for (char& ch : scope)
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_') ch = '_';
    return scope;
}

bool ends_with(const char* path, const char* suffix) {
    const size_t n = std::strlen(path), k = std::strlen(suffix);
    if (n < k) return false;
    for (size_t i = 0; i < k; ++i)
        if (std::tolower(static_cast<unsigned char>(path[n - k + i])) != suffix[i]) return false;
    return true;
}
}  // namespace

extern "C" bool KespCaptureOpen(const char* path) {
    const BoardCall call;
    KespCaptureClose();
    if (!fault::pointer(path, "KespCaptureOpen")) return false;
    capture::State& s = capture::state();
    s.path = path;
    s.failure.clear();
    // The time base first: a pcap's wall clock, taken as its file is made,
    // then never puts a message before the moment it was sent.
    s.opened_at_us = capture::now_us();
    errno = 0;
    if (ends_with(path, ".vcd")) {
        s.file = capture::open_vcd(path, scope_name(), s.settings);
    } else if (ends_with(path, ".pcap")) {
        s.file = capture::open_pcap(path, 0);
    } else {
        debug_printf("\nkespcomm.dll.KespCaptureOpen(\"%s\"): the name ends neither in .vcd nor in .pcap", path);
        s.failure = "the name ends neither in .vcd nor in .pcap";
        s.path.clear();
        fault::set(KESP_FAULT_INVALID);
        return false;
    }
    s.unanswered = 0;
    if (!s.file) {
        s.failure = std::string("cannot create ") + path + " (" + std::strerror(errno != 0 ? errno : EIO) + ")";
        s.path.clear();
        fault::set(KESP_FAULT_CAPTURE);
        return false;
    }
    fault::set(KESP_FAULT_NONE);
    return true;
}

extern "C" bool KespCaptureClose(void) {
    const BoardCall call;
    capture::State& s = capture::state();
    capture::flush_block();
    capture::close_on_write_error();
    if (!s.file) {
        if (s.failure.empty() || s.path.empty()) return true;
        s.path.clear();  // reported once
        fault::set(KESP_FAULT_CAPTURE);
        return false;
    }
    const bool written = s.file->finish(s.unanswered);
    s.file.reset();
    s.path.clear();
    if (!written) {
        s.failure = "writing the end of the capture failed";
        fault::set(KESP_FAULT_CAPTURE);
    }
    return written;
}

extern "C" bool KespCaptureIsOpen(void) {
    const BoardCall call;
    return capture::state().file != nullptr;
}

extern "C" unsigned KespCaptureFailure(char* buffer, unsigned buffer_size) {
    const BoardCall call;
    const std::string& text = capture::state().failure;
    if (buffer != nullptr && buffer_size != 0) std::snprintf(buffer, buffer_size, "%s", text.c_str());
    return static_cast<unsigned>(text.size());
}
