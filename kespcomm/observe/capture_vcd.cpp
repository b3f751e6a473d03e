// The capture as a VCD waveform: SCL and SDA drawn bit by bit at the SCL
// clock in force, SCK, MOSI, MISO and chip select at the SPI clock. Time 0
// is when the capture was opened; each transaction starts at the host time
// its command was sent, or right after the one before when that is later.
// The timescale is 100 ns: fine enough for the I2C clocks, and few enough
// samples that sigrok's decoders read a capture of seconds at once.
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

#include "protocol/commands.h"
#include "observe/capture.h"
#include "library.h"

namespace capture {

namespace {

constexpr double kUnitsPerSecond = 1e7;  // 100 ns
constexpr uint64_t kUnitsPerMicrosecond = 10;
constexpr double kUnknownSclHz = 100000.0;  // drawn until the board has reported its clock
constexpr double kUnknownSpiHz = 1000000.0;
constexpr size_t kMaxNotes = 1000;

enum Signal { kScl, kSda, kSck, kMosi, kMiso, kCs, kSignals };
const char kIds[kSignals] = {'!', '"', '#', '$', '%', '&'};
const char* const kNames[kSignals] = {"scl", "sda", "sck", "mosi", "miso", "cs"};

class Vcd final : public Format {
public:
    Vcd(std::FILE* out, const std::string& scope, const BusSettings& settings) : out_(out), settings_(settings) {
        char date[64] = "";
        const std::time_t now = std::time(nullptr);
        std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", std::localtime(&now));
        std::fprintf(out_, "$date %s $end\n$version kespcomm bus capture $end\n", date);
        std::fprintf(
            out_,
            "$comment time 0 is when the capture was opened; transactions at the host clock; notes at the end $end\n");
        std::fprintf(out_, "$timescale 100 ns $end\n$scope module %s $end\n", scope.c_str());
        for (int s = 0; s < kSignals; ++s) std::fprintf(out_, "$var wire 1 %c %s $end\n", kIds[s], kNames[s]);
        std::fprintf(out_, "$upscope $end\n$enddefinitions $end\n#0\n");
        const int levels[kSignals] = {1, 1, sck_idle(), 0, 0, 1};
        for (int s = 0; s < kSignals; ++s) {
            level_[s] = levels[s];
            std::fprintf(out_, "%d%c\n", levels[s], kIds[s]);
        }
    }
    ~Vcd() override { close_file(out_); }

    void i2c_start(uint64_t us) override {
        double t = begin(us);
        const double q = i2c_quarter();
        if (i2c_open_) {  // repeated start: SDA up while SCL is low, SCL up, then SDA down
            set(t + q, kSda, 1);
            set(t + 2 * q, kScl, 1);
            t += 2 * q;
        }
        set(t + 2 * q, kSda, 0);
        set(t + 4 * q, kScl, 0);
        cursor_ = t + 4 * q;
        i2c_open_ = true;
    }

    void i2c_byte(uint64_t us, uint8_t value, bool ack) override {
        if (!i2c_open_) i2c_start(us);
        double t = begin(us);
        for (int bit = 7; bit >= -1; --bit) {
            const int level = bit >= 0 ? (value >> bit) & 1 : (ack ? 0 : 1);
            t = i2c_clock(t, level);
        }
        cursor_ = t;
    }

    void i2c_stop(uint64_t us) override {
        if (!i2c_open_) return;
        const double t = begin(us);
        const double q = i2c_quarter();
        set(t + q, kSda, 0);
        set(t + 2 * q, kScl, 1);
        set(t + 4 * q, kSda, 1);
        cursor_ = t + 6 * q;  // bus free time before the next start
        i2c_open_ = false;
        std::fflush(out_);
        note_write_error(out_, error_);
    }

