// The QV6204 dual bias controller as an I2C slave: 12-bit registers (read
// back with the top four bits as ones), separate write and read command
// codes, DAC input and output registers, an ADC with a tagged result FIFO.
// On the wire a register word travels high byte first: write = command,
// high, low; read = command, (repeated start), high, low.
#ifndef SIM_QV6204_MODEL_H
#define SIM_QV6204_MODEL_H

#include <array>
#include <cstdint>
#include <deque>

#include "sim/bench_inputs.h"
#include "sim/i2c_slave.h"

namespace kespsim {

class QV6204Model : public I2cSlave {
public:
    static constexpr unsigned kFifoDepth = 16;
    static constexpr uint16_t kFlagAdcBusy = 0x800, kFlagFifoEmpty = 0x200, kFlagFifoOverflow = 0x100;

    QV6204Model() { power_on(); }

    // Back to the power-on state (registers, DAC outputs, FIFO, ADC).
    void power_on();
    // One register access by command code, as a word transfer would do it.
    // Reads of undefined codes give 0xFFFF; writes to them are ignored.
    uint16_t read_register(uint8_t code);
    void write_register(uint8_t code, uint16_t value);

    // The value a conversion of channel 0..6 gives (12 bits): fixed
    // temperatures and auxiliary voltages; CS1/CS2 = fine DAC output / 16.
    // With the bench inputs on, CS1/CS2 follow with a lag, the internal
    // temperature drifts, and every channel has a little noise.
    uint16_t channel_value(unsigned channel);
    uint16_t fine_output(unsigned dac) const { return outputs_[dac][kFine]; }  // dac 0 or 1
    size_t fifo_size() const { return fifo_.size(); }

    // Channel inputs that do not follow the DACs (12-bit data; temperatures in 1/8 degC).
    std::array<uint16_t, 7> fixed_inputs = {25 * 8, 30 * 8, 0, 0x800, 28 * 8, 0, 0x400};
    // Number of register reads that see the ADC busy after a conversion is started.
    unsigned conversion_reads = 1;
    // The bench inputs (bench_inputs.h); the board sets them before each transfer.
    BenchSettings bench;

    // I2cSlave
    void begin(uint8_t address_byte) override;
    bool write(uint8_t byte) override;
    uint8_t read() override;
    void stop() override {}

private:
    enum DacPart { kHigh, kLow, kFine };
    struct DacTarget {
        int dac;  // 0 or 1
        DacPart part;
        bool through;  // also load the output at once
    };
    static bool dac_target(uint8_t write_code, DacTarget& target);
    uint16_t flags() const;
    void advance_conversion();  // after each register read
    void finish_conversion();
    void load_outputs(uint16_t ldac_bits);
    void clear_dacs(uint16_t sclr_bits);
    void outputs_changing();  // the bench inputs follow the outputs they had until now

    std::array<uint16_t, 256> regs_{};                  // 12-bit values by read code
    std::array<std::array<uint16_t, 3>, 2> outputs_{};  // DAC outputs [dac][part]
    std::deque<uint16_t> fifo_;
    bool overflow_ = false;
    uint8_t pending_channels_ = 0;
    unsigned busy_reads_left_ = 0;

    // Wire state of the current transfer.
    bool reading_ = false;
    unsigned byte_index_ = 0;
    uint8_t command_ = 0;
    uint8_t high_byte_ = 0;
    uint16_t latched_ = 0;

    BenchInputs bench_inputs_;
};

}  // namespace kespsim

#endif
