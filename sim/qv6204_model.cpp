/*
 * Simulates a two-DAC I2C bias controller, one bus byte at a time. begin() sets the direction,
 * write() gathers a command and two data bytes into one write_register() call, and read() hands
 * out one latched read_register() result. DAC values land in an input register and reach outputs_
 * at once or through a later LDAC write. A conversion turns those outputs and the fixed inputs
 * into tagged FIFO words, and its busy time is counted in register reads, not in clock time.
 */
#include "sim/qv6204_model.h"

namespace kespsim {
namespace {

constexpr uint8_t kRdFifo = 0x80, kRdFlag = 0xEA;
constexpr uint8_t kWrPgacal = 0x4E, kWrAdccon = 0x62, kWrSshut = 0x64, kWrLdac = 0x66, kWrSclr = 0x68;
constexpr uint16_t kSclrFullReset = 0x200, kSclrFifo = 0x40;

struct PowerOn {
    uint8_t read_code;
    uint16_t value;
};
// Every register readable by a word read, with its power-on value (12 bits).
constexpr PowerOn kReadable[] = {
    {0xA0, 0x7FF}, {0xA2, 0x800}, {0xA4, 0xFFF}, {0xA6, 0x000}, {0xA8, 0x7FF}, {0xAA, 0x800},
    {0xAC, 0xFFF}, {0xAE, 0x000}, {0xB0, 0x000}, {0xB2, 0x000}, {0xB4, 0x000}, {0xB6, 0x000},
    {0xB8, 0x000}, {0xBA, 0x000}, {0xBC, 0x000}, {0xBE, 0x000}, {0xE0, 0xF00},
};

// write_register() asks here too, so a code missing from the table both reads as 0xFFFF and drops
// its writes.
bool is_plain_readable(uint8_t code) {
    for (const PowerOn& r : kReadable)
        if (r.read_code == code) return true;
    return false;
}

// Read code of each DAC register, [dac][part].
constexpr uint8_t kDacReadCode[2][3] = {{0xB4, 0xB6, 0xB8}, {0xBA, 0xBC, 0xBE}};

}  // namespace

// An SCLR write can also lead here. command_ and byte_index_ are left alone, so the transfer that
// carries the reset still ends normally.
void QV6204Model::power_on() {
    regs_.fill(0);
    for (const PowerOn& r : kReadable) regs_[r.read_code] = r.value;
    for (auto& dac : outputs_) dac.fill(0);
    fifo_.clear();
    overflow_ = false;
    pending_channels_ = 0;
    busy_reads_left_ = 0;
    const uint16_t inputs[2] = {0, 0};
    bench_inputs_.reset(inputs, BenchInputs::Clock::now());
}

// On false, t is untouched and the caller must not use it.
bool QV6204Model::dac_target(uint8_t code, DacTarget& t) {
    struct Entry {
        uint8_t code;
        DacTarget target;
    };
    // The wiper writes load the input register only (the output follows on
    // LDAC); the THRU forms load the output too. The CAL forms land in the
    // same fine register (no calibration offset is modelled).
    static constexpr Entry kTable[] = {
        {0x34, {0, kHigh, false}}, {0x74, {0, kHigh, true}}, {0x36, {0, kLow, false}},  {0x76, {0, kLow, true}},
        {0x50, {0, kFine, false}}, {0x52, {0, kFine, true}}, {0x38, {0, kFine, false}}, {0x78, {0, kFine, true}},
        {0x3A, {1, kHigh, false}}, {0x7A, {1, kHigh, true}}, {0x3C, {1, kLow, false}},  {0x7C, {1, kLow, true}},
        {0x54, {1, kFine, false}}, {0x56, {1, kFine, true}}, {0x3E, {1, kFine, false}}, {0x7E, {1, kFine, true}},
    };
    for (const Entry& e : kTable)
        if (e.code == code) return t = e.target, true;
    return false;
}

// Idle after power-on this gives 0x200, which read_register() returns as 0xF200.
uint16_t QV6204Model::flags() const {
    uint16_t f = 0;
    if (busy_reads_left_ > 0) f |= kFlagAdcBusy;
    if (fifo_.empty()) f |= kFlagFifoEmpty;
    if (overflow_) f |= kFlagFifoOverflow;
    return f;
}

// A fine output of 0x0800 gives 0x080 on its channel. Channels without an input give 0.
uint16_t QV6204Model::channel_value(unsigned channel) {
    const auto now = BenchInputs::Clock::now();
    if (channel == 2 || channel == 5) {
        const unsigned dac = channel == 2 ? 0 : 1;
        const uint16_t exact = outputs_[dac][kFine] >> 4;
        return bench.on ? bench_inputs_.current(dac, exact, bench, now) : exact;
    }
    // The mask keeps a fixed input out of the channel tag that finish_conversion() puts in bits 12
    // to 14.
    const uint16_t fixed = channel < fixed_inputs.size() ? fixed_inputs[channel] & 0x0FFF : 0;
    return bench.on && channel == 0 ? bench_inputs_.temperature(fixed, bench, now) : fixed;
}

void QV6204Model::advance_conversion() {
    if (busy_reads_left_ > 0 && --busy_reads_left_ == 0) finish_conversion();
}

// Channels are queued lowest first: mask 0x05 queues channel 0, then channel 2. A value of 0x080
// on channel 2 is stored as 0x2080.
void QV6204Model::finish_conversion() {
    for (unsigned ch = 0; ch < 7; ++ch) {
        if (!(pending_channels_ & (1u << ch))) continue;
        // A full FIFO keeps its 16 older words and loses the new one. overflow_ stays set when
        // reads make room; only SCLR or a power-on clears it.
        if (fifo_.size() >= kFifoDepth) {
            overflow_ = true;
            continue;
        }
        fifo_.push_back(static_cast<uint16_t>((ch << 12) | channel_value(ch)));
    }
    pending_channels_ = 0;
}

uint16_t QV6204Model::read_register(uint8_t code) {
    uint16_t value = 0xFFFF;
    if (code == kRdFifo && !fifo_.empty()) {
        value = fifo_.front();
        fifo_.pop_front();
    } else if (code == kRdFifo || code == kRdFlag) {
        value = 0xF000 | flags();
    } else if (is_plain_readable(code)) {
        value = 0xF000 | regs_[code];
    }
    // Counted after the value is taken: with conversion_reads at 1, the first read still sees the
    // ADC busy and the second finds the results.
    advance_conversion();
    return value;
}

// Must run before outputs_ is changed, since the time up to now belongs to the old fine values.
void QV6204Model::outputs_changing() {
    const auto now = BenchInputs::Clock::now();
    for (unsigned dac = 0; dac < 2; ++dac) bench_inputs_.follow(dac, outputs_[dac][kFine] >> 4, bench, now);
}

// Bits 0x24 copy both fine input registers to their outputs; bits above 5 have no effect here.
void QV6204Model::load_outputs(uint16_t bits) {
    outputs_changing();
    // LDAC bits, lowest first: LOW1, HIGH1, FINE1, LOW2, HIGH2, FINE2.
    static constexpr DacPart kOrder[3] = {kLow, kHigh, kFine};
    for (int dac = 0; dac < 2; ++dac)
        for (int i = 0; i < 3; ++i)
            if (bits & (1u << (dac * 3 + i))) outputs_[dac][kOrder[i]] = regs_[kDacReadCode[dac][kOrder[i]]];
}

// The bit order differs from LDAC: both fine parts are 0x09 here. The input registers are cleared
// too, or the next LDAC would bring the old values back.
void QV6204Model::clear_dacs(uint16_t bits) {
    outputs_changing();
    // SCLR bits, lowest first: FINE1, LOW1, HIGH1, FINE2, LOW2, HIGH2.
    static constexpr DacPart kOrder[3] = {kFine, kLow, kHigh};
    for (int dac = 0; dac < 2; ++dac)
        for (int i = 0; i < 3; ++i)
            if (bits & (1u << (dac * 3 + i))) {
                outputs_[dac][kOrder[i]] = 0;
                regs_[kDacReadCode[dac][kOrder[i]]] = 0;
            }
}

// Code 0x34 with 0x1123 stores 0x123 in register 0xB4 only; 0x74 also sets the output.
void QV6204Model::write_register(uint8_t code, uint16_t value) {
    const uint16_t v = value & 0x0FFF;
    DacTarget dac;
    if (dac_target(code, dac)) {
        regs_[kDacReadCode[dac.dac][dac.part]] = v;
        if (dac.through) {
            outputs_changing();
            outputs_[dac.dac][dac.part] = v;
        }
        return;
    }
    switch (code) {
    case kWrAdccon:
        // A new write replaces a conversion still running, and a mask of 0 cancels it.
        pending_channels_ = v & 0x7F;
        busy_reads_left_ = pending_channels_ ? conversion_reads : 0;
        // advance_conversion() does nothing at a count of 0, so the results must be queued here.
        if (pending_channels_ && conversion_reads == 0) finish_conversion();
        return;
    case kWrLdac: load_outputs(v); return;
    case kWrSclr:
        if (v & kSclrFullReset) return power_on();
        if (v & kSclrFifo) {
            fifo_.clear();
            overflow_ = false;
        }
        clear_dacs(v);
        return;
    case kWrPgacal:
    case kWrSshut:
        regs_[code] = v;  // kept, no effect modelled; not readable
        return;
    // Code 0x20 stores to 0xA0, while 0x6A would map to 0xEA, which is not in the table, and is
    // ignored.
    default:
        // Plain registers: the write code is the read code with bit 7 clear.
        if (code < 0x80 && is_plain_readable(code | 0x80)) regs_[code | 0x80] = v;
    }
}

// command_ survives, so a read after a repeated start uses the code written just before it.
void QV6204Model::begin(uint8_t address_byte) {
    reading_ = address_byte & 1;
    byte_index_ = 0;
}

// Nothing changes in the registers until the second data byte; a transfer that ends after the
// command only selects the code to read.
bool QV6204Model::write(uint8_t byte) {
    if (reading_) return false;
    switch (byte_index_++) {
    case 0: command_ = byte; return true;
    case 1: high_byte_ = byte; return true;
    case 2: write_register(command_, static_cast<uint16_t>(high_byte_ << 8 | byte)); return true;
    default: return false;  // a word write takes two data bytes
    }
}

uint8_t QV6204Model::read() {
    // One register read serves both bytes, so a FIFO word is popped once and its halves match:
    // 0x2080 goes out as 0x20, 0x80.
    if (byte_index_ == 0) latched_ = read_register(command_);
    switch (byte_index_++) {
    case 0: return static_cast<uint8_t>(latched_ >> 8);
    case 1: return static_cast<uint8_t>(latched_);
    default: return 0xFF;
    }
}

}  // namespace kespsim
