#include "device/qv6204.h"

#include <cstdio>
#include <sstream>

namespace {

struct CodeName {
    uint8_t code;
    const char* name;
};

constexpr CodeName kRegisterNames[] = {
    {QV6204::wr_TH1, "wr_TH1"},
    {QV6204::wr_TL1, "wr_TL1"},
    {QV6204::wr_IH1, "wr_IH1"},
    {QV6204::wr_IL1, "wr_IL1"},
    {QV6204::wr_TH2, "wr_TH2"},
    {QV6204::wr_TL2, "wr_TL2"},
    {QV6204::wr_IH2, "wr_IH2"},
    {QV6204::wr_IL2, "wr_IL2"},
    {QV6204::wr_HCFG, "wr_HCFG"},
    {QV6204::wr_ALMSCFG, "wr_ALMSCFG"},
    {QV6204::wr_HIWIPE1, "wr_HIWIPE1"},
    {QV6204::wr_THRUHI1, "wr_THRUHI1"},
    {QV6204::wr_LOWIPE1, "wr_LOWIPE1"},
    {QV6204::wr_THRULO1, "wr_THRULO1"},
    {QV6204::wr_HIWIPE2, "wr_HIWIPE2"},
    {QV6204::wr_THRUHI2, "wr_THRUHI2"},
    {QV6204::wr_LOWIPE2, "wr_LOWIPE2"},
    {QV6204::wr_THRULO2, "wr_THRULO2"},
    {QV6204::wr_PGACAL, "wr_PGACAL"},
    {QV6204::wr_FINE1, "wr_FINE1"},
    {QV6204::wr_FINECAL1, "wr_FINECAL1"},
    {QV6204::wr_FINETHRU1, "wr_FINETHRU1"},
    {QV6204::wr_FINECALTHRU1, "wr_FINECALTHRU1"},
    {QV6204::wr_FINE2, "wr_FINE2"},
    {QV6204::wr_FINECAL2, "wr_FINECAL2"},
    {QV6204::wr_FINETHRU2, "wr_FINETHRU2"},
    {QV6204::wr_FINECALTHRU2, "wr_FINECALTHRU2"},
    {QV6204::wr_ALMHCFG, "wr_ALMHCFG"},
    {QV6204::wr_ADCCON, "wr_ADCCON"},
    {QV6204::wr_SSHUT, "wr_SSHUT"},
    {QV6204::wr_LDAC, "wr_LDAC"},
    {QV6204::wr_SCLR, "wr_SCLR"},
    {QV6204::rd_FIFO, "rd_FIFO"},
    {QV6204::rd_TH1, "rd_TH1"},
    {QV6204::rd_TL1, "rd_TL1"},
    {QV6204::rd_IH1, "rd_IH1"},
    {QV6204::rd_IL1, "rd_IL1"},
    {QV6204::rd_TH2, "rd_TH2"},
    {QV6204::rd_TL2, "rd_TL2"},
    {QV6204::rd_IH2, "rd_IH2"},
    {QV6204::rd_IL2, "rd_IL2"},
    {QV6204::rd_HCFG, "rd_HCFG"},
    {QV6204::rd_ALMSCFG, "rd_ALMSCFG"},
    {QV6204::rd_HIWIPE1, "rd_HIWIPE1"},
    {QV6204::rd_LOWIPE1, "rd_LOWIPE1"},
    {QV6204::rd_FINE1, "rd_FINE1"},
    {QV6204::rd_HIWIPE2, "rd_HIWIPE2"},
    {QV6204::rd_LOWIPE2, "rd_LOWIPE2"},
    {QV6204::rd_FINE2, "rd_FINE2"},
    {QV6204::rd_ALMHCFG, "rd_ALMHCFG"},
    {QV6204::rd_FLAG, "rd_FLAG"},
};

struct BitName {
    uint16_t mask;
    const char* name;
};

// Each table runs from the highest bit to the lowest.
constexpr BitName kHcfgBits[] = {
    {QV6204::HCFG_PG2Set10, "HCFG_PG2Set10"}, {QV6204::HCFG_PG2Set01, "HCFG_PG2Set01"},
    {QV6204::HCFG_PG1Set10, "HCFG_PG1Set10"}, {QV6204::HCFG_PG1Set01, "HCFG_PG1Set01"},
    {QV6204::HCFG_CkSel1, "HCFG_CkSel1"},     {QV6204::HCFG_CkSel0, "HCFG_CkSel0"},
    {QV6204::HCFG_AdcRef10, "HCFG_AdcRef10"}, {QV6204::HCFG_AdcRef01, "HCFG_AdcRef01"},
    {QV6204::HCFG_DacRef10, "HCFG_DacRef10"}, {QV6204::HCFG_DacRef01, "HCFG_DacRef01"},
};

constexpr BitName kAlmscfgBits[] = {
    {QV6204::ALMSCFG_AlarmsClr, "ALMSCFG_AlarmsClr"},     {QV6204::ALMSCFG_AlarmCmp, "ALMSCFG_AlarmCmp"},
    {QV6204::ALMSCFG_AlarmHyst10, "ALMSCFG_AlarmHyst10"}, {QV6204::ALMSCFG_AlarmHyst01, "ALMSCFG_AlarmHyst01"},
    {QV6204::ALMSCFG_Talarm2, "ALMSCFG_Talarm2"},         {QV6204::ALMSCFG_Twindow2, "ALMSCFG_Twindow2"},
    {QV6204::ALMSCFG_Ialarm2, "ALMSCFG_Ialarm2"},         {QV6204::ALMSCFG_Iwindow2, "ALMSCFG_Iwindow2"},
    {QV6204::ALMSCFG_Talarm1, "ALMSCFG_Talarm1"},         {QV6204::ALMSCFG_Twindow1, "ALMSCFG_Twindow1"},
    {QV6204::ALMSCFG_Ialarm1, "ALMSCFG_Ialarm1"},         {QV6204::ALMSCFG_Iwindow1, "ALMSCFG_Iwindow1"},
};

constexpr BitName kPgacalBits[] = {
    {QV6204::PGACAL_FirstB, "PGACAL_FirstB"},
    {QV6204::PGACAL_DoCal, "PGACAL_DoCal"},
    {QV6204::PGACAL_SelfTime, "PGACAL_SelfTime"},
};

constexpr BitName kAlmhcfgBits[] = {
    {QV6204::ALMHCFG_Safe2Assert, "ALMHCFG_Safe2Assert"}, {QV6204::ALMHCFG_Safe1Assert, "ALMHCFG_Safe1Assert"},
    {QV6204::ALMHCFG_AlarmPol, "ALMHCFG_AlarmPol"},       {QV6204::ALMHCFG_AlarmOpn, "ALMHCFG_AlarmOpn"},
    {QV6204::ALMHCFG_Safe1Pol, "ALMHCFG_Safe1Pol"},       {QV6204::ALMHCFG_Safe1Opn, "ALMHCFG_Safe1Opn"},
    {QV6204::ALMHCFG_Safe2Pol, "ALMHCFG_Safe2Pol"},       {QV6204::ALMHCFG_Safe2Opn, "ALMHCFG_Safe2Opn"},
};

// The channel bits go by their channel names.
constexpr BitName kAdcconBits[] = {
    {QV6204::ADCCON_ADCCON_ConConv, "ADCCON_ADCCON_ConConv"},
    {QV6204::ADCCON_AUXIN2, "ADCCON_AUXIN2"},
    {QV6204::ADCCON_CURRENT_CS2, "ADCCON_CURRENT_CS2"},
    {QV6204::ADCCON_TEMP_DXP2, "ADCCON_TEMP_DXP2"},
    {QV6204::ADCCON_AUXIN1, "ADCCON_AUXIN1"},
    {QV6204::ADCCON_CURRENT_CS1, "ADCCON_CURRENT_CS1"},
    {QV6204::ADCCON_TEMP_DXP1, "ADCCON_TEMP_DXP1"},
    {QV6204::ADCCON_TEMP_INTERNAL, "ADCCON_TEMP_INTERNAL"},
};

constexpr BitName kSshutBits[] = {
    {QV6204::SSHUT_FullPd, "SSHUT_FullPd"}, {QV6204::SSHUT_FBGon, "SSHUT_FBGon"},
    {QV6204::SSHUT_OscPd, "SSHUT_OscPd"},   {QV6204::SSHUT_DAC2Pd, "SSHUT_DAC2Pd"},
    {QV6204::SSHUT_DAC1Pd, "SSHUT_DAC1Pd"},
};

constexpr BitName kLdacBits[] = {
    {QV6204::LDAC_FINE2, "LDAC_FINE2"}, {QV6204::LDAC_HIGH2, "LDAC_HIGH2"}, {QV6204::LDAC_LOW2, "LDAC_LOW2"},
    {QV6204::LDAC_FINE1, "LDAC_FINE1"}, {QV6204::LDAC_HIGH1, "LDAC_HIGH1"}, {QV6204::LDAC_LOW1, "LDAC_LOW1"},
};

constexpr BitName kSclrBits[] = {
    {QV6204::SCLR_FULL_RESET, "SCLR_FULL_RESET"},
    {QV6204::SCLR_AlarmReset, "SCLR_AlarmReset"},
    {QV6204::SCLR_FIFO, "SCLR_FIFO"},
    {QV6204::SCLR_HIGH2, "SCLR_HIGH2"},
    {QV6204::SCLR_LOW2, "SCLR_LOW2"},
    {QV6204::SCLR_FINE2, "SCLR_FINE2"},
    {QV6204::SCLR_HIGH1, "SCLR_HIGH1"},
    {QV6204::SCLR_LOW1, "SCLR_LOW1"},
    {QV6204::SCLR_FINE1, "SCLR_FINE1"},
};

constexpr BitName kFlagBits[] = {
    {QV6204::FLAG_ADCBUSY, "FLAG_ADCBUSY"},
    {QV6204::FLAG_ALUBUSY, "FLAG_ALUBUSY"},
    {QV6204::FLAG_FIFO_EMPTY, "FLAG_FIFO_EMPTY"},
    {QV6204::FLAG_FIFO_OVERFLOW, "FLAG_FIFO_OVERFLOW"},
    {QV6204::FLAG_HI2, "FLAG_HI2"},
    {QV6204::FLAG_LI2, "FLAG_LI2"},
    {QV6204::FLAG_HT2, "FLAG_HT2"},
    {QV6204::FLAG_LT2, "FLAG_LT2"},
    {QV6204::FLAG_HI1, "FLAG_HI1"},
    {QV6204::FLAG_LI1, "FLAG_LI1"},
    {QV6204::FLAG_HT1, "FLAG_HT1"},
    {QV6204::FLAG_LT1, "FLAG_LT1"},
};

template <size_t N>
std::string set_bit_names(const BitName (&table)[N], uint16_t data) {
    std::string text;
    for (const BitName& bit : table)
        if (data & bit.mask) text += std::string(bit.name) + " ";
    return text;
}

template <typename T>
std::string number_text(T value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

enum class FifoData { None, Temperature, Current, Voltage, Flags };

struct FifoTag {
    const char* label;
    FifoData data;
};

// Indexed by the tag (bits 15-12).
constexpr FifoTag kFifoTags[16] = {
    {"FIFO_0_TEMP_INTERNAL ", FifoData::Temperature},
    {"FIFO_1_TEMP_DXP1 ", FifoData::Temperature},
    {"FIFO_2_CURRENT_CS1 ", FifoData::Current},
    {"FIFO_3_AUXIN1 ", FifoData::Voltage},
    {"FIFO_4_TEMP_DXP2 ", FifoData::Temperature},
    {"FIFO_5_CURRENT_CS2 ", FifoData::Current},
    {"FIFO_6_AUXIN2 ", FifoData::Voltage},
    {"FIFO_7 ", FifoData::None},
    {"FIFO_8 ", FifoData::None},
    {"FIFO_9 ", FifoData::None},
    {"FIFO_A ", FifoData::None},
    {"FIFO_B ", FifoData::None},
    {"FIFO_C ", FifoData::None},
    {"FIFO_D ", FifoData::None},
    {"FIFO_E ", FifoData::None},
    {"FIFO_F ", FifoData::Flags},
};

bool store(uint16_t* ptrData, uint16_t value) {
    *ptrData = value;
    return true;
}

}  // namespace

std::string qv6204_hex(unsigned value, int width) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*x", width, value);
    return text;
}