    void spi_byte(uint64_t us, uint8_t mosi, uint8_t miso) override {
        double t = begin(us);
        const double h = spi_half();
        const int idle = sck_idle();
        set(t, kSck, idle);
        const bool cpha = settings_.spi_config & kCphaBit;
        const bool lsb_first = settings_.spi_config & kLsbFirstBit;
        t += h;
        for (int i = 0; i < 8; ++i) {
            const int bit = lsb_first ? i : 7 - i;
            if (cpha) set(t, kSck, !idle);  // leading edge shifts, trailing edge samples
            set(t, kMosi, (mosi >> bit) & 1);
            set(t, kMiso, (miso >> bit) & 1);
            if (cpha) {
                set(t + h, kSck, idle);
            } else {  // data before the leading edge, which samples
                set(t + h, kSck, !idle);
                set(t + 2 * h, kSck, idle);
            }
            t += 2 * h;
        }
        cursor_ = t + h;
    }

    void chip_select(uint64_t us, bool level) override {
        const double t = begin(us);
        set(t, kSck, sck_idle());
        set(t, kCs, level);
        cursor_ = t + spi_half();
        std::fflush(out_);
        note_write_error(out_, error_);
    }

    // Comments after the definitions stop sigrok's reader, so they are all
    // written at the end, each with its time.
    void note(uint64_t us, const std::string& text) override {
        char at[40];
        std::snprintf(at, sizeof at, "at %llu us: ", static_cast<unsigned long long>(us));
        if (notes_.size() < kMaxNotes)
            notes_.push_back(at + text);
        else
            ++notes_left_out_;
    }

    bool finish(unsigned unanswered) override {
        if (!out_) return false;
        stamp(uint64_t(std::llround(cursor_)) + 10);
        for (const std::string& text : notes_) std::fprintf(out_, "$comment %s $end\n", text.c_str());
        if (notes_left_out_ != 0) std::fprintf(out_, "$comment %u more notes left out $end\n", notes_left_out_);
        if (unanswered != 0)
            std::fprintf(out_, "$comment %u commands had no reply and are left out $end\n", unanswered);
        return close_file(out_);
    }
    int write_error() const override { return error_; }

private:
    int error_ = 0;
    std::FILE* out_;
    const BusSettings& settings_;
    int level_[kSignals] = {};
    uint64_t now_ = 0;   // the time last written
    double cursor_ = 0;  // where the last thing drawn ends (fractions of a unit kept)
    bool i2c_open_ = false;
    std::vector<std::string> notes_;
    unsigned notes_left_out_ = 0;

    double begin(uint64_t us) const {
        const double t = double(us * kUnitsPerMicrosecond);
        return t > cursor_ ? t : cursor_;
    }

    // A fraction of the clock's period in units; at least one unit, so
    // that a clock faster than the timescale is drawn slower, not lost.
    static double units(double hz, double fallback, double fraction) {
        const double u = kUnitsPerSecond / (hz > 0 ? hz : fallback) * fraction;
        return u < 1 ? 1 : u;
    }
    double i2c_quarter() const {
        return units(double(KespDescriptorToHz(settings_.scl_descriptor)), kUnknownSclHz, 0.25);
    }
    double spi_half() const { return units(double(KespDescriptorToHz(settings_.spi_descriptor)), kUnknownSpiHz, 0.5); }
    int sck_idle() const { return (settings_.spi_config & kCpolBit) ? 1 : 0; }

    // One SCL clock from low: SDA set, SCL high, SCL low again.
    double i2c_clock(double t, int sda) {
        const double q = i2c_quarter();
        set(t + q, kSda, sda);
        set(t + 2 * q, kScl, 1);
        set(t + 4 * q, kScl, 0);
        return t + 4 * q;
    }

    void stamp(uint64_t t) {
        if (t > now_) {
            now_ = t;
            std::fprintf(out_, "#%llu\n", static_cast<unsigned long long>(t));
        }
    }

    void set(double t, Signal s, int level) {
        level = level ? 1 : 0;
        if (level_[s] == level) return;
        stamp(uint64_t(std::llround(t)));
        level_[s] = level;
        std::fprintf(out_, "%d%c\n", level, kIds[s]);
    }
};

}  // namespace

std::unique_ptr<Format> open_vcd(const char* path, const std::string& scope, const BusSettings& settings) {
    std::FILE* out = std::fopen(path, "wb");
    if (!out) {
        debug_printf("\nkespcomm.dll.KespCaptureOpen: cannot create %s", path);
        return nullptr;
    }
    return std::make_unique<Vcd>(out, scope, settings);
}

}  // namespace capture
