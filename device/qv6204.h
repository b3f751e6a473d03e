// The QV6204 dual bias controller: its register map (separate codes for
// writing and reading), the value each readable register holds after
// power-up and the connect-time DAC writes, the names of its registers and
// bits, and the decoding of its FIFO words. Registers are handled as 16-bit
// values after the byte swap of I2C_Device.
#ifndef DEVICE_QV6204_H
#define DEVICE_QV6204_H

#include <cstdint>
#include <string>

#include "device/I2Cdevice.h"

class QV6204 : public I2C_Device {
public:
    // Laid out by channel and function.
    // clang-format off
    enum regAddr_Writeable {
        wr_TH1 = 0x20, wr_TL1 = 0x22, wr_IH1 = 0x24, wr_IL1 = 0x26,
        wr_TH2 = 0x28, wr_TL2 = 0x2A, wr_IH2 = 0x2C, wr_IL2 = 0x2E,
        wr_HCFG = 0x30, wr_ALMSCFG = 0x32,
        wr_HIWIPE1 = 0x34, wr_THRUHI1 = 0x74, wr_LOWIPE1 = 0x36, wr_THRULO1 = 0x76,
        wr_HIWIPE2 = 0x3A, wr_THRUHI2 = 0x7A, wr_LOWIPE2 = 0x3C, wr_THRULO2 = 0x7C,
        wr_PGACAL = 0x4E,
        wr_FINE1 = 0x50, wr_FINECAL1 = 0x38, wr_FINETHRU1 = 0x52, wr_FINECALTHRU1 = 0x78,
        wr_FINE2 = 0x54, wr_FINECAL2 = 0x3E, wr_FINETHRU2 = 0x56, wr_FINECALTHRU2 = 0x7E,
        wr_ALMHCFG = 0x60, wr_ADCCON = 0x62, wr_SSHUT = 0x64, wr_LDAC = 0x66, wr_SCLR = 0x68,
    };

    enum regAddr_Readable {
        rd_TH1 = 0xA0, rd_TL1 = 0xA2, rd_IH1 = 0xA4, rd_IL1 = 0xA6,
        rd_TH2 = 0xA8, rd_TL2 = 0xAA, rd_IH2 = 0xAC, rd_IL2 = 0xAE,
        rd_HCFG = 0xB0, rd_ALMSCFG = 0xB2,
        rd_HIWIPE1 = 0xB4, rd_LOWIPE1 = 0xB6, rd_HIWIPE2 = 0xBA, rd_LOWIPE2 = 0xBC,
        rd_FINE1 = 0xB8, rd_FINE2 = 0xBE, rd_ALMHCFG = 0xE0, rd_FIFO = 0x80, rd_FLAG = 0xEA,
    };

    enum HCFG_bits {
        HCFG_PG2Set10 = 0x200, HCFG_PG2Set01 = 0x100, HCFG_PG1Set10 = 0x80, HCFG_PG1Set01 = 0x40,
        HCFG_CkSel1 = 0x20, HCFG_CkSel0 = 0x10, HCFG_AdcRef10 = 0x08, HCFG_AdcRef01 = 0x04,
        HCFG_DacRef10 = 0x02, HCFG_DacRef01 = 0x01,
    };

    enum ALMSCFG_bits {
        ALMSCFG_AlarmsClr = 0x800, ALMSCFG_AlarmCmp = 0x400, ALMSCFG_AlarmHyst10 = 0x200,
        ALMSCFG_AlarmHyst01 = 0x100, ALMSCFG_Talarm2 = 0x80, ALMSCFG_Twindow2 = 0x40,
        ALMSCFG_Ialarm2 = 0x20, ALMSCFG_Iwindow2 = 0x10, ALMSCFG_Talarm1 = 0x08,
        ALMSCFG_Twindow1 = 0x04, ALMSCFG_Ialarm1 = 0x02, ALMSCFG_Iwindow1 = 0x01,
    };

    enum PGACAL_bits { PGACAL_FirstB = 0x04, PGACAL_DoCal = 0x02, PGACAL_SelfTime = 0x01 };

    enum ALMHCFG_bits {
        ALMHCFG_Safe2Assert = 0x80, ALMHCFG_Safe1Assert = 0x40, ALMHCFG_AlarmPol = 0x20,
        ALMHCFG_AlarmOpn = 0x10, ALMHCFG_Safe1Pol = 0x08, ALMHCFG_Safe1Opn = 0x04,
        ALMHCFG_Safe2Pol = 0x02, ALMHCFG_Safe2Opn = 0x01,
    };

    enum ADCCON_bits {
        ADCCON_ADCCON_ConConv = 0x80, ADCCON_CH6 = 0x40, ADCCON_CH5 = 0x20, ADCCON_CH4 = 0x10,
        ADCCON_CH3 = 0x08, ADCCON_CH2 = 0x04, ADCCON_CH1 = 0x02, ADCCON_CH0 = 0x01,
        ADCCON_AUXIN2 = 0x40, ADCCON_CURRENT_CS2 = 0x20, ADCCON_TEMP_DXP2 = 0x10, ADCCON_AUXIN1 = 0x08,
        ADCCON_CURRENT_CS1 = 0x04, ADCCON_TEMP_DXP1 = 0x02, ADCCON_TEMP_INTERNAL = 0x01,
    };

    enum SSHUT_bits {
        SSHUT_FullPd = 0x80, SSHUT_FBGon = 0x08, SSHUT_OscPd = 0x04, SSHUT_DAC2Pd = 0x02, SSHUT_DAC1Pd = 0x01,
    };

    enum LDAC_bits {
        LDAC_FINE2 = 0x20, LDAC_HIGH2 = 0x10, LDAC_LOW2 = 0x08, LDAC_FINE1 = 0x04, LDAC_HIGH1 = 0x02,
        LDAC_LOW1 = 0x01,
    };

