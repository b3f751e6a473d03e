// A link to a make-believe board for the fuzz targets: every read hands out
// the next piece of a byte script instead of waiting on a port, so arbitrary
// replies reach the library's reply handling at full speed.
//
// Script format, consumed front to back as the library reads:
//   length byte 0x00..0xFC  a reply of that many bytes (at most 199 are
//                           taken, as a real read takes), which follow it;
//   0xFD                    the board stays silent: the read ends with no bytes;
//   0xFE                    the port fails the read (Read returns false);
//   0xFF                    the port refuses the write (Write returns false).
// Once the script is used up every read ends with no bytes (a silent board).
#ifndef FUZZ_FUZZ_LINK_H
#define FUZZ_FUZZ_LINK_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kespcomm/library.h"
#include "tests/support/script_link.h"

// Reads a few argument values from the front of a byte string.
class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : at(data), end(data + size) {}
    bool empty() const { return at == end; }
    size_t remaining() const { return static_cast<size_t>(end - at); }
    uint8_t byte() { return at < end ? *at++ : 0; }
    uint8_t peek() const { return at < end ? *at : 0; }
    uint16_t word() { return static_cast<uint16_t>(byte() | (byte() << 8)); }
    // A value in 0..limit (inclusive), from one or two bytes.
    unsigned upto(unsigned limit) { return limit < 256 ? byte() % (limit + 1) : word() % (limit + 1); }
    const uint8_t* take(size_t& n) {
        if (n > remaining()) n = remaining();
        const uint8_t* piece = at;
        at += n;
        return piece;
    }

private:
    const uint8_t* at;
    const uint8_t* end;
};

class FuzzLink : public ScriptLink {
public:
    FuzzLink() : ScriptLink(ct_KESPUSB) { std::strcpy(szPortName, "FUZZ:0"); }

    // Starts a session on `script`; the link counts as connected.
    void start(ByteReader* script, unsigned write_budget) {
        replies = script;
        writes_left = write_budget;
        connected = true;
    }
    void stop() { replies = nullptr; }

    bool Try_Open_Port(int index) override {
        port_index = index;
        connected = Reset() && Valid_Firmware_Banner();
        return connected;
    }
    void Close() override { connected = false; }
    bool Hold_Reset() override {
        // The reset delays sleep: keep them from stalling a run whatever was typed.
        gnDELAY_HOLDING_RESET_msec = 0;
        gnDELAY_VERSION_STRING_msec = 0;
        return true;
    }
    bool Release_Reset() override { return Hold_Reset(); }

    unsigned last_sum = 0;  // of the last command's bytes; kept so the reads are not optimised away
    // Called at every write: lets a target keep settings that were typed in
    // from stalling it (the servo loop's duration, for one).
    void (*on_exchange)() = nullptr;

protected:
    bool take_write(const char* str, unsigned count) override {
        // Touch every byte sent, so a command built past its buffer is caught.
        unsigned sum = 0;
        for (unsigned i = 0; i < count; ++i) sum += static_cast<uint8_t>(str[i]);
        last_sum = sum;
        if (on_exchange) on_exchange();
        if (writes_left == 0 || refuse_this_write()) return false;
        --writes_left;
        return true;
    }

    bool next_reply(const uint8_t*& reply, size_t& size) override {
        size = 0;
        if (!replies || replies->empty()) return true;
        const uint8_t code = replies->byte();
        if (code == kFailRead) return false;
        if (code == kSilent || code == kRefuseWrite) return true;  // a refusal out of place: taken as silence
        size = std::min<size_t>(code, kMaxReadCount);
        reply = replies->take(size);
        return true;
    }

private:
    static constexpr uint8_t kSilent = 0xFD;
    static constexpr uint8_t kFailRead = 0xFE;
    static constexpr uint8_t kRefuseWrite = 0xFF;

    bool refuse_this_write() {
        if (!replies || replies->empty() || replies->peek() != kRefuseWrite) return false;
        replies->byte();
        return true;
    }

    ByteReader* replies = nullptr;
    unsigned writes_left = 0;
};

#endif
