/*
 * Checks the chip's registers against expected values and keeps count of the results. A memory
 * test reads the original value, builds the full list of passes, lets run_passes queue and check
 * them in batches, and then has restore write the original back. The power-on check instead queues
 * one read per readable register and compares each with the map's value. Both kinds work on
 * myDevice and share the global counters, which each test resets at its start, so the counters
 * describe only the latest test.
 */
#include "device/qv6204_tests.h"

#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "device/qv6204.h"

unsigned long nattempt = 0;
unsigned long npass = 0;
unsigned long nfail = 0;
RegisterTestHooks register_test_hooks;

namespace {

// Divides by nattempt, so at least one comparison must have been counted: expect_masked counts
// before calling, and the summary tests for 0.
void print_error_rate() { std::cout << "\terr rate = " << static_cast<double>(nfail) / nattempt; }

// Common part of both Expect overloads. full_mask is all ones at the operand's width; with a
// narrower mask a PASS line also shows the masked value, so 0x1234 under mask 0x00FF prints as
// 0x1234 (0x0034).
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

// One step of a memory test: its text, then (unless only printed) one write
// and its two checks.
struct Pass {
    std::string before;  // printed before the write
    // False for a step that only prints its text, such as a bit outside dataMask; value is then
    // unused.
    bool write;
    uint16_t value;
};

// The passes are queued and run in batches of this many, each batch sending
// as few command strings as the board takes.
constexpr size_t kPassesPerBatch = 256;

// Batch indices of the three transfers of one pass, or -1 where nothing was queued.
struct PassIndices {
    int write, other, read;
};

// Runs the passes, printing each as the single transfers would; false at the
// first failed transfer. A batch stops at the string with the failure, so up
// to one string's later writes may have reached the chip.
bool run_passes(const char* testName, uint8_t rd_code, uint8_t wr_code, uint16_t dataMask, uint8_t Other_Command,
                uint16_t Other_Data16, const std::vector<Pass>& passes) {
    // The deleter frees the batch on every way out, including the early returns below.
    std::unique_ptr<KespBatch, void (*)(KespBatch*)> batch(KespBatchCreate(), KespBatchDestroy);
    if (!batch) return false;
    KespBatchStopAtFailure(batch.get(), true);
    std::vector<PassIndices> indices;
    for (size_t start = 0; start < passes.size(); start += kPassesPerBatch) {
        // The hooks are asked only between batches, so a stop request can wait for up to 256
        // passes.
        if (start > 0 && register_test_hooks.progress) register_test_hooks.progress(start, passes.size());
        // A stop returns true like a finished run, because the callers restore the register only
        // on true.
        if (register_test_hooks.stop && register_test_hooks.stop()) return true;
        const size_t end = std::min(passes.size(), start + kPassesPerBatch);
        KespBatchClear(batch.get());
        indices.clear();
        for (size_t i = start; i < end; ++i) {
            if (!passes[i].write) {
                // The placeholder keeps indices in step with passes, which the lookup by i - start
                // relies on.
                indices.push_back({-1, -1, -1});
                continue;
            }
            // The order matters: the other register is read after this write and before the next
            // one, so a disturbance shows up in the pass that caused it.
            const int w = myDevice.QueueWriteWord_HiLo(batch.get(), wr_code, passes[i].value);
            const int o = myDevice.QueueReadWord_HiLo(batch.get(), Other_Command);
            indices.push_back({w, o, myDevice.QueueReadWord_HiLo(batch.get(), rd_code)});
        }
        // The outcome of the run as a whole is not used; each transaction's own result is examined
        // below.
        KespBatchRun(batch.get());
        for (size_t i = start; i < end; ++i) {
            const Pass& pass = passes[i];
            const PassIndices& at = indices[i - start];
            // Printed before the results are looked at, so the output names the pass in which a
            // transfer failed.
            std::cout << pass.before;
            if (!pass.write) continue;
            if (at.write < 0 || !KespBatchResult(batch.get(), static_cast<unsigned>(at.write), nullptr)) return false;
            uint16_t DeviceDataBuf16 = 0;
            if (!I2C_Device::BatchWord_HiLo(batch.get(), at.other, &DeviceDataBuf16)) return false;
            // A mismatch is counted and printed but does not end the test; only a failed transfer
            // does.
            Expect(QV6204::regAddr_name(Other_Command), DeviceDataBuf16, Other_Data16, static_cast<uint16_t>(0xFFFF));
            uint16_t Test_Data = 0;
            if (!I2C_Device::BatchWord_HiLo(batch.get(), at.read, &Test_Data)) return false;
            Expect(testName, Test_Data, pass.value, dataMask);
        }
    }
    return true;
}

void restore(const char* testName, uint8_t rd_code, uint8_t wr_code, uint16_t Original_Data) {
    std::cout << "   Restoring value 0x" << qv6204_hex(Original_Data);
    myDevice.WriteWord_HiLo(wr_code, Original_Data);
    uint16_t Test_Data = 0;
    myDevice.ReadWord_HiLo(rd_code, &Test_Data);
    // Compares all 16 bits, not just those of dataMask, so a change outside the mask is noticed
    // here.
    Expect(testName, Test_Data, Original_Data, static_cast<uint16_t>(0xFFFF));
}

// The passes of the walking-one test: each masked bit alone.
std::vector<Pass> walking_passes(uint16_t Original_Data, uint16_t dataMask) {
    std::vector<Pass> passes;
    for (unsigned bitIndex = 0; bitIndex < 16; ++bitIndex) {
        const uint16_t bit = static_cast<uint16_t>(1u << bitIndex);
        std::string before = "   Test bit index " + std::to_string(bitIndex) + " = 0x" + qv6204_hex(bit);
        if (!(dataMask & bit)) {
            passes.push_back({before + " *** Skipped by dataMask ***\n", false, 0});
            continue;
        }
        // Bits outside the mask keep their original values: original 0xA5F3, mask 0x0FFF and bit 4
        // give 0xA000 | 0x0010 = 0xA010.
        const uint16_t Expected_Data = static_cast<uint16_t>((Original_Data & ~dataMask) | bit);
        passes.push_back({before + "\nExpected_Data = 0x" + qv6204_hex(Expected_Data), true, Expected_Data});
    }
    return passes;
}

// The passes of the all-combinations test: counting through the masked values.
std::vector<Pass> counting_passes(uint16_t Original_Data, uint16_t dataMask) {
    std::vector<Pass> passes;
    uint16_t Expected_Data = static_cast<uint16_t>(Original_Data + 1);
    // With mask 0xFFFF the cast wraps 0xFFFF round to 0, and the loop ends on coming back to the
    // original, after 65535 passes.
    while (Expected_Data != Original_Data) {
        passes.push_back({"   Test value 0x" + qv6204_hex(Expected_Data), true, Expected_Data});
        // Needed when the original has bits outside dataMask, which the counting drops: from
        // 0x1005 with mask 0x0FFF the count comes back as 0x0005, which the loop condition would
        // not recognise.
        if ((Expected_Data & dataMask) == (Original_Data & dataMask)) break;
        Expected_Data = static_cast<uint16_t>((Expected_Data & dataMask) + 1);
    }
    return passes;
}

using ReadOp = bool (QV6204::*)(uint16_t*);

struct PowerOnCheck {
    const char* testName;
    uint8_t code;  // the register read
    // The Default_ method of the same register, which gives the expected value without a bus
    // transfer.
    ReadOp expected;
};

// Label, read code and expected value all derive from one NAME, so a row cannot mix two registers.
#define QV6204_POWER_ON_CHECK(NAME) {"Read_" #NAME, QV6204::rd_##NAME, &QV6204::Default_##NAME},
constexpr PowerOnCheck kPowerOnChecks[] = {QV6204_MAP_READABLE(QV6204_POWER_ON_CHECK)};
#undef QV6204_POWER_ON_CHECK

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
    // If this first read fails, nothing is written and the summary shows no comparisons.
    if (myDevice.ReadWord_HiLo(rd_DeviceRegAddr8, &Original_Data)) {
        std::cout << "   Original_Data = 0x" << qv6204_hex(Original_Data) << std::endl;
        std::cout << "   dataMask 0x" << qv6204_hex(dataMask) << std::endl;
        if (run_passes(testName, rd_DeviceRegAddr8, wr_DeviceRegAddr8, dataMask, Other_Command, Other_Data16,
                       walking_passes(Original_Data, dataMask)))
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
        // The whole list is built before the first write; a 16-bit mask makes 65535 passes, run in
        // 256 batches.
        if (run_passes(testName, rd_DeviceRegAddr8, wr_DeviceRegAddr8, dataMask, Other_Command, Other_Data16,
                       counting_passes(Original_Data, dataMask)))
            restore(testName, rd_DeviceRegAddr8, wr_DeviceRegAddr8, Original_Data);
    }
    Print_Pass_Fail_Summary();
}