QV6204::QV6204()
    : I2C_Device("QV6204", 0x4E, 0x4C, 0x4A, 0x48, 0x46, 0x44, 0x42, 0x40, 0),
      GateGain(2),
      Vintref(2.5),
      VpinREFDAC(2.5),
      VpinREFADC(2.5) {}

QV6204 myDevice;

double QV6204::VrefDAC() const { return VpinREFDAC; }
double QV6204::VrefADC() const { return VpinREFADC; }

bool QV6204::Read_TH1(uint16_t* ptrData) { return ReadWord_HiLo(rd_TH1, ptrData); }
bool QV6204::Read_TL1(uint16_t* ptrData) { return ReadWord_HiLo(rd_TL1, ptrData); }
bool QV6204::Read_IH1(uint16_t* ptrData) { return ReadWord_HiLo(rd_IH1, ptrData); }
bool QV6204::Read_IL1(uint16_t* ptrData) { return ReadWord_HiLo(rd_IL1, ptrData); }
bool QV6204::Read_TH2(uint16_t* ptrData) { return ReadWord_HiLo(rd_TH2, ptrData); }
bool QV6204::Read_TL2(uint16_t* ptrData) { return ReadWord_HiLo(rd_TL2, ptrData); }
bool QV6204::Read_IH2(uint16_t* ptrData) { return ReadWord_HiLo(rd_IH2, ptrData); }
bool QV6204::Read_IL2(uint16_t* ptrData) { return ReadWord_HiLo(rd_IL2, ptrData); }
bool QV6204::Read_HCFG(uint16_t* ptrData) { return ReadWord_HiLo(rd_HCFG, ptrData); }
bool QV6204::Read_ALMSCFG(uint16_t* ptrData) { return ReadWord_HiLo(rd_ALMSCFG, ptrData); }
bool QV6204::Read_HIWIPE1(uint16_t* ptrData) { return ReadWord_HiLo(rd_HIWIPE1, ptrData); }
bool QV6204::Read_LOWIPE1(uint16_t* ptrData) { return ReadWord_HiLo(rd_LOWIPE1, ptrData); }
bool QV6204::Read_HIWIPE2(uint16_t* ptrData) { return ReadWord_HiLo(rd_HIWIPE2, ptrData); }
bool QV6204::Read_LOWIPE2(uint16_t* ptrData) { return ReadWord_HiLo(rd_LOWIPE2, ptrData); }
bool QV6204::Read_FINE1(uint16_t* ptrData) { return ReadWord_HiLo(rd_FINE1, ptrData); }
bool QV6204::Read_FINE2(uint16_t* ptrData) { return ReadWord_HiLo(rd_FINE2, ptrData); }
bool QV6204::Read_ALMHCFG(uint16_t* ptrData) { return ReadWord_HiLo(rd_ALMHCFG, ptrData); }
bool QV6204::Read_FIFO(uint16_t* ptrData) { return ReadWord_HiLo(rd_FIFO, ptrData); }
bool QV6204::Read_FLAG(uint16_t* ptrData) { return ReadWord_HiLo(rd_FLAG, ptrData); }