    enum SCLR_bits {
        SCLR_FULL_RESET = 0x200, SCLR_AlarmReset = 0x100, SCLR_FIFO = 0x40, SCLR_HIGH2 = 0x20,
        SCLR_LOW2 = 0x10, SCLR_FINE2 = 0x08, SCLR_HIGH1 = 0x04, SCLR_LOW1 = 0x02, SCLR_FINE1 = 0x01,
    };

    // A FIFO word: channel tag in bits 15-12 (tag n is n << 12), data in 11-0.
    enum FIFO_bits {
        FIFO_Tag_Mask = 0xF000, FIFO_Data_Mask = 0x0FFF,
        FIFO_0 = 0x0000, FIFO_1 = 0x1000, FIFO_2 = 0x2000, FIFO_3 = 0x3000,
        FIFO_4 = 0x4000, FIFO_5 = 0x5000, FIFO_6 = 0x6000, FIFO_7 = 0x7000,
        FIFO_8 = 0x8000, FIFO_9 = 0x9000, FIFO_A = 0xA000, FIFO_B = 0xB000,
        FIFO_C = 0xC000, FIFO_D = 0xD000, FIFO_E = 0xE000, FIFO_F = 0xF000,
    };

    enum FLAG_bits {
        FLAG_ADCBUSY = 0x800, FLAG_ALUBUSY = 0x400, FLAG_FIFO_EMPTY = 0x200, FLAG_FIFO_OVERFLOW = 0x100,
        FLAG_HI2 = 0x80, FLAG_LI2 = 0x40, FLAG_HT2 = 0x20, FLAG_LT2 = 0x10,
        FLAG_HI1 = 0x08, FLAG_LI1 = 0x04, FLAG_HT1 = 0x02, FLAG_LT1 = 0x01,
    };
    // clang-format on

    int GateGain;       // gain of the gate-drive stage
    double Vintref;     // internal reference, volts
    double VpinREFDAC;  // external DAC reference pin, volts
    double VpinREFADC;  // external ADC reference pin, volts

    // Named "QV6204"; tries 0x4E first, then 0x4C down to 0x40.
    QV6204();

    // Reference voltages in use, volts: the voltages at the reference pins.
    double VrefDAC() const;
    double VrefADC() const;

    // Each reads its register into *ptrData; false when the transfer failed.
    bool Read_TH1(uint16_t* ptrData);
    bool Read_TL1(uint16_t* ptrData);
    bool Read_IH1(uint16_t* ptrData);
    bool Read_IL1(uint16_t* ptrData);
    bool Read_TH2(uint16_t* ptrData);
    bool Read_TL2(uint16_t* ptrData);
    bool Read_IH2(uint16_t* ptrData);
    bool Read_IL2(uint16_t* ptrData);
    bool Read_HCFG(uint16_t* ptrData);
    bool Read_ALMSCFG(uint16_t* ptrData);
    bool Read_HIWIPE1(uint16_t* ptrData);
    bool Read_LOWIPE1(uint16_t* ptrData);
    bool Read_HIWIPE2(uint16_t* ptrData);
    bool Read_LOWIPE2(uint16_t* ptrData);
    bool Read_FINE1(uint16_t* ptrData);
    bool Read_FINE2(uint16_t* ptrData);
    bool Read_ALMHCFG(uint16_t* ptrData);
    bool Read_FIFO(uint16_t* ptrData);
    bool Read_FLAG(uint16_t* ptrData);

    // Each stores the value its register must hold after power-up and the
    // connect-time DAC writes into *ptrData; always true.
    bool Default_TH1(uint16_t* ptrData);
    bool Default_TL1(uint16_t* ptrData);
    bool Default_IH1(uint16_t* ptrData);
    bool Default_IL1(uint16_t* ptrData);
    bool Default_TH2(uint16_t* ptrData);
    bool Default_TL2(uint16_t* ptrData);
    bool Default_IH2(uint16_t* ptrData);
    bool Default_IL2(uint16_t* ptrData);
    bool Default_HCFG(uint16_t* ptrData);
    bool Default_ALMSCFG(uint16_t* ptrData);
    bool Default_HIWIPE1(uint16_t* ptrData);
    bool Default_LOWIPE1(uint16_t* ptrData);
    bool Default_HIWIPE2(uint16_t* ptrData);
    bool Default_LOWIPE2(uint16_t* ptrData);
    bool Default_FINE1(uint16_t* ptrData);
    bool Default_FINE2(uint16_t* ptrData);
    bool Default_ALMHCFG(uint16_t* ptrData);
    bool Default_FIFO(uint16_t* ptrData);
    bool Default_FLAG(uint16_t* ptrData);

    // The enumerator's name of a write or read code ("wr_TH1", "rd_FIFO");
    // "" for any other code.
    static const char* regAddr_name(uint8_t DeviceRegAddr8);
    // The set bits of data named as the register's decoder names them;
    // "(no bits defined for this register)" for registers without a decoder.
    static std::string bitNames(uint8_t regAddr, uint16_t data);

    // Names of the set bits, highest first, each followed by one blank.
    static std::string HCFG_bitNames(uint16_t data);
    static std::string ALMSCFG_bitNames(uint16_t data);
    static std::string PGACAL_bitNames(uint16_t data);
    static std::string ALMHCFG_bitNames(uint16_t data);
    static std::string ADCCON_bitNames(uint16_t data);
    static std::string SSHUT_bitNames(uint16_t data);
    static std::string LDAC_bitNames(uint16_t data);
    static std::string SCLR_bitNames(uint16_t data);
    static std::string FLAG_bitNames(uint16_t data);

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
