/*
 * Turns the tables of the register map into register reads, expected power-up values, names and
 * readable text. The macros expand over the map's register lists, so a register added there gets
 * its methods here without further code. Reads go over the bus through ReadWord_HiLo, while the
 * expected values and all the decoding come from the tables alone. A FIFO word is decoded in two
 * steps: its tag picks a table entry, and that entry tells how to show the remaining 12 bits.
 */
#include "device/qv6204.h"

#include <cstdio>
#include <iterator>
#include <sstream>

namespace {

namespace map = qv6204_map;

template <size_t N>
std::string set_bit_names(const map::Field (&fields)[N], uint16_t data) {
    std::string text;
    for (const map::Field& field : fields)
        if (data & field.mask) text += std::string(field.label) + " ";
    return text;
}

std::string set_bit_names(const map::Field* fields, size_t count, uint16_t data) {
    std::string text;
    for (size_t i = 0; i < count; ++i)
        if (data & fields[i].mask) text += std::string(fields[i].label) + " ";
    return text;
}

template <typename T>
std::string number_text(T value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

std::string temperature_text(double celsius) {
    return number_text(celsius) + " deg C " + number_text(QV6204::Fahrenheit(celsius)) + " deg F ";
}

std::string full_scale_text(uint16_t data, double percent) {
    return number_text(data) + " " + number_text(percent) + "%FS ";
}

// Linear conversion with the tag's own factors; at 1/8 degree per count and no offset, 200 counts
// give 25.
double in_units(const map::Tag& tag, uint16_t data) { return data * tag.scale + tag.offset; }

bool store(uint16_t* ptrData, uint16_t value) {
    *ptrData = value;
    return true;
}

// A code without a table entry gives 0, the same as a register whose expected value is 0.
uint16_t expected_value(uint8_t read_code) {
    for (const map::Expected& reg : map::expected_values)
        if (reg.code == read_code) return reg.value;
    return 0;
}

}  // namespace

std::string qv6204_hex(unsigned value, int width) {
    // snprintf keeps at most 15 characters here, so a larger width shortens the text instead of
    // overrunning the buffer.
    char text[16];
    std::snprintf(text, sizeof text, "%0*x", width, value);
    return text;
}

QV6204::QV6204()
    : I2C_Device(map::device_name, map::addresses_8bit[0], 0),
      GateGain(2),
      Vintref(2.5),
      VpinREFDAC(2.5),
      VpinREFADC(2.5) {
    // A map with more addresses than the base class can hold stops the build, since the loop below
    // does no bounds check.
    static_assert(std::size(map::addresses_8bit) <= MaxAddresses);
    // The base constructor has already stored the first address; counting from 0 again overwrites
    // it instead of listing it twice.
    DeviceAddrListCount = 0;
    for (uint8_t address : map::addresses_8bit) DeviceAddrList[DeviceAddrListCount++] = address;
}

QV6204 myDevice;

double QV6204::VrefDAC() const { return VpinREFDAC; }
double QV6204::VrefADC() const { return VpinREFADC; }

#define QV6204_DEFINE_READABLE(NAME)                                                          \
    bool QV6204::Read_##NAME(uint16_t* ptrData) { return ReadWord_HiLo(rd_##NAME, ptrData); } \
    bool QV6204::Default_##NAME(uint16_t* ptrData) { return store(ptrData, expected_value(rd_##NAME)); }
QV6204_MAP_READABLE(QV6204_DEFINE_READABLE)
#undef QV6204_DEFINE_READABLE

const char* QV6204::regAddr_name(uint8_t DeviceRegAddr8) {
    for (const map::CodeName& reg : map::code_names)
        if (reg.code == DeviceRegAddr8) return reg.name;
    return "";
}

std::string QV6204::bitNames(uint8_t regAddr, uint16_t data) {
    for (const map::FieldsOf& reg : map::fields_of_code)
        if (reg.code == regAddr) return set_bit_names(reg.fields, reg.count, data);
    // The FIFO is decoded apart because the meaning of its data bits depends on the tag in the
    // same word.
    if (regAddr == map::FIFO_code) return FIFO_bitNames(data);
    return "(no bits defined for this register)";
}

#define QV6204_DEFINE_BIT_NAMES(NAME) \
    std::string QV6204::NAME##_bitNames(uint16_t data) { return set_bit_names(map::NAME##_fields, data); }
QV6204_MAP_WITH_FIELDS(QV6204_DEFINE_BIT_NAMES)
#undef QV6204_DEFINE_BIT_NAMES

std::string QV6204::FIFO_bitNames(uint16_t data) {
    // The shifted tag is used directly as the index, so FIFO_tags must be in tag order with an
    // entry for every value the mask lets through.
    const map::Tag& tag = map::FIFO_tags[(data & FIFO_Tag_Mask) >> map::FIFO_tag_shift];
    const uint16_t data12 = data & FIFO_Data_Mask;
    std::string text = std::string(tag.label) + " ";
    switch (tag.data) {
    case map::Data::degC: return text + temperature_text(in_units(tag, data12));
    case map::Data::percentFS: return text + full_scale_text(data12, in_units(tag, data12));
    case map::Data::fields: return text + set_bit_names(tag.fields, tag.field_count, data12);
    case map::Data::none: break;
    }
    return text;
}

std::string QV6204::FIFO_TEMPERATURE(uint16_t TemperatureC_3SubLsbs) {
    return temperature_text(Celsius(TemperatureC_3SubLsbs));
}

std::string QV6204::FIFO_CURRENT(uint16_t data12) {
    // The scale is that of the FIFO_2 entry, whichever channel data12 came from.
    const map::Tag& cs1 = map::FIFO_tags[FIFO_2 >> map::FIFO_tag_shift];
    return full_scale_text(data12, in_units(cs1, data12));
}

std::string QV6204::FIFO_VOLTAGE(uint16_t data12) {
    const map::Tag& auxin1 = map::FIFO_tags[FIFO_3 >> map::FIFO_tag_shift];
    return full_scale_text(data12, in_units(auxin1, data12));
}

double QV6204::Celsius(uint16_t TemperatureC_3SubLsbs) {
    // Masking drops any tag bits left in the word, so a whole FIFO word may be passed as well.
    return in_units(map::FIFO_tags[FIFO_0 >> map::FIFO_tag_shift], TemperatureC_3SubLsbs & FIFO_Data_Mask);
}

// Evaluated from left to right in double, so 9 / 5 is never an integer division: 25 gives 225 / 5
// + 32 = 77.
double QV6204::Fahrenheit(double Celsius) { return Celsius * 9 / 5 + 32; }