bool QV6204::Default_TH1(uint16_t* ptrData) { return store(ptrData, 0xF7FF); }
bool QV6204::Default_TL1(uint16_t* ptrData) { return store(ptrData, 0xF800); }
bool QV6204::Default_IH1(uint16_t* ptrData) { return store(ptrData, 0xFFFF); }
bool QV6204::Default_IL1(uint16_t* ptrData) { return store(ptrData, 0xF000); }
bool QV6204::Default_TH2(uint16_t* ptrData) { return store(ptrData, 0xF7FF); }
bool QV6204::Default_TL2(uint16_t* ptrData) { return store(ptrData, 0xF800); }
bool QV6204::Default_IH2(uint16_t* ptrData) { return store(ptrData, 0xFFFF); }
bool QV6204::Default_IL2(uint16_t* ptrData) { return store(ptrData, 0xF000); }
bool QV6204::Default_HCFG(uint16_t* ptrData) { return store(ptrData, 0xF000); }
bool QV6204::Default_ALMSCFG(uint16_t* ptrData) { return store(ptrData, 0xF000); }
bool QV6204::Default_HIWIPE1(uint16_t* ptrData) { return store(ptrData, 0xF0FF); }
bool QV6204::Default_LOWIPE1(uint16_t* ptrData) { return store(ptrData, 0xF000); }
bool QV6204::Default_HIWIPE2(uint16_t* ptrData) { return store(ptrData, 0xF0FF); }
bool QV6204::Default_LOWIPE2(uint16_t* ptrData) { return store(ptrData, 0xF000); }
bool QV6204::Default_FINE1(uint16_t* ptrData) { return store(ptrData, 0xF0CC); }
bool QV6204::Default_FINE2(uint16_t* ptrData) { return store(ptrData, 0xF000); }
bool QV6204::Default_ALMHCFG(uint16_t* ptrData) { return store(ptrData, 0xFF00); }
bool QV6204::Default_FIFO(uint16_t* ptrData) { return store(ptrData, 0xF200); }
bool QV6204::Default_FLAG(uint16_t* ptrData) { return store(ptrData, 0xF200); }