void Verify_PowerOn_Register_Values() {
    Reset_Pass_Fail_Counters();
    // All nineteen reads go out together.
    std::unique_ptr<KespBatch, void (*)(KespBatch*)> batch(KespBatchCreate(), KespBatchDestroy);
    // Holds the batch indices in the order of kPowerOnChecks, so entry i of both belongs to the
    // same register.
    std::vector<int> index;
    for (const PowerOnCheck& check : kPowerOnChecks)
        index.push_back(myDevice.QueueReadWord_HiLo(batch.get(), check.code));
    // Unlike run_passes, this asks for no stop at a failure, as each register is judged on its
    // own.
    KespBatchRun(batch.get());
    for (size_t i = 0; i < std::size(kPowerOnChecks); ++i) {
        const PowerOnCheck& check = kPowerOnChecks[i];
        uint16_t expected = 0;
        uint16_t received = 0;
        (myDevice.*check.expected)(&expected);
        // A read that could not be queued left -1 here, which BatchWord_HiLo rejects just like a
        // failed transfer.
        if (I2C_Device::BatchWord_HiLo(batch.get(), index[i], &received))
            Expect(check.testName, received, expected, static_cast<uint16_t>(0xFFFF));
    }
    Print_Pass_Fail_Summary();
    std::cout << std::endl;
}
