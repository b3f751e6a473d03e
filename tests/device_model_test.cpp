// The QV6204 register model: names, expected values, bit and FIFO decoders,
// and the I2C_Device address list.
#include <gtest/gtest.h>

#include <string>

#include "device/qv6204.h"

namespace {

using Q = QV6204;

// Checks the QV6204 register model against fixed tables, without a board or a console. One table
// gives the name of every register code, one the default value of each readable register, and two
// more the texts that the bit and FIFO decoders produce. Each table is walked by a short loop
// whose failure message names the entry, so a register is covered by adding a row. The remaining
// tests cover what the constructors set up, including the address list of I2C_Device, and the
// temperature arithmetic.
struct NamedCode {
    unsigned code;
    const char* name;
};

// Most read codes are the write code plus 0x80, as with wr_TH1 at 0x20 and rd_TH1 at 0xA0. The
// fine registers pair up through their FINECAL codes: rd_FINE1 is 0xB8, which is 0x38 + 0x80 and
// not 0x50 + 0x80. rd_FIFO and rd_FLAG have no write code.
const NamedCode kAllRegisterNames[] = {
    {0x20, "wr_TH1"},      {0x22, "wr_TL1"},       {0x24, "wr_IH1"},          {0x26, "wr_IL1"},
    {0x28, "wr_TH2"},      {0x2A, "wr_TL2"},       {0x2C, "wr_IH2"},          {0x2E, "wr_IL2"},
    {0x30, "wr_HCFG"},     {0x32, "wr_ALMSCFG"},   {0x34, "wr_HIWIPE1"},      {0x74, "wr_THRUHI1"},
    {0x36, "wr_LOWIPE1"},  {0x76, "wr_THRULO1"},   {0x3A, "wr_HIWIPE2"},      {0x7A, "wr_THRUHI2"},
    {0x3C, "wr_LOWIPE2"},  {0x7C, "wr_THRULO2"},   {0x4E, "wr_PGACAL"},       {0x50, "wr_FINE1"},
    {0x38, "wr_FINECAL1"}, {0x52, "wr_FINETHRU1"}, {0x78, "wr_FINECALTHRU1"}, {0x54, "wr_FINE2"},
    {0x3E, "wr_FINECAL2"}, {0x56, "wr_FINETHRU2"}, {0x7E, "wr_FINECALTHRU2"}, {0x60, "wr_ALMHCFG"},
    {0x62, "wr_ADCCON"},   {0x64, "wr_SSHUT"},     {0x66, "wr_LDAC"},         {0x68, "wr_SCLR"},
    {0xA0, "rd_TH1"},      {0xA2, "rd_TL1"},       {0xA4, "rd_IH1"},          {0xA6, "rd_IL1"},
    {0xA8, "rd_TH2"},      {0xAA, "rd_TL2"},       {0xAC, "rd_IH2"},          {0xAE, "rd_IL2"},
    {0xB0, "rd_HCFG"},     {0xB2, "rd_ALMSCFG"},   {0xB4, "rd_HIWIPE1"},      {0xB6, "rd_LOWIPE1"},
    {0xBA, "rd_HIWIPE2"},  {0xBC, "rd_LOWIPE2"},   {0xB8, "rd_FINE1"},        {0xBE, "rd_FINE2"},
    {0xE0, "rd_ALMHCFG"},  {0x80, "rd_FIFO"},      {0xEA, "rd_FLAG"},
};

TEST(QV6204Names, EveryCodeHasItsNameAndNoOtherCodeHasOne) {
    // Codes that are not in the table keep an empty string, so the loop below also fails when an
    // unlisted code has a name.
    std::string expected[256];
    for (const NamedCode& reg : kAllRegisterNames) expected[reg.code] = reg.name;
    // The counter is wider than the code on purpose: a uint8_t wraps from 255 to 0 and would never
    // end the loop.
    for (unsigned code = 0; code < 256; ++code)
        EXPECT_EQ(Q::regAddr_name(static_cast<uint8_t>(code)), expected[code]) << "code 0x" << std::hex << code;
}

using DefaultOp = bool (Q::*)(uint16_t*);

// Ties a default operation to its register. The name without its prefix must match what
// regAddr_name gives for rd_code, so a row that mixes two registers fails.
struct Expected {
    const char* name;
    DefaultOp op;
    uint8_t rd_code;
    uint16_t value;
};

// All the values have their top four bits set, so a register with no data bits set reads 0xF000
// and not 0. The 0xF200 of FIFO and FLAG is the empty-FIFO flag, as the decoder tables below show.
const Expected kExpectedValues[] = {
    {"TH1", &Q::Default_TH1, 0xA0, 0xF7FF},         {"TL1", &Q::Default_TL1, 0xA2, 0xF800},
    {"IH1", &Q::Default_IH1, 0xA4, 0xFFFF},         {"IL1", &Q::Default_IL1, 0xA6, 0xF000},
    {"TH2", &Q::Default_TH2, 0xA8, 0xF7FF},         {"TL2", &Q::Default_TL2, 0xAA, 0xF800},
    {"IH2", &Q::Default_IH2, 0xAC, 0xFFFF},         {"IL2", &Q::Default_IL2, 0xAE, 0xF000},
    {"HCFG", &Q::Default_HCFG, 0xB0, 0xF000},       {"ALMSCFG", &Q::Default_ALMSCFG, 0xB2, 0xF000},
    {"HIWIPE1", &Q::Default_HIWIPE1, 0xB4, 0xF0FF}, {"LOWIPE1", &Q::Default_LOWIPE1, 0xB6, 0xF000},
    {"HIWIPE2", &Q::Default_HIWIPE2, 0xBA, 0xF0FF}, {"LOWIPE2", &Q::Default_LOWIPE2, 0xBC, 0xF000},
    {"FINE1", &Q::Default_FINE1, 0xB8, 0xF0CC},     {"FINE2", &Q::Default_FINE2, 0xBE, 0xF000},
    {"ALMHCFG", &Q::Default_ALMHCFG, 0xE0, 0xFF00}, {"FIFO", &Q::Default_FIFO, 0x80, 0xF200},
    {"FLAG", &Q::Default_FLAG, 0xEA, 0xF200},
};

TEST(QV6204Model, DefaultsHoldTheExpectedValues) {
    QV6204 chip;
    for (const Expected& e : kExpectedValues) {
        // Starts again from 0 for each row. No expected value is 0, so an operation that returns
        // true without storing anything is caught.
        uint16_t value = 0;
        // The inner parentheses are required, because a call binds more tightly than the .*
        // operator.
        EXPECT_TRUE((chip.*e.op)(&value)) << e.name;
        EXPECT_EQ(value, e.value) << e.name;
        EXPECT_EQ(Q::regAddr_name(e.rd_code), std::string("rd_") + e.name);
    }
}

TEST(QV6204Model, ConstructedWithNameCandidatesAndReferences) {
    QV6204 chip;
    EXPECT_STREQ(chip.DeviceName, "QV6204");
    EXPECT_EQ(chip.DeviceAddr, 0x4E);
    EXPECT_TRUE(chip.Supports_SCL_400KHz);
    const uint8_t candidates[] = {0x4E, 0x4C, 0x4A, 0x48, 0x46, 0x44, 0x42, 0x40};
    // The count has to be right before the list is indexed, and the default address is itself the
    // first candidate.
    ASSERT_EQ(chip.DeviceAddrListCount, 8u);
    for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(chip.DeviceAddrList[i], candidates[i]) << i;
    EXPECT_EQ(chip.GateGain, 2);
    // Comparing these doubles for equality is exact, since 2.5 has an exact binary form.
    EXPECT_EQ(chip.Vintref, 2.5);
    EXPECT_EQ(chip.VpinREFDAC, 2.5);
    EXPECT_EQ(chip.VpinREFADC, 2.5);
}

TEST(I2CDeviceAddresses, ListKeepsLowBytesAndStopsAtThirtyTwoEntries) {
    // The 0 ends the argument list and is not stored. 0x192 keeps only its low byte, 0x92, and the
    // default address 0x90 takes entry 0, which makes three entries.
    I2C_Device small("dev", 0x90, 0x192, 0x94, 0);
    ASSERT_EQ(small.DeviceAddrListCount, 3u);
    EXPECT_EQ(small.DeviceAddrList[1], 0x92);
    EXPECT_EQ(small.DeviceAddrList[2], 0x94);

    // 40 further addresses: only the first 31 fit beside the default; nothing
    // after the list is touched.
    I2C_Device big("big", 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32, 34, 36, 38, 40, 42, 44, 46, 48,
                   50, 52, 54, 56, 58, 60, 62, 64, 66, 68, 70, 72, 74, 76, 78, 80, 82, 0);
    ASSERT_EQ(big.DeviceAddrListCount, 32u);
    // Entry 0 is the default address 2 and entry 31 is 64. The addresses from 66 to 82 are
    // dropped.
    for (unsigned i = 0; i < 32; ++i) EXPECT_EQ(big.DeviceAddrList[i], 2 * (i + 1)) << i;
    EXPECT_STREQ(big.DeviceName, "big");
    EXPECT_EQ(big.DeviceAddr, 2);
}

// Each decoded name is followed by a space, the last one too. An empty text means that the
// register has named bits but none is set, while a register without any gives a fixed sentence.
// For example, 0x0021 in HCFG has bits 5 and 0 set, which gives HCFG_CkSel1 and HCFG_DacRef01.
struct BitText {
    uint8_t code;
    uint16_t data;
    const char* text;
};

// All bits set shows every name of a register in its order.
const BitText kBitTexts[] = {
    {0x30, 0xFFFF,
     "HCFG_PG2Set10 HCFG_PG2Set01 HCFG_PG1Set10 HCFG_PG1Set01 HCFG_CkSel1 HCFG_CkSel0 HCFG_AdcRef10 "
     "HCFG_AdcRef01 HCFG_DacRef10 HCFG_DacRef01 "},
    {0xB0, 0x0021, "HCFG_CkSel1 HCFG_DacRef01 "},
    {0xB0, 0x0000, ""},
    {0x32, 0xFFFF,
     "ALMSCFG_AlarmsClr ALMSCFG_AlarmCmp ALMSCFG_AlarmHyst10 ALMSCFG_AlarmHyst01 ALMSCFG_Talarm2 "
     "ALMSCFG_Twindow2 ALMSCFG_Ialarm2 ALMSCFG_Iwindow2 ALMSCFG_Talarm1 ALMSCFG_Twindow1 ALMSCFG_Ialarm1 "
     "ALMSCFG_Iwindow1 "},
    {0xB2, 0x0801, "ALMSCFG_AlarmsClr ALMSCFG_Iwindow1 "},
    {0x4E, 0xFFFF, "PGACAL_FirstB PGACAL_DoCal PGACAL_SelfTime "},
    {0x60, 0xFFFF,
     "ALMHCFG_Safe2Assert ALMHCFG_Safe1Assert ALMHCFG_AlarmPol ALMHCFG_AlarmOpn ALMHCFG_Safe1Pol "
     "ALMHCFG_Safe1Opn ALMHCFG_Safe2Pol ALMHCFG_Safe2Opn "},
    {0xE0, 0xFF00, ""},
    {0x62, 0xFFFF,
     "ADCCON_ADCCON_ConConv ADCCON_AUXIN2 ADCCON_CURRENT_CS2 ADCCON_TEMP_DXP2 ADCCON_AUXIN1 "
     "ADCCON_CURRENT_CS1 ADCCON_TEMP_DXP1 ADCCON_TEMP_INTERNAL "},
    {0x62, 0x0004, "ADCCON_CURRENT_CS1 "},
    {0x64, 0xFFFF, "SSHUT_FullPd SSHUT_FBGon SSHUT_OscPd SSHUT_DAC2Pd SSHUT_DAC1Pd "},
    {0x64, 0x0008, "SSHUT_FBGon "},
    {0x66, 0xFFFF, "LDAC_FINE2 LDAC_HIGH2 LDAC_LOW2 LDAC_FINE1 LDAC_HIGH1 LDAC_LOW1 "},
    {0x68, 0xFFFF,
     "SCLR_FULL_RESET SCLR_AlarmReset SCLR_FIFO SCLR_HIGH2 SCLR_LOW2 SCLR_FINE2 SCLR_HIGH1 SCLR_LOW1 "
     "SCLR_FINE1 "},
    {0xEA, 0xFFFF,
     "FLAG_ADCBUSY FLAG_ALUBUSY FLAG_FIFO_EMPTY FLAG_FIFO_OVERFLOW FLAG_HI2 FLAG_LI2 FLAG_HT2 FLAG_LT2 "
     "FLAG_HI1 FLAG_LI1 FLAG_HT1 FLAG_LT1 "},
    {0xEA, 0xF200, "FLAG_FIFO_EMPTY "},
    {0x80, 0xF200, "FIFO_F FLAG_FIFO_EMPTY "},
    {0xA0, 0xFFFF, "(no bits defined for this register)"},
    {0x78, 0x00CC, "(no bits defined for this register)"},
    {0x00, 0x0001, "(no bits defined for this register)"},
};

TEST(QV6204Decoders, BitNamesOfEveryDecoder) {
    // The code is converted to unsigned for the message, because a uint8_t would be printed as a
    // character.
    for (const BitText& t : kBitTexts)
        EXPECT_EQ(Q::bitNames(t.code, t.data), t.text)
            << "code 0x" << std::hex << unsigned(t.code) << " data 0x" << t.data;
}

// The top four bits of the word are the tag, which chooses how the low twelve bits are shown.
struct FifoText {
    uint16_t word;
    const char* text;
};

// Tags 0, 1 and 4 are temperatures: 0x190 is 400 eighths, so 50 deg C, and 50 * 1.8 + 32 = 122 deg
// F. Tags 2, 3, 5 and 6 are shares of 4096, so 0x020 is 32 / 4096 = 0.78125%. Tags 7 to E show the
// tag alone, and tag F decodes its data as flags.
const FifoText kFifoTexts[] = {
    {0x0190, "FIFO_0_TEMP_INTERNAL 50 deg C 122 deg F "},
    {0x0FFF, "FIFO_0_TEMP_INTERNAL 511.875 deg C 953.375 deg F "},
    {0x1800, "FIFO_1_TEMP_DXP1 256 deg C 492.8 deg F "},
    {0x2FFF, "FIFO_2_CURRENT_CS1 4095 99.9756%FS "},
    {0x3800, "FIFO_3_AUXIN1 2048 50%FS "},
    {0x4001, "FIFO_4_TEMP_DXP2 0.125 deg C 32.225 deg F "},
    {0x5000, "FIFO_5_CURRENT_CS2 0 0%FS "},
    {0x6020, "FIFO_6_AUXIN2 32 0.78125%FS "},
    {0x7123, "FIFO_7 "},
    {0x8FFF, "FIFO_8 "},
    {0x9000, "FIFO_9 "},
    {0xA001, "FIFO_A "},
    {0xB002, "FIFO_B "},
    {0xC003, "FIFO_C "},
    {0xD004, "FIFO_D "},
    {0xE005, "FIFO_E "},
    {0xF200, "FIFO_F FLAG_FIFO_EMPTY "},
    {0xF801, "FIFO_F FLAG_ADCBUSY FLAG_LT1 "},
    {0xF000, "FIFO_F "},
};

TEST(QV6204Decoders, FifoWordOfEveryTag) {
    for (const FifoText& t : kFifoTexts) EXPECT_EQ(Q::FIFO_bitNames(t.word), t.text) << "word 0x" << std::hex << t.word;
}

TEST(QV6204Decoders, TemperatureIsUnsignedTwelveBitsInEighths) {
    EXPECT_EQ(Q::Celsius(0x190), 50.0);
    EXPECT_EQ(Q::Celsius(0xF190), 50.0);  // the tag bits are not data
    EXPECT_EQ(Q::Celsius(0xFFF), 511.875);
    // With a sign bit this would be -256; as unsigned data it is 2048 / 8 = 256.
    EXPECT_EQ(Q::Celsius(0x800), 256.0);
    // Both scales meet at -40, so this checks the factor and the offset together, on a negative
    // input that Celsius itself does not produce.
    EXPECT_EQ(Q::Fahrenheit(-40.0), -40.0);
    EXPECT_EQ(Q::Fahrenheit(100.0), 212.0);
    EXPECT_EQ(Q::FIFO_TEMPERATURE(0x190), "50 deg C 122 deg F ");
    EXPECT_EQ(Q::FIFO_VOLTAGE(4095), "4095 99.9756%FS ");
    // The text keeps six significant digits: 100 / 4096 is 0.0244140625 and is shown as 0.0244141.
    EXPECT_EQ(Q::FIFO_CURRENT(1), "1 0.0244141%FS ");
}

}  // namespace