const char* QV6204::regAddr_name(uint8_t DeviceRegAddr8) {
    for (const CodeName& reg : kRegisterNames)
        if (reg.code == DeviceRegAddr8) return reg.name;
    return "";
}

std::string QV6204::bitNames(uint8_t regAddr, uint16_t data) {
    switch (regAddr) {
    case wr_HCFG:
    case rd_HCFG: return HCFG_bitNames(data);
    case wr_ALMSCFG:
    case rd_ALMSCFG: return ALMSCFG_bitNames(data);
    case wr_PGACAL: return PGACAL_bitNames(data);
    case wr_ALMHCFG:
    case rd_ALMHCFG: return ALMHCFG_bitNames(data);
    case wr_ADCCON: return ADCCON_bitNames(data);
    case wr_SSHUT: return SSHUT_bitNames(data);
    case wr_LDAC: return LDAC_bitNames(data);
    case wr_SCLR: return SCLR_bitNames(data);
    case rd_FIFO: return FIFO_bitNames(data);
    case rd_FLAG: return FLAG_bitNames(data);
    default: return "(no bits defined for this register)";
    }
}

std::string QV6204::HCFG_bitNames(uint16_t data) { return set_bit_names(kHcfgBits, data); }
std::string QV6204::ALMSCFG_bitNames(uint16_t data) { return set_bit_names(kAlmscfgBits, data); }
std::string QV6204::PGACAL_bitNames(uint16_t data) { return set_bit_names(kPgacalBits, data); }
std::string QV6204::ALMHCFG_bitNames(uint16_t data) { return set_bit_names(kAlmhcfgBits, data); }
std::string QV6204::ADCCON_bitNames(uint16_t data) { return set_bit_names(kAdcconBits, data); }
std::string QV6204::SSHUT_bitNames(uint16_t data) { return set_bit_names(kSshutBits, data); }
std::string QV6204::LDAC_bitNames(uint16_t data) { return set_bit_names(kLdacBits, data); }
std::string QV6204::SCLR_bitNames(uint16_t data) { return set_bit_names(kSclrBits, data); }
std::string QV6204::FLAG_bitNames(uint16_t data) { return set_bit_names(kFlagBits, data); }

