// Self-checking register tests of the QV6204, run on myDevice. Each
// comparison prints one PASS or FAIL line on the console and is counted.
#ifndef DEVICE_QV6204_TESTS_H
#define DEVICE_QV6204_TESTS_H

#include <cstddef>
#include <cstdint>
#include <functional>

// Comparisons since the last reset, those that matched, those that did not.
extern unsigned long nattempt;
extern unsigned long npass;
extern unsigned long nfail;

void Reset_Pass_Fail_Counters();

// Compares the bits of dataMask in received_data and expected_data, counts
// the comparison and prints its PASS or FAIL line; true when they match.
bool Expect(const char* testName, uint16_t received_data, uint16_t expected_data, uint16_t dataMask);
bool Expect(const char* testName, uint8_t received_data, uint8_t expected_data, uint8_t dataMask);

// The counters, and the error rate when anything was compared.
void Print_Pass_Fail_Summary();

// Memory tests of one register: read through rd_DeviceRegAddr8, written
// through wr_DeviceRegAddr8, only the bits of dataMask compared. After every
// write the register Other_Command must read exactly Other_Data16. The
// original value is restored at the end; a bus failure ends the test at once
// (without restoring) with the summary; stopped by register_test_hooks.stop,
// it restores and prints the summary.
//
// Walking one: each masked bit set alone, the other masked bits clear.
void Test_Register_Memory_Walking_Left(const char* testName, uint8_t rd_DeviceRegAddr8, uint8_t wr_DeviceRegAddr8,
                                       uint16_t dataMask, uint8_t Other_Command, uint16_t Other_Data16);
// All combinations: every masked value once, starting after the original.
void Test_Register_Memory_All_Combinations(const char* testName, uint8_t rd_DeviceRegAddr8, uint8_t wr_DeviceRegAddr8,
                                           uint16_t dataMask, uint8_t Other_Command, uint16_t Other_Data16);

// What the memory tests ask between their batches of passes (the console
// sets them; unset, a test runs to its end and reports nothing).
struct RegisterTestHooks {
    // True: end the test now; it then restores the register and prints its summary.
    std::function<bool()> stop;
    // The passes done so far of all the test has, after each batch.
    std::function<void(size_t done, size_t total)> progress;
};
extern RegisterTestHooks register_test_hooks;

// Reads the nineteen readable registers and compares each with its expected
// value; a register that cannot be read is skipped and not counted.
void Verify_PowerOn_Register_Values();

#endif
