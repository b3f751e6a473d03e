#include "device/qv6204_tests.h"

#include <iostream>

#include "device/qv6204.h"

unsigned long nattempt = 0;
unsigned long npass = 0;
unsigned long nfail = 0;

namespace {

void print_error_rate() { std::cout << "\terr rate = " << static_cast<double>(nfail) / nattempt; }

bool expect_masked(const char* testName, unsigned received, unsigned expected, unsigned mask, unsigned full_mask,
                   int digits) {
    ++nattempt;
    if ((received & mask) == (expected & mask)) {
        ++npass;
        std::cout << "\n+++ PASS +++ received 0x" << qv6204_hex(received, digits);
        if (mask != full_mask) std::cout << " (0x" << qv6204_hex(received & mask, digits) << ")";
        std::cout << " from " << testName << std::endl;
        return true;
    }
    ++nfail;
    std::cout << "\n--- FAIL --- received 0x" << qv6204_hex(received, digits) << " but expected 0x"
              << qv6204_hex(expected, digits) << " from " << testName << std::endl;
    std::cout << "\tnattempt=" << nattempt << "\tnfail=" << nfail;
    print_error_rate();
    std::cout << std::endl;
    return false;
}

// One write of a memory test and its two checks; false on a bus failure.
bool write_and_check(const char* testName, uint8_t rd_code, uint8_t wr_code, uint16_t value, uint16_t dataMask,
                     uint8_t Other_Command, uint16_t Other_Data16) {
    if (!myDevice.WriteWord_HiLo(wr_code, value)) return false;
    uint16_t DeviceDataBuf16 = 0;
    if (!myDevice.ReadWord_HiLo(Other_Command, &DeviceDataBuf16)) return false;
    Expect(QV6204::regAddr_name(Other_Command), DeviceDataBuf16, Other_Data16, static_cast<uint16_t>(0xFFFF));
    uint16_t Test_Data = 0;
    if (!myDevice.ReadWord_HiLo(rd_code, &Test_Data)) return false;
    Expect(testName, Test_Data, value, dataMask);
    return true;
}

void restore(const char* testName, uint8_t rd_code, uint8_t wr_code, uint16_t Original_Data) {
    std::cout << "   Restoring value 0x" << qv6204_hex(Original_Data);
    myDevice.WriteWord_HiLo(wr_code, Original_Data);
    uint16_t Test_Data = 0;
    myDevice.ReadWord_HiLo(rd_code, &Test_Data);
    Expect(testName, Test_Data, Original_Data, static_cast<uint16_t>(0xFFFF));
}

// Walks the masked bits; false when a bus transfer failed.
bool walk_bits(const char* testName, uint8_t rd_code, uint8_t wr_code, uint16_t Original_Data, uint16_t dataMask,
               uint8_t Other_Command, uint16_t Other_Data16) {
    for (unsigned bitIndex = 0; bitIndex < 16; ++bitIndex) {
        const uint16_t bit = static_cast<uint16_t>(1u << bitIndex);
        std::cout << "   Test bit index " << bitIndex << " = 0x" << qv6204_hex(bit);
        if (!(dataMask & bit)) {
            std::cout << " *** Skipped by dataMask ***" << std::endl;
            continue;
        }
        const uint16_t Expected_Data = static_cast<uint16_t>((Original_Data & ~dataMask) | bit);
        std::cout << "\nExpected_Data = 0x" << qv6204_hex(Expected_Data);
        if (!write_and_check(testName, rd_code, wr_code, Expected_Data, dataMask, Other_Command, Other_Data16))
            return false;
    }
    return true;
}

// Counts through the masked values; false when a bus transfer failed.
bool count_through(const char* testName, uint8_t rd_code, uint8_t wr_code, uint16_t Original_Data, uint16_t dataMask,
                   uint8_t Other_Command, uint16_t Other_Data16) {
    uint16_t Expected_Data = static_cast<uint16_t>(Original_Data + 1);
    while (Expected_Data != Original_Data) {
        std::cout << "   Test value 0x" << qv6204_hex(Expected_Data);
        if (!write_and_check(testName, rd_code, wr_code, Expected_Data, dataMask, Other_Command, Other_Data16))
            return false;
        if ((Expected_Data & dataMask) == (Original_Data & dataMask)) break;
        Expected_Data = static_cast<uint16_t>((Expected_Data & dataMask) + 1);
    }
    return true;
}

using ReadOp = bool (QV6204::*)(uint16_t*);

struct PowerOnCheck {
    const char* testName;
    ReadOp read;
    ReadOp expected;
};

constexpr PowerOnCheck kPowerOnChecks[] = {
    {"Read_TH1", &QV6204::Read_TH1, &QV6204::Default_TH1},
    {"Read_TL1", &QV6204::Read_TL1, &QV6204::Default_TL1},
    {"Read_IH1", &QV6204::Read_IH1, &QV6204::Default_IH1},
    {"Read_IL1", &QV6204::Read_IL1, &QV6204::Default_IL1},
    {"Read_TH2", &QV6204::Read_TH2, &QV6204::Default_TH2},
    {"Read_TL2", &QV6204::Read_TL2, &QV6204::Default_TL2},
    {"Read_IH2", &QV6204::Read_IH2, &QV6204::Default_IH2},
    {"Read_IL2", &QV6204::Read_IL2, &QV6204::Default_IL2},
    {"Read_HCFG", &QV6204::Read_HCFG, &QV6204::Default_HCFG},
    {"Read_ALMSCFG", &QV6204::Read_ALMSCFG, &QV6204::Default_ALMSCFG},
    {"Read_HIWIPE1", &QV6204::Read_HIWIPE1, &QV6204::Default_HIWIPE1},
    {"Read_LOWIPE1", &QV6204::Read_LOWIPE1, &QV6204::Default_LOWIPE1},
    {"Read_HIWIPE2", &QV6204::Read_HIWIPE2, &QV6204::Default_HIWIPE2},
    {"Read_LOWIPE2", &QV6204::Read_LOWIPE2, &QV6204::Default_LOWIPE2},
    {"Read_FINE1", &QV6204::Read_FINE1, &QV6204::Default_FINE1},
    {"Read_FINE2", &QV6204::Read_FINE2, &QV6204::Default_FINE2},
    {"Read_ALMHCFG", &QV6204::Read_ALMHCFG, &QV6204::Default_ALMHCFG},
    {"Read_FIFO", &QV6204::Read_FIFO, &QV6204::Default_FIFO},
    {"Read_FLAG", &QV6204::Read_FLAG, &QV6204::Default_FLAG},
};

}  // namespace

