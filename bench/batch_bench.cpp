// Batches on the modelled USB link at 921,600 baud (the simulated board's
// realistic link: wire time, the chip's packets and 1 ms frames, the bus
// time at the SCL clock): the all-combinations register test and the scan of
// the 112 addresses, batched and one by one, and an I2C message list of 8
// messages (KespI2CTransfer packs it into one string), against the time the
// I2C bus itself needs. A single call's goal is 1.2 times its floor and one
// USB frame (its reply ends on the event character: the capability query
// closes its string); a batch's at 400 kHz 1.05 (the next string goes out
// while a reply travels back). Prints a table; --full runs the register test with mask
// 0xFFFF instead of projecting it from mask 0x03FF.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>

#include "bench/modelled_usb.h"
#include "device/qv6204.h"
#include "device/qv6204_tests.h"
#include "kespcomm/kespcomm.h"
#include "sim/d2xx_standin.h"

namespace {

using Clock = std::chrono::steady_clock;

// SCL clocks of one pass (write word 38, two read words 48 each) and of one
// quick command (start, address, stop).
constexpr double kClocksPerPass = 134;
constexpr double kClocksPerQuick = 11;
constexpr double kUsbFrame = 1e-3;

bool connect_modelled_usb() {
    setenv("KESPCOMM_D2XX_LIBRARY", KESPSIM_D2XX_PATH, 1);
    plug_modelled_device(921600);
    KespBoardAutoBaud(0);
    KespBoardSetBaud(921600);
    if (KespBoardConnectAnyUSB() != 1) return false;
    KespSupportsNativeSMBusCommands();
    myDevice.DeviceAddr = 0x4E;
    return true;
}

double seconds_of(void (*run)(unsigned), unsigned arg) {
    const Clock::time_point start = Clock::now();
    run(arg);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void register_test(unsigned mask) {
    std::ostringstream sink;
    std::streambuf* saved = std::cout.rdbuf(sink.rdbuf());
    Test_Register_Memory_All_Combinations("rd_TH1", 0xA0, 0x20, static_cast<uint16_t>(mask), 0xEA, 0xF200);
    std::cout.rdbuf(saved);
}

void scan(unsigned batched) {
    if (batched) {
        KespBatch* b = KespBatchCreate();
        for (int a = 0x08; a <= 0x77; ++a) KespBatchSMBusQuick(b, a << 1);
        KespBatchRun(b);
        KespBatchDestroy(b);
    } else {
        for (int a = 0x08; a <= 0x77; ++a) KespSMBusQuick(a << 1);
    }
}

// I2C_RDWR's shape: 8 messages, four times (write the register, read 2
// bytes) from the generic device, in one KespI2CTransfer; 189 SCL clocks
// (8 starts, 8 addresses, 12 data bytes, a stop).
constexpr double kClocksPerRdwr8 = 8 + 8 * 9 + 12 * 9 + 1;

void rdwr8(unsigned rounds) {
    uint8_t regs[4] = {0x10, 0x11, 0x12, 0x13};
    uint8_t data[4][2];
    KespI2CMessage m[8];
    for (int i = 0; i < 4; ++i) {
        m[2 * i] = {0x48, 0, 1, &regs[i]};
        m[2 * i + 1] = {0x48, KESP_I2C_M_RD, 2, data[i]};
    }
    for (unsigned r = 0; r < rounds; ++r) KespI2CTransfer(m, 8);
}

// 8 messages of three bytes written, in one KespI2CTransfer: 297 SCL clocks
// (8 starts, 8 addresses, 24 data bytes, a stop).
constexpr double kClocksPerWrite8 = 8 + 8 * 9 + 24 * 9 + 1;

void write8(unsigned rounds) {
    uint8_t bytes[8][3];
    KespI2CMessage m[8];
    for (int i = 0; i < 8; ++i) {
        bytes[i][0] = static_cast<uint8_t>(0x20 + i), bytes[i][1] = 0x12, bytes[i][2] = 0x34;
        m[i] = {0x48, 0, 3, bytes[i]};
    }
    for (unsigned r = 0; r < rounds; ++r) KespI2CTransfer(m, 8);
}

// Passes of the all-combinations test with this mask, starting after TH1's
// value 0xF7FF: every masked value once.
double passes_of(unsigned mask) { return mask == 0xFFFF ? 65535.0 : static_cast<double>(mask); }

}  // namespace

int main(int argc, char** argv) {
    const bool full = argc > 1 && std::strcmp(argv[1], "--full") == 0;
    if (!connect_modelled_usb()) {
        std::fprintf(stderr, "cannot connect to the modelled USB board\n");
        return 1;
    }
    const unsigned batched_mask = full ? 0xFFFF : 0x03FF;
    const unsigned single_mask = 0x003F;
    std::printf("Modelled USB link, 921600 baud, native SMBus; times in seconds (projected to mask 0xFFFF)\n");
    std::printf("%-44s %10s %10s %7s %7s\n", "", "measured", "bus floor", "ratio", "goal");
    struct Clk {
        uint8_t descriptor;
        const char* name;
        double period;
    };
    for (const Clk& c : {Clk{0x30, "100 kHz", 10e-6}, Clk{0x24, "400 kHz", 2.5e-6}}) {
        if (!myDevice.Select_SCL_Speed(c.descriptor)) {
            std::fprintf(stderr, "cannot set the SCL clock\n");
            return 1;
        }
        const double floor_full = 65535.0 * kClocksPerPass * c.period;
        bKespBatchesOn = true;
        const double batched = seconds_of(register_test, batched_mask) * 65535.0 / passes_of(batched_mask);
        bKespBatchesOn = false;
        const double single = seconds_of(register_test, single_mask) * 65535.0 / passes_of(single_mask);
        // The board is kept busy while replies travel: the floor's ratio at 400 kHz is the harder goal.
        const double batched_goal = c.descriptor == 0x24 ? 1.05 : 1.2;
        std::printf("all combinations, %s, batched %-16s %10.1f %10.1f %7.2f %7.2f\n", c.name, full ? "" : "(0x03FF)",
                    batched, floor_full, batched / floor_full, batched_goal);
        std::printf("all combinations, %s, one by one (0x003F)   %10.1f %10.1f %7.2f\n", c.name, single, floor_full,
                    single / floor_full);
        const double scan_floor = 112 * kClocksPerQuick * c.period;
        const int rounds = 20;
        bKespBatchesOn = true;
        double scan_batched = 0, scan_single = 0;
        for (int i = 0; i < rounds; ++i) scan_batched += seconds_of(scan, 1) / rounds;
        bKespBatchesOn = false;
        for (int i = 0; i < 3; ++i) scan_single += seconds_of(scan, 0) / 3;
        bKespBatchesOn = true;
        std::printf("scan of 112 addresses, %s, batched (ms)     %10.2f %10.2f %7.2f %7.2f\n", c.name,
                    scan_batched * 1e3, scan_floor * 1e3, scan_batched / scan_floor,
                    (1.2 * scan_floor + kUsbFrame) / scan_floor);
        std::printf("scan of 112 addresses, %s, one by one (ms)  %10.2f %10.2f %7.2f\n", c.name, scan_single * 1e3,
                    scan_floor * 1e3, scan_single / scan_floor);
        const unsigned rdwr_rounds = 50;
        const double rdwr = seconds_of(rdwr8, rdwr_rounds) / rdwr_rounds;
        const double rdwr_floor = kClocksPerRdwr8 * c.period;
        std::printf("I2C_RDWR, 8 messages, %s (ms)               %10.2f %10.2f %7.2f %7.2f\n", c.name, rdwr * 1e3,
                    rdwr_floor * 1e3, rdwr / rdwr_floor, (1.2 * rdwr_floor + kUsbFrame) / rdwr_floor);
        const double write = seconds_of(write8, rdwr_rounds) / rdwr_rounds;
        const double write_floor = kClocksPerWrite8 * c.period;
        std::printf("I2C_RDWR, 8 writes of 3 bytes, %s (ms)      %10.2f %10.2f %7.2f %7.2f\n", c.name, write * 1e3,
                    write_floor * 1e3, write / write_floor, (1.2 * write_floor + kUsbFrame) / write_floor);
    }
    KespBoardDisconnect();
    return 0;
}
