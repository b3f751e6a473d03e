// The bus capture: the board's command strings and replies decoded into bus
// events (capture.h), and the API that opens and closes a capture file.
#include "capture.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "board_protocol.h"
#include "fault.h"
#include "library.h"

namespace capture {

namespace {

State& state() { return current_board().capture; }

Format* file() { return state().file.get(); }

// Walks one command string and its reply, command by command, as the board
// answers a string of several commands: with their replies in order.
class Decoder {
public:
    Decoder(uint64_t us, const uint8_t* sent, unsigned sent_count, const uint8_t* reply, unsigned reply_count)
        : us_(us), sent_(sent), n_sent_(sent_count), reply_(reply), n_reply_(reply_count) {}

    // Each command with its part of the reply; a command the library does
    // not know ends the walk (what follows cannot be told apart).
    void run() {
        while (at_ < n_sent_) {
            const CommandReply shape = command_reply(sent_ + at_, n_sent_ - at_);
            if (shape.command_length == 0 || shape.command_length > n_sent_ - at_) return;
            if (shape.open_ended) {
                block_read(sent_ + at_);
                return;  // the block read is the last command its string carries
            }
            const unsigned answer = shape.data_bytes + (shape.has_status ? 1 : 0);
            if (n_reply_ - got_ < answer) {
                ++state().unanswered;
                return;
            }
            draw(sent_ + at_, reply_ + got_);
            at_ += shape.command_length;
            got_ += answer;
        }
    }

private:
    uint64_t us_;
    const uint8_t* sent_;
    unsigned n_sent_;
    const uint8_t* reply_;
    unsigned n_reply_;
    unsigned at_ = 0;   // next command byte
    unsigned got_ = 0;  // next reply byte

    // One command `c` whose whole reply is `r`.
    void draw(const uint8_t* c, const uint8_t* r) {
        BusSettings& settings = state().settings;
        Format* f = file();
        const uint8_t code = c[0];
        if (code >= kPinWriteCode) {
            if (f && int(code & 0x0F) == (SPI_cs_pin & 0x0F)) f->chip_select(us_, c[1] != 0);
            return;
        }
        switch (code) {
        case kNativeCode: native(f, c, r); return;
        case kI2CTxCode:
            if (f) f->i2c_byte(us_, c[1], r[0] == kI2CTxOk);
            return;
        case kI2CRxCode:
            if (f) f->i2c_byte(us_, r[0], c[1] != 0);
            return;
        case kI2CStopCode:
            if (f && r[0] == kI2CStopOk) f->i2c_stop(us_);
            return;
        case kI2CSclClockCode: setting(settings.scl_descriptor, r, kI2CSclClockOk); return;
        case kSpiClockCode: setting(settings.spi_descriptor, r, kSpiClockOk); return;
        case kSpiConfigCode: setting(settings.spi_config, r, kSpiConfigOk); return;
        case kSpiByteCode:
            if (f && r[1] == kSpiByteOk) f->spi_byte(us_, c[1], r[0]);
            return;
        default: return;  // pins read, the parallel bus, scripts: nothing on I2C or SPI
        }
    }

    // A clock or configuration reply: the setting in force, then `ok`.
    static void setting(int& in_force, const uint8_t* r, uint8_t ok) {
        if (r[1] == ok) in_force = r[0];
    }

    // 0xA0: the start primitives and the native commands.
    void native(Format* f, const uint8_t* c, const uint8_t* r) {
        if (!f) return;
        switch (c[1]) {
        case 0x00:
        case 0x01:
            if (r[0] == kI2CStartOk) f->i2c_start(us_);
            return;
        case kQuickSub:
            f->i2c_start(us_);
            f->i2c_byte(us_, c[2], r[0] == kNativeOk);
            f->i2c_stop(us_);
            return;
        case kWriteThenReadSub: write_then_read(f, c, r); return;
        case kBlockWriteSub: block_write(f, c, r); return;
        default: return;  // the capability query
        }
    }

