// The capture as a pcap file of I2C messages (link type LINKTYPE_I2C_LINUX):
// one record per message, from a start or repeated start to the next one or
// the stop: the 5-byte Linux I2C header (bus number, flags big-endian with
// I2C_M_RD for a read) and then the bytes on the bus, the address byte first.
// The format has no place for acknowledges: a message whose byte was not
// acknowledged ends at that byte, and a debug line says so; SPI is not kept.
#include <chrono>
#include <cstdio>
#include <vector>

#include "observe/capture.h"
#include "library.h"

namespace capture {

namespace {

constexpr uint32_t kLinkTypeI2CLinux = 209;
constexpr uint32_t kFlagRead = 0x0001;

void put32le(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void put16le(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

class Pcap final : public Format {
public:
    Pcap(std::FILE* out, unsigned bus) : out_(out), bus_(uint8_t(bus & 0x7F)) {
        wall_at_open_us_ = uint64_t(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count());
        std::vector<uint8_t> h;
        put32le(h, 0xA1B2C3D4);  // microsecond time stamps
        put16le(h, 2);
        put16le(h, 4);
        put32le(h, 0);  // time zone
        put32le(h, 0);  // accuracy
        put32le(h, 65535);
        put32le(h, kLinkTypeI2CLinux);
        write(h);
    }
    ~Pcap() override { close_file(out_); }

    void i2c_start(uint64_t us) override {
        end_message();
        open_ = true;
        start_us_ = us;
    }
    void i2c_byte(uint64_t us, uint8_t value, bool ack) override {
        if (!open_) i2c_start(us);
        if (nacked_) return;  // the message ended at the byte not acknowledged
        bytes_.push_back(value);
        const bool read_data = bytes_.size() > 1 && (bytes_[0] & 1);
        if (!ack && !read_data) {
            nacked_ = true;
            debug_printf("\nkespcomm.dll capture: the message to 0x%2.2x was not acknowledged at byte %u", bytes_[0],
                         static_cast<unsigned>(bytes_.size() - 1));
        }
    }
    void i2c_stop(uint64_t) override {
        end_message();
        std::fflush(out_);
        note_write_error(out_, error_);
    }
    void spi_byte(uint64_t, uint8_t, uint8_t) override {}
    void chip_select(uint64_t, bool) override {}
    void note(uint64_t, const std::string& text) override { debug_printf("\nkespcomm.dll capture: %s", text.c_str()); }

    bool finish(unsigned unanswered) override {
        if (!out_) return false;
        end_message();
        if (unanswered != 0)
            debug_printf("\nkespcomm.dll capture: %u commands had no reply and are left out", unanswered);
        return close_file(out_);
    }
    int write_error() const override { return error_; }

private:
    std::FILE* out_;
    int error_ = 0;
    uint8_t bus_;
    uint64_t wall_at_open_us_ = 0;
    bool open_ = false;
    bool nacked_ = false;
    uint64_t start_us_ = 0;
    std::vector<uint8_t> bytes_;

    void write(const std::vector<uint8_t>& b) { std::fwrite(b.data(), 1, b.size(), out_); }

    void end_message() {
        if (open_ && !bytes_.empty()) {
            const uint64_t t = wall_at_open_us_ + start_us_;
            const uint32_t flags = (bytes_[0] & 1) ? kFlagRead : 0;
            const uint32_t length = uint32_t(5 + bytes_.size());
            std::vector<uint8_t> r;
            put32le(r, uint32_t(t / 1000000));
            put32le(r, uint32_t(t % 1000000));
            put32le(r, length);
            put32le(r, length);
            r.push_back(bus_);
            for (int i = 3; i >= 0; --i) r.push_back(uint8_t(flags >> (8 * i)));
            r.insert(r.end(), bytes_.begin(), bytes_.end());
            write(r);
        }
        open_ = false;
        nacked_ = false;
        bytes_.clear();
    }
};

}  // namespace

std::unique_ptr<Format> open_pcap(const char* path, unsigned bus_number) {
    std::FILE* out = std::fopen(path, "wb");
    if (!out) {
        debug_printf("\nkespcomm.dll.KespCaptureOpen: cannot create %s", path);
        return nullptr;
    }
    return std::make_unique<Pcap>(out, bus_number);
}

}  // namespace capture
