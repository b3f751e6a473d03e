// The bus capture: every board exchange decoded, at the channel, into what
// the buses did (I2C conditions and bytes with their acknowledges, SPI bytes,
// chip select, the clocks in force), written as a VCD waveform or a pcap of
// I2C messages. The clocks are tracked whether or not a capture is open.
#ifndef KESPCOMM_CAPTURE_H
#define KESPCOMM_CAPTURE_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "protocol/bus_events.h"

namespace capture {

// The bus settings the board last reported (a clock or configuration reply).
struct BusSettings {
    int scl_descriptor = -1;  // -1: not reported yet
    int spi_descriptor = -1;
    int spi_config = 0;  // the 0xAE configuration byte in force
};

// What a capture file receives, in bus order. Times are microseconds of the
// host clock since the capture was opened.
class Format {
public:
    virtual ~Format() = default;
    virtual void i2c_start(uint64_t us) = 0;  // a repeated start when a transaction is open
    virtual void i2c_byte(uint64_t us, uint8_t value, bool ack) = 0;
    virtual void i2c_stop(uint64_t us) = 0;
    virtual void spi_byte(uint64_t us, uint8_t mosi, uint8_t miso) = 0;
    virtual void chip_select(uint64_t us, bool level) = 0;
    // Something the file should say (a native command's failure, a gap).
    virtual void note(uint64_t us, const std::string& text) = 0;
    // Writes the end of the file; `unanswered` commands had no reply.
    virtual bool finish(unsigned unanswered) = 0;
    // The errno of the first write that failed (EIO when the system gave
    // none); 0 while every write has reached the file.
    virtual int write_error() const = 0;
};

// Closes a capture file (out becomes null): true when all written reached it.
bool close_file(std::FILE*& out);
// After a flush: `error` becomes the errno of the first write that failed.
void note_write_error(std::FILE* out, int& error);

// The formats, writing to an open file; null when the file cannot be made.
// `scope` names the board (the VCD scope).
std::unique_ptr<Format> open_vcd(const char* path, const std::string& scope, const BusSettings& settings);
std::unique_ptr<Format> open_pcap(const char* path, unsigned bus_number);

// The capture's part of the library's state.
struct State {
    BusSettings settings;
    std::unique_ptr<Format> file;
    uint64_t opened_at_us = 0;  // the steady clock when the file was opened
    unsigned unanswered = 0;
    std::string path;     // the file's name
    std::string failure;  // why the capture last failed (KespCaptureFailure); empty: it did not
    // A native block read whose data are still arriving (later link reads).
    struct PendingBlock {
        bool active = false;
        protocol::BlockRead block;
        uint64_t us = 0;
        std::vector<uint8_t> reply;
    } pending;
    ~State();
};

// The host clock in microseconds (steady).
uint64_t now_us();
// Ends the capture after its first failed write (see KespCaptureFailure).
void close_on_write_error();

}  // namespace capture

// One exchange at the channel: the command string, when it was sent, the reply.
void capture_exchange(uint64_t sent_us, unsigned sent_count, const uint8_t* sent, unsigned reply_count,
                      const uint8_t* reply);
// More reply bytes of the last exchange (a later link read).
void capture_more_reply(unsigned count, const uint8_t* bytes);

#endif
