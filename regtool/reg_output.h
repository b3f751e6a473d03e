// kesp-reg's output: register values, writes and channel readings as an
// aligned table, JSON or CSV, decoded by the register map.
#ifndef REGTOOL_REG_OUTPUT_H
#define REGTOOL_REG_OUTPUT_H

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "regtool/register_map.h"

enum class Format { table, json, csv };

// One register read: ok false when the transfer failed.
struct Reading {
    const kesp_regmap::Register* reg;
    uint32_t raw;
    bool ok;
};

// One ADC channel's result (data as the FIFO word held it).
struct ChannelReading {
    const kesp_regmap::Channel* channel;
    uint32_t data;
    bool ok;
};

class Output {
public:
    Output(const kesp_regmap::Map& map, uint8_t address8, Format format, std::ostream& out)
        : map_(map), address8_(address8), format_(format), out_(out) {}

    // The registers read, one row (or object) each.
    void registers(const std::vector<Reading>& readings) const;
    // The value written to a register through code.
    void written(const kesp_regmap::Register& reg, uint8_t code, uint32_t value, bool ok) const;
    // One reading of every channel, seconds after the start; header: the first.
    void channels(const std::vector<ChannelReading>& readings, double seconds, bool header) const;

private:
    const kesp_regmap::Map& map_;
    uint8_t address8_;
    Format format_;
    std::ostream& out_;
};

// A number as JSON takes it: the shortest text that reads back the same.
std::string json_number(double value);

#endif