void Reset_Pass_Fail_Counters() { nattempt = npass = nfail = 0; }

bool Expect(const char* testName, uint16_t received_data, uint16_t expected_data, uint16_t dataMask) {
    return expect_masked(testName, received_data, expected_data, dataMask, 0xFFFF, 4);
}

bool Expect(const char* testName, uint8_t received_data, uint8_t expected_data, uint8_t dataMask) {
    return expect_masked(testName, received_data, expected_data, dataMask, 0xFF, 2);
}

void Print_Pass_Fail_Summary() {
    std::cout << "\tnattempt=" << nattempt << "\tnpass=" << npass << "\tnfail=" << nfail;
    if (nattempt != 0) print_error_rate();
    std::cout << std::endl;
}

void Test_Register_Memory_Walking_Left(const char* testName, uint8_t rd_DeviceRegAddr8, uint8_t wr_DeviceRegAddr8,
                                       uint16_t dataMask, uint8_t Other_Command, uint16_t Other_Data16) {
    Reset_Pass_Fail_Counters();
    std::cout << "\nTesting register memory: " << testName << std::endl;
    uint16_t Original_Data = 0;
    if (myDevice.ReadWord_HiLo(rd_DeviceRegAddr8, &Original_Data)) {
        std::cout << "   Original_Data = 0x" << qv6204_hex(Original_Data) << std::endl;
        std::cout << "   dataMask 0x" << qv6204_hex(dataMask) << std::endl;
        if (walk_bits(testName, rd_DeviceRegAddr8, wr_DeviceRegAddr8, Original_Data, dataMask, Other_Command,
                      Other_Data16))
            restore(testName, rd_DeviceRegAddr8, wr_DeviceRegAddr8, Original_Data);
    }
    Print_Pass_Fail_Summary();
}

void Test_Register_Memory_All_Combinations(const char* testName, uint8_t rd_DeviceRegAddr8, uint8_t wr_DeviceRegAddr8,
                                           uint16_t dataMask, uint8_t Other_Command, uint16_t Other_Data16) {
    Reset_Pass_Fail_Counters();
    std::cout << "\nTesting register memory: " << testName << std::endl;
    uint16_t Original_Data = 0;
    if (myDevice.ReadWord_HiLo(rd_DeviceRegAddr8, &Original_Data)) {
        std::cout << "   Original value 0x" << qv6204_hex(Original_Data);
        if (count_through(testName, rd_DeviceRegAddr8, wr_DeviceRegAddr8, Original_Data, dataMask, Other_Command,
                          Other_Data16))
            restore(testName, rd_DeviceRegAddr8, wr_DeviceRegAddr8, Original_Data);
    }
    Print_Pass_Fail_Summary();
}

void Verify_PowerOn_Register_Values() {
    Reset_Pass_Fail_Counters();
    for (const PowerOnCheck& check : kPowerOnChecks) {
        uint16_t expected = 0;
        uint16_t received = 0;
        (myDevice.*check.expected)(&expected);
        if ((myDevice.*check.read)(&received))
            Expect(check.testName, received, expected, static_cast<uint16_t>(0xFFFF));
    }
    Print_Pass_Fail_Summary();
    std::cout << std::endl;
}