std::string QV6204::FIFO_bitNames(uint16_t data) {
    const FifoTag& tag = kFifoTags[(data & FIFO_Tag_Mask) >> 12];
    const uint16_t data12 = data & FIFO_Data_Mask;
    std::string text = tag.label;
    switch (tag.data) {
    case FifoData::Temperature: return text + FIFO_TEMPERATURE(data12);
    case FifoData::Current: return text + FIFO_CURRENT(data12);
    case FifoData::Voltage: return text + FIFO_VOLTAGE(data12);
    case FifoData::Flags: return text + FLAG_bitNames(data12);
    case FifoData::None: break;
    }
    return text;
}

std::string QV6204::FIFO_TEMPERATURE(uint16_t TemperatureC_3SubLsbs) {
    const double celsius = Celsius(TemperatureC_3SubLsbs);
    return number_text(celsius) + " deg C " + number_text(Fahrenheit(celsius)) + " deg F ";
}

std::string QV6204::FIFO_CURRENT(uint16_t data12) {
    return number_text(data12) + " " + number_text(data12 * 100.0 / 4096) + "%FS ";
}

std::string QV6204::FIFO_VOLTAGE(uint16_t data12) { return FIFO_CURRENT(data12); }

double QV6204::Celsius(uint16_t TemperatureC_3SubLsbs) { return (TemperatureC_3SubLsbs & 0x0FFF) / 8.0; }

double QV6204::Fahrenheit(double Celsius) { return Celsius * 9 / 5 + 32; }