    // A native command that failed: the board does not say where, so the
    // address is drawn as not acknowledged and the file says so.
    void native_failed(Format* f, uint8_t addr8) {
        f->note(us_,
                "native command failed: the board does not say which byte was not acknowledged; drawn at "
                "the address");
        f->i2c_start(us_);
        f->i2c_byte(us_, addr8, false);
        f->i2c_stop(us_);
    }

    void write_then_read(Format* f, const uint8_t* c, const uint8_t* r) {
        const unsigned wc = c[2], rc = c[3];
        const uint8_t addr = c[4] & 0xFE;
        if (r[rc] != kNativeOk) {
            native_failed(f, wc > 0 || rc == 0 ? addr : uint8_t(addr | 1));
            return;
        }
        f->i2c_start(us_);
        if (wc > 0 || rc == 0) {
            f->i2c_byte(us_, addr, true);
            for (unsigned i = 0; i < wc; ++i) f->i2c_byte(us_, c[5 + i], true);
            if (rc > 0) f->i2c_start(us_);
        }
        if (rc > 0) f->i2c_byte(us_, uint8_t(addr | 1), true);
        for (unsigned i = 0; i < rc; ++i) f->i2c_byte(us_, r[i], i + 1 < rc);
        f->i2c_stop(us_);
    }

    void block_write(Format* f, const uint8_t* c, const uint8_t* r) {
        if (r[0] != kNativeOk) {
            native_failed(f, c[2] & 0xFE);
            return;
        }
        const unsigned count = c[4] ? c[4] : 256;
        f->i2c_start(us_);
        for (unsigned i = 2; i < 5; ++i) f->i2c_byte(us_, i == 2 ? uint8_t(c[2] & 0xFE) : c[i], true);
        for (unsigned i = 0; i < count; ++i) f->i2c_byte(us_, c[5 + i], true);
        f->i2c_stop(us_);
    }

    // The reply (count, data, [PEC], status) may come in several link
    // reads: it is held until it is whole or the next exchange begins.
    void block_read(const uint8_t* c) {
        if (n_reply_ == got_) {
            ++state().unanswered;
            return;
        }
        State::PendingBlock& p = state().pending;
        p = {};
        p.active = true;
        p.pec = c[1] == kBlockReadPECSub;
        p.us = us_;
        p.addr = c[2] & 0xFE;
        p.cmd = c[3];
        p.reply.assign(reply_ + got_, reply_ + n_reply_);
    }
};

// The length a native block read's reply needs: count, data, [PEC].
size_t block_length(const State::PendingBlock& p) {
    const unsigned count = p.reply[0] ? p.reply[0] : 256;
    return 1 + count + (p.pec ? 1 : 0);
}

bool block_failed(const State::PendingBlock& p) { return p.reply.size() == 2 && p.reply[1] == kBoardFailure; }

// Draws the held block read: whole, failed, or cut short (what came is drawn
// and the rest noted).
void flush_block() {
    State::PendingBlock& p = state().pending;
    if (!p.active) return;
    p.active = false;
    Format* f = file();
    if (!f) return;
    if (block_failed(p)) {
        f->note(p.us,
                "native block read failed: the board does not say which byte was not acknowledged; drawn "
                "at the address");
        f->i2c_start(p.us);
        f->i2c_byte(p.us, p.addr, false);
        f->i2c_stop(p.us);
        return;
    }
    const size_t want = block_length(p);
    const size_t have = p.reply.size() < want ? p.reply.size() : want;
    if (have < want) f->note(p.us, "native block read: the reply ended before the block did");
    f->i2c_start(p.us);
    f->i2c_byte(p.us, p.addr, true);
    f->i2c_byte(p.us, p.cmd, true);
    f->i2c_start(p.us);
    f->i2c_byte(p.us, uint8_t(p.addr | 1), true);
    for (size_t i = 0; i < have; ++i) f->i2c_byte(p.us, p.reply[i], i + 1 < want);
    f->i2c_stop(p.us);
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
    capture::Decoder(us, sent, sent_count, reply, reply_count).run();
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
