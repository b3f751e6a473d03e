// The QV6204 dual bias controller, built from its register map
// (device/maps/qv6204.json): separate codes for writing and reading, the
// value each readable register holds after power-up and the connect-time
// DAC writes, the names of its registers and bits, and the decoding of its
// FIFO words. Registers are handled as 16-bit values after the byte swap of
// I2C_Device.
#ifndef DEVICE_QV6204_H
#define DEVICE_QV6204_H

#include <cstdint>
#include <string>

#include "device/I2Cdevice.h"
#include "device/qv6204_map.h"

// The codes, bits and FIFO tags (QV6204_Map) and the tables of qv6204_map
// are generated from device/maps/qv6204.json.
class QV6204 : public I2C_Device, public QV6204_Map {
public:
    int GateGain;       // gain of the gate-drive stage
    double Vintref;     // internal reference, volts
    double VpinREFDAC;  // external DAC reference pin, volts
    double VpinREFADC;  // external ADC reference pin, volts

    // Named as the map names it ("QV6204"); tries the map's addresses in
    // its order: 0x4E first, then 0x4C down to 0x40.
    QV6204();

    // Reference voltages in use, volts: the voltages at the reference pins.
    double VrefDAC() const;
    double VrefADC() const;

    // Read_NAME for each readable register: reads it into *ptrData; false
    // when the transfer failed. Default_NAME: stores the value the register
    // must hold after power-up and the connect-time writes; always true.
#define QV6204_DECLARE_READABLE(NAME)    \
    bool Read_##NAME(uint16_t* ptrData); \
    bool Default_##NAME(uint16_t* ptrData);
    QV6204_MAP_READABLE(QV6204_DECLARE_READABLE)
#undef QV6204_DECLARE_READABLE

    // The enumerator's name of a write or read code ("wr_TH1", "rd_FIFO");
    // "" for any other code.
    static const char* regAddr_name(uint8_t DeviceRegAddr8);
    // The set bits of data named as the register's decoder names them;
    // "(no bits defined for this register)" for registers without a decoder.
    static std::string bitNames(uint8_t regAddr, uint16_t data);

    // NAME_bitNames for each register with fields: the labels of the set
    // fields, in the map's order (highest bit first), each followed by one blank.
#define QV6204_DECLARE_BIT_NAMES(NAME) static std::string NAME##_bitNames(uint16_t data);
    QV6204_MAP_WITH_FIELDS(QV6204_DECLARE_BIT_NAMES)
#undef QV6204_DECLARE_BIT_NAMES

    // A FIFO word: its tag's label, then its data decoded by channel kind.
    static std::string FIFO_bitNames(uint16_t data);
    // 12-bit data as "<C> deg C <F> deg F ".
    static std::string FIFO_TEMPERATURE(uint16_t TemperatureC_3SubLsbs);
    // 12-bit data as "<decimal> <percent of full scale>%FS ".
    static std::string FIFO_CURRENT(uint16_t data12);
    static std::string FIFO_VOLTAGE(uint16_t data12);

    // Low 12 bits, unsigned, in 1/8 degree C: 0 to 511.875.
    static double Celsius(uint16_t TemperatureC_3SubLsbs);
    static double Fahrenheit(double Celsius);
};

// The one chip object, alive for the whole run; the register tests and the
// console's device menu work on it.
extern QV6204 myDevice;

// Lowercase hexadecimal text of value, zero-filled to width digits (0: no fill).
std::string qv6204_hex(unsigned value, int width = 0);

#endif
