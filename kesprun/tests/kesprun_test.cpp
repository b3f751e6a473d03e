// i2c-tools, smbus2, spidev and spi-tools, unchanged, through kesp-run: on the
// simulated board behind the D2XX stand-in (--simulate: a fresh board for
// every process) and over the serial link to a board served on a pty (one
// board for all the processes, inspected directly).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sim/generic_device.h"
#include "sim/pty_server.h"
#include "sim/qv6204_model.h"
#include "tests/support/bus_decoders.h"

namespace {

struct Result {
    int status = -1;  // exit status, or -1 when the command did not exit
    std::string out, err;
};

std::string temp_dir() {
    static std::string dir = [] {
        char name[] = "/tmp/kesprun_test.XXXXXX";
        return std::string(mkdtemp(name) ? name : "/tmp");
    }();
    return dir;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a shell command line with input on its standard input.
Result run(const std::string& command, const std::string& input = "") {
    const std::string in = temp_dir() + "/stdin", err = temp_dir() + "/stderr";
    std::ofstream(in, std::ios::binary) << input;
    Result r;
    FILE* p = popen(("(" + command + ") <" + in + " 2>" + err).c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.err = slurp(err);
    return r;
}

// The library's reset hold, banner wait and read time-outs (ms) in the served
// programs: every program connects anew, and with the defaults a connection
// alone takes a third of a second.
#define TEST_TIMING "KESPRUN_TIMING=1,1,50,200 "

std::string simulate(const std::string& command, const std::string& env = "") {
    return TEST_TIMING + env + " " KESP_RUN_PATH " --simulate " + command;
}

// The full path of an installed program ("" when missing); i2c-tools live in
// sbin, which is not on every user's PATH.
std::string tool(const std::string& name) {
    Result r = run("PATH=$PATH:/usr/sbin:/sbin command -v " + name);
    if (r.status != 0) return "";
    return r.out.substr(0, r.out.find('\n'));
}

// A Python interpreter that has the module ("" when none has).
std::string python_with(const std::string& module) {
    for (const char* py : {"python3", "/usr/bin/python3"})
        if (run(std::string(py) + " -c 'import " + module + "'").status == 0) return py;
    return "";
}

#define NEED(var, expr, package)  \
    const std::string var = expr; \
    if (var.empty()) GTEST_SKIP() << package << " is not installed (apt-get install " << package << ")"

// The addresses an i2cdetect grid shows; any cell other than an address or
// "--" (for example "UU") counts as a failure.
std::set<int> grid_addresses(const std::string& grid) {
    std::set<int> found;
    std::istringstream lines(grid);
    std::string line;
    std::getline(lines, line);  // column heads
    while (std::getline(lines, line)) {
        int row = std::stoi(line.substr(0, 2), nullptr, 16);
        for (int col = 0; col < 16; ++col) {
            size_t at = 4 + 3 * static_cast<size_t>(col);
            if (at + 2 > line.size()) break;
            std::string cell = line.substr(at, 2);
            if (cell == "  " || cell == "--") continue;
            found.insert(cell.find_first_not_of("0123456789abcdef") == std::string::npos ? std::stoi(cell, nullptr, 16)
                                                                                         : -1);
            (void)row;
        }
    }
    return found;
}

uint8_t crc8(std::vector<uint8_t> bytes) {
    uint8_t crc = 0;
    for (uint8_t b : bytes) crc = kespsim::smbus_crc8(crc, b);
    return crc;
}

std::string hex_bytes(const std::vector<uint8_t>& bytes) {
    std::string s;
    char b[8];
    for (uint8_t x : bytes) {
        std::snprintf(b, sizeof b, "%s0x%02x", s.empty() ? "" : " ", x);
        s += b;
    }
    return s;
}

TEST(KespRunI2c, DetectShowsExactlyTheDevicesOnTheBus) {
    NEED(i2cdetect, tool("i2cdetect"), "i2c-tools");
    const struct {
        const char* board;
        std::set<int> shown;
    } cases[] = {
        {"", {0x27, 0x48}},
        {"KESPSIM_QV6204_ADDR=none KESPSIM_GENERIC_ADDR=none", {}},
        // 0x50..0x5F are probed with a read byte instead of a quick write; the
        // Alert Response Address answers only while an alert is pending.
        {"KESPSIM_GENERIC_ADDR=A0 KESPSIM_ALERT_FROM=90", {0x0C, 0x27, 0x50}},
    };
    for (const auto& c : cases) {
        Result r = run(simulate(i2cdetect + " -y 0", c.board));
        EXPECT_EQ(r.status, 0) << c.board << r.err;
        EXPECT_EQ(grid_addresses(r.out), c.shown) << c.board << "\n" << r.out;
    }
}

TEST(KespRunI2c, GetAndSetReachTheSimulatedDevices) {
    NEED(i2cget, tool("i2cget"), "i2c-tools");
    const std::string i2cset = tool("i2cset");
    const struct {
        std::string command;
        bool ok;
        const char* out;
    } cases[] = {
        {i2cget + " -y 0 0x48", true, "0x01\n"},            // receive byte, command 0 holds {1, 0}
        {i2cget + " -y 0 0x48 0x10 b", true, "0x01\n"},     // read byte: command c holds {1, c}
        {i2cget + " -y 0 0x48 0x10 w", true, "0x1001\n"},   // read word, low byte first
        {i2cget + " -y 0 0x48 0x10 wp", true, "0x1001\n"},  // then the device's PEC: checked
        {i2cget + " -y 0 0x48 0x10 bp", false, ""},         // the byte after the first is no PEC
        {i2cget + " -y 0 0x27 0xa0 w", true, "0xfff7\n"},   // QV6204 TH1 0xF7FF, high byte first
        {i2cget + " -y 0 0x30 0x10 b", false, ""},          // nobody there
        {i2cset + " -y -r 0 0x48 0x10 0x55", true, "Value 0x55 written, readback matched\n"},
        {i2cset + " -y -r 0 0x48 0x10 0x1234 w", true, "Value 0x1234 written, readback matched\n"},
        {i2cset + " -y 0 0x48 0x10 0x55 bp", true, ""},
        {i2cset + " -y 0 0x48 0x10 0x1234 wp", true, ""},
        {i2cset + " -y 0 0x30 0x10 0x55", false, ""},
    };
    for (const auto& c : cases) {
        Result r = run(simulate(c.command));
        EXPECT_EQ(r.status == 0, c.ok) << c.command << "\n" << r.err;
        if (c.ok) {
            EXPECT_EQ(r.out, c.out) << c.command;
        }
    }
}

TEST(KespRunI2c, WordDumpOfTheQv6204ShowsEveryRegister) {
    NEED(i2cdump, tool("i2cdump"), "i2c-tools");
    Result r = run(simulate(i2cdump + " -y 0 0x27 w"));
    ASSERT_EQ(r.status, 0) << r.err;
    kespsim::QV6204Model chip;  // a fresh board's chip, read in the order i2cdump reads
    std::ostringstream want;
    want << "     0,8  1,9  2,a  3,b  4,c  5,d  6,e  7,f\n";
    char cell[16];
    for (int row = 0; row < 256; row += 8) {
        std::snprintf(cell, sizeof cell, "%02x: ", row);
        want << cell;
        for (int col = 0; col < 8; ++col) {
            uint16_t v = chip.read_register(static_cast<uint8_t>(row + col));
            std::snprintf(cell, sizeof cell, "%04x ", (v >> 8 | v << 8) & 0xFFFF);  // SMBus: low byte first
            want << cell;
        }
        want << "\n";
    }
    EXPECT_EQ(r.out, want.str());
}

TEST(KespRunI2c, TransferWritesThenReadsAndCarriesBlocks) {
    NEED(i2ctransfer, tool("i2ctransfer"), "i2c-tools");
    std::vector<uint8_t> block = {32};
    for (uint8_t i = 0; i < 32; ++i) block.push_back(i);
    std::vector<uint8_t> with_pec = block;
    with_pec.push_back(crc8([&] {
        std::vector<uint8_t> v = {0x90, 0x20};  // the device's PEC covers the whole transfer
        v.insert(v.end(), block.begin(), block.end());
        v.push_back(0x91);
        v.insert(v.end(), block.begin(), block.end());
        return v;
    }()));
    std::vector<uint8_t> counting(257), long_read = {0x01, 0x10, crc8({0x90, 0x10, 0x91, 0x01, 0x10})};
    for (size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<uint8_t>(i);
    long_read.resize(300, 0xFF);  // then nothing more is stored
    const struct {
        std::string args;
        bool ok;
        std::string out;
    } cases[] = {
        {"w1@0x48 0x10 r2", true, "0x01 0x10\n"},
        // Longer than one board command takes: the device holds at most 257 bytes.
        {"w258@0x48 0x30 0x00+ w1@0x48 0x30 r257", true, hex_bytes(counting) + "\n"},
        {"w1@0x48 0x10 r300", true, hex_bytes(long_read) + "\n"},
        {"w259@0x48 0x30 0x00+", false, ""},
        {"w1@0x27 0xa0 r2", true, "0xf7 0xff\n"},
        // A block of 32 with its count, then read back with the command after a
        // repeated start; three messages.
        {"w34@0x48 0x20 32 0x00+ w1@0x48 0x20 r33", true, hex_bytes(block) + "\n"},
        {"w34@0x48 0x20 32 0x00+ r34", true, hex_bytes(with_pec) + "\n"},
        {"w1@0x30 0x00", false, ""},
        {"w1@0x48 0x10 r1@0x30", false, ""},
    };
    for (const auto& c : cases) {
        Result r = run(simulate(i2ctransfer + " -y 0 " + c.args));
        EXPECT_EQ(r.status == 0, c.ok) << c.args << "\n" << r.err;
        if (c.ok) {
            EXPECT_EQ(r.out, c.out) << c.args;
        }
    }
}

TEST(KespRunPython, Smbus2ScriptUsesEveryMethodTheBoardHas) {
    NEED(python, python_with("smbus2"), "python3-smbus2");
    for (const char* board : {"", "KESPSIM_NO_NATIVE=1"}) {
        Result r = run(simulate(python + " " SCRIPT_DIR "/smbus2_check.py", board));
        EXPECT_EQ(r.status, 0) << board << "\n" << r.out << r.err;
        EXPECT_EQ(r.out, "smbus2: 0 failed\n") << board;
    }
}

// I2C_M_STOP ends the transfer at its message: the library is given the
// messages up to it and those after it as transfers of their own, each with
// its stop; without the flag one transfer carries them all.
TEST(KespRunPython, I2cMStopEndsATransferAtItsMessage) {
    NEED(python, python_with("smbus2"), "python3-smbus2");
    const std::string listing = temp_dir() + "/stop.lst";
    std::remove(listing.c_str());
    std::ofstream(temp_dir() + "/stop.py")
        << "from smbus2 import SMBus, i2c_msg\n"
           "with SMBus(0) as bus:\n"
           "    first = i2c_msg.write(0x48, [0x10])\n"
           "    first.flags |= 0x8000  # I2C_M_STOP\n"
           "    read = i2c_msg.read(0x48, 2)\n"
           "    bus.i2c_rdwr(first, i2c_msg.write(0x48, [0x11]), read)\n"
           "    print(list(read))\n"
           "    bus.i2c_rdwr(i2c_msg.write(0x48, [0x10]), i2c_msg.write(0x48, [0x11]), read)\n";
    const Result r = run(simulate("--listing " + listing + " " + python + " " + temp_dir() + "/stop.py"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "[1, 17]\n");
    std::vector<std::string> transfers;
    std::istringstream lines(slurp(listing));
    for (std::string line; std::getline(lines, line);)
        if (line.find("KespI2CTransfer(") != std::string::npos)
            transfers.push_back(line.substr(line.find("KespI2CTransfer(")));
    EXPECT_EQ(transfers, (std::vector<std::string>{
                             "KespI2CTransfer(count=1: addr=0x48 W1)\r",
                             "KespI2CTransfer(count=2: addr=0x48 W1, addr=0x48 R2)\r",
                             "KespI2CTransfer(count=3: addr=0x48 W1, addr=0x48 W1, addr=0x48 R2)\r",
                         }));
}

TEST(KespRunSpi, SpidevTransfersOfAnyLength) {
    NEED(python, python_with("spidev"), "python3-spidev");
    Result r = run(simulate(python + " " SCRIPT_DIR "/spidev_check.py"));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "spidev: 0 failed\n");
}

TEST(KespRunSpi, SpiPipeShiftsItsInputThroughTheBoard) {
    NEED(spi_pipe, tool("spi-pipe"), "spi-tools");
    std::string input;
    for (int i = 0; i < 300; ++i) input += static_cast<char>(i * 13 + 1);
    for (const char* blocks : {"1 -n 300", "100 -n 3", "300 -n 1"}) {
        Result r = run(simulate(spi_pipe + " -d /dev/spidev0.0 -b " + blocks), input);
        EXPECT_EQ(r.status, 0) << blocks << r.err;
        EXPECT_EQ(r.out, std::string(1, '\0') + input.substr(0, input.size() - 1)) << "blocks of " << blocks;
    }
}

// What the board was told, from the traffic listing: chip select and the
// transfers, in order ("+" assert, "-" release, a number for a transfer).
std::string spi_framing(const std::string& listing) {
    std::string seq;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("KespSpiCsAssert()") != std::string::npos) seq += "+";
        if (line.find("KespSpiCsNegate()") != std::string::npos) seq += "-";
        size_t at = line.find("KespSpiTransfer(");
        if (at != std::string::npos) seq += " " + std::to_string(std::stoi(line.substr(at + 16))) + " ";
    }
    return seq;
}

TEST(KespRunSpi, ChipSelectFramesEachMessage) {
    NEED(python, python_with("spidev"), "python3-spidev");
    // SPI_IOC_MESSAGE(n) with transfers of (length, cs_change), through fcntl.
    const std::string message = R"(
import ctypes, fcntl, os, struct
fd = os.open('/dev/spidev0.0', os.O_RDWR)
def message(*transfers):
    keep, packed = [], b''
    for length, cs_change in transfers:
        keep.append(ctypes.create_string_buffer(length))
        packed += struct.pack('QQIIHBBBBBB', ctypes.addressof(keep[-1]), 0, length, 0, 0, 0, cs_change, 0, 0, 0, 0)
    fcntl.ioctl(fd, 0x40006B00 | len(packed) << 16, packed)
)";
    const struct {
        const char* calls;
        const char* framing;
    } cases[] = {
        {"message((250, 0))", "+ 99  99  52 -"},           // one transfer in pieces, chip select held
        {"message((2, 0), (3, 0))", "+ 2  3 -"},           // held across the transfers
        {"message((2, 1), (3, 0))", "+ 2 -+ 3 -"},         // released between them
        {"message((2, 1)); message((1, 0))", "+ 2  1 -"},  // left asserted into the next message
    };
    for (const auto& c : cases) {
        const std::string listing = temp_dir() + "/spi.lst";
        std::remove(listing.c_str());
        std::ofstream(temp_dir() + "/message.py") << message << c.calls << "\n";
        Result r = run(simulate("--listing " + listing + " " + python + " " + temp_dir() + "/message.py"));
        EXPECT_EQ(r.status, 0) << c.calls << r.err;
        EXPECT_EQ(spi_framing(slurp(listing)), c.framing) << c.calls;
    }
}

struct FaultCase {
    const char* name;
    const char* env;
    const char* code;
    const char* want;
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class KespRunFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(KespRunFaults, FailuresComeBackAsTheKernelsFaultCodes) {
    NEED(python, python_with("smbus2"), "python3-smbus2");
    const FaultCase& c = GetParam();
    std::string script = "import errno, smbus2, spidev\ntry:\n    " + std::string(c.code) +
                         "\n    print('succeeded')\nexcept OSError as e:\n    print(errno.errorcode[e.errno])\n";
    std::ofstream(temp_dir() + "/fault.py") << script;
    Result r = run(simulate(python + " " + temp_dir() + "/fault.py", c.env));
    EXPECT_EQ(r.out, std::string(c.want) + "\n") << c.env << " " << c.code << "\n" << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    , KespRunFaults,
    ::testing::Values(
        // Every reply lost: nothing comes back.
        FaultCase{"RepliesLost", "KESPSIM_REPLY_DROP=20", "smbus2.SMBus(0).read_word_data(0x48, 0)", "ETIMEDOUT"},
        // A transfer of two messages (the native write-then-read) whose reply
        // the board cuts short: a short reply (EPROTO), not a missing acknowledge.
        FaultCase{"TransferCutShort", "KESPSIM_REPLY_LIMIT=3",
                  "smbus2.SMBus(0).i2c_rdwr(smbus2.i2c_msg.write(0x48, [0x45]), smbus2.i2c_msg.read(0x48, 10))",
                  "EPROTO"},
        // No board at all.
        FaultCase{"NoBoard", "KESPSIM_USB_DEVICES=0 KESPCOMM_SERIAL_PORTS=/nonexistent", "smbus2.SMBus(0)", "ENODEV"}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST(KespRunCalls, BadIoctlArgumentsStatAndClosing) {
    Result r = run(simulate(SERVED_CALLS_PATH));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "served calls: 0 failed\n");
}

TEST(KespRun, OptionsListingAndChildProcesses) {
    NEED(i2cget, tool("i2cget"), "i2c-tools");
    Result help = run(KESP_RUN_PATH " --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: kesp-run [options] [--] COMMAND [ARGS...]"), std::string::npos);
    for (const char* bad : {"", "--i2c-bus", "--i2c-bus x true", "--spi 1 true", "--frobnicate true"}) {
        Result r = run(std::string(KESP_RUN_PATH " ") + bad);
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_NE(r.err.find("kesp-run: "), std::string::npos) << bad;
    }
    EXPECT_EQ(run(KESP_RUN_PATH " /nonexistent/program").status, 127);

    // Another bus number; a child of a shell inherits the served files. Bus 0
    // is then not served (asked only where no real /dev/i2c-0 exists).
    const std::string listing = temp_dir() + "/traffic.lst";
    const bool real_bus0 = access("/dev/i2c-0", F_OK) == 0;
    std::string children = i2cget + " -y 3 0x48 0x10 b";
    if (!real_bus0) children += "; " + i2cget + " -y 0 0x48 0x10 b";
    Result r = run(simulate("--i2c-bus 3 --listing " + listing + " sh -c '" + children + "'"));
    EXPECT_EQ(r.out, "0x01\n");
    if (!real_bus0) {
        EXPECT_NE(r.err.find("/dev/i2c-0"), std::string::npos) << r.err;
    }
    const std::string traffic = slurp(listing);
    EXPECT_NE(traffic.find("KespSMBusTransfer"), std::string::npos) << traffic;
    EXPECT_NE(traffic.find("KespBoardDisconnect()"), std::string::npos) << traffic;
}

// Over the serial link to a board served on a pty: the same board for every
// program, so one program's writes are seen by the next and by the board.
class KespRunSerial : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(server.start(&error)) << error;
    }
    Result over_serial(const std::string& command, const std::string& input = "") {
        return run(TEST_TIMING "KESPCOMM_D2XX_LIBRARY=/nonexistent KESPCOMM_SERIAL_PORTS=" + server.slave_path() +
                       " " KESP_RUN_PATH " " + command,
                   input);
    }
    kespsim::PtyServer server;
};

TEST_F(KespRunSerial, ProgramsShareTheBoard) {
    NEED(i2cset, tool("i2cset"), "i2c-tools");
    const std::string i2cget = tool("i2cget"), i2cdetect = tool("i2cdetect");
    Result detect = over_serial(i2cdetect + " -y 0");
    EXPECT_EQ(grid_addresses(detect.out), (std::set<int>{0x27, 0x48})) << detect.out << detect.err;

    EXPECT_EQ(over_serial(i2cset + " -y 0 0x48 0x10 0x55 bp").status, 0);
    EXPECT_EQ(server.with_board([](kespsim::Board& b) { return b.generic_device().stored(0x10); }),
              (std::vector<uint8_t>{0x55, crc8({0x90, 0x10, 0x55})}));
    EXPECT_EQ(over_serial(i2cset + " -y 0 0x48 0x11 0xbeef w").status, 0);
    EXPECT_EQ(over_serial(i2cget + " -y 0 0x48 0x11 wp").out, "0xbeef\n");

    // QV6204 TL1: write code 0x22, read code 0xA2; the chip takes the high byte first.
    EXPECT_EQ(over_serial(i2cset + " -y 0 0x27 0x22 0x0345 w").status, 0);
    EXPECT_EQ(server.with_board([](kespsim::Board& b) { return b.qv6204().read_register(0xA2); }), 0xF503);
    EXPECT_EQ(over_serial(i2cget + " -y 0 0x27 0xa2 w").out, "0x03f5\n");
}

// --board (and KESPCOMM_BOARD) name the one board the files are served by.
TEST_F(KespRunSerial, BoardNamesTheBoardServed) {
    NEED(i2cdetect, tool("i2cdetect"), "i2c-tools");
    Result by_path =
        run(TEST_TIMING "KESPCOMM_D2XX_LIBRARY=/nonexistent KESPCOMM_SERIAL_PORTS=/nonexistent/ttyQ " KESP_RUN_PATH
                        " --board " +
            server.slave_path() + " " + i2cdetect + " -y 0");
    EXPECT_EQ(grid_addresses(by_path.out), (std::set<int>{0x27, 0x48})) << by_path.out << by_path.err;
    // Two simulated devices, the first without a board.
    const std::string two = "KESPSIM_USB_DEVICES=2 KESPSIM_USB_NO_BOARD=0 KESPCOMM_SERIAL_PORTS=";
    Result second = run(simulate("--board usb:KSIM1001 " + i2cdetect + " -y 0", two));
    EXPECT_EQ(grid_addresses(second.out), (std::set<int>{0x27, 0x48})) << second.err;
    Result by_variable = run(simulate(i2cdetect + " -y 0", two + " KESPCOMM_BOARD=usb:KSIM1001"));
    EXPECT_EQ(grid_addresses(by_variable.out), (std::set<int>{0x27, 0x48})) << by_variable.err;
    Result none = run(simulate("--board usb:KS1234 " + i2cdetect + " -y 0", two));
    EXPECT_NE(none.status, 0);
    EXPECT_NE(none.err.find("kesp-run: the board usb:KS1234 did not answer"), std::string::npos) << none.err;
    EXPECT_EQ(run(KESP_RUN_PATH " --board").status, 2);
}

// --board given twice: the second board's bus is /dev/i2c-1, and each bus
// reaches its own board.
TEST_F(KespRunSerial, EachBoardServesItsOwnBus) {
    NEED(i2cset, tool("i2cset"), "i2c-tools");
    const std::string i2cdetect = tool("i2cdetect");
    kespsim::PtyServer second;
    std::string error;
    ASSERT_TRUE(second.start(&error)) << error;
    const std::string both = TEST_TIMING "KESPCOMM_D2XX_LIBRARY=/nonexistent KESPCOMM_SERIAL_PORTS= " KESP_RUN_PATH
                                         " --i2c-bus 3 --board " +
                             server.slave_path() + " --board " + second.slave_path() + " ";
    // i2cdetect -l: the bus, its kind, the name (in a column of 32), the algorithm.
    auto line = [](unsigned bus, const std::string& path) {
        std::string name = "Kesp board " + path;
        name.resize(std::max<size_t>(name.size(), 32), ' ');
        return "i2c-" + std::to_string(bus) + "\ti2c       \t" + name + "\tkesp-run\n";
    };
    Result list = run(both + i2cdetect + " -l");
    EXPECT_EQ(list.out, line(3, server.slave_path()) + line(4, second.slave_path())) << list.err;
    Result set = run(both + "sh -c '" + i2cset + " -y 4 0x48 0x10 0x66 && " + i2cset + " -y 3 0x48 0x10 0x55'");
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(server.with_board([](kespsim::Board& b) { return b.generic_device().stored(0x10); }),
              std::vector<uint8_t>{0x55});
    EXPECT_EQ(second.with_board([](kespsim::Board& b) { return b.generic_device().stored(0x10); }),
              std::vector<uint8_t>{0x66});
    Result one_program = run(both + tool("i2cget") + " -y 4 0x48 0x10");
    EXPECT_EQ(one_program.out, "0x66\n") << one_program.err;
    Result missing = run(TEST_TIMING "KESPCOMM_D2XX_LIBRARY=/nonexistent " KESP_RUN_PATH " --board " +
                         server.slave_path() + " --board /nonexistent/ttyQ " + i2cdetect + " -y 1");
    EXPECT_NE(missing.status, 0);
    EXPECT_NE(missing.err.find("kesp-run: the board /nonexistent/ttyQ did not answer"), std::string::npos)
        << missing.err;
}

TEST_F(KespRunSerial, SpiSettingsReachTheBoard) {
    NEED(spi_config, tool("spi-config"), "spi-tools");
    const std::string spi_pipe = tool("spi-pipe");
    Result q = over_serial(spi_config + " -d /dev/spidev0.0 -q");
    EXPECT_EQ(q.out, "/dev/spidev0.0: mode=0, lsb=0, bits=8, speed=1000000, spiready=0\n") << q.err;
    // Seen on the board after the program has ended (the next connection resets it).
    EXPECT_EQ(over_serial(spi_config + " -d /dev/spidev0.0 -m 3 -l 1 -s 400000").status, 0);
    EXPECT_EQ(server.with_board([](kespsim::Board& b) { return b.spi_config() & 0x07; }), 0x07);
    EXPECT_EQ(server.with_board([](kespsim::Board& b) { return b.spi_clock(); }), 0x24);
    Result pipe = over_serial(spi_pipe + " -d /dev/spidev0.0 -b 2 -n 2", "ABCD");
    EXPECT_EQ(pipe.out.substr(1), "ABC");
}

TEST_F(KespRunSerial, WhyNoBoardWasFound) {
    NEED(i2cget, tool("i2cget"), "i2c-tools");
    // No board on the port: the search report's line for it.
    Result none =
        run(TEST_TIMING "KESPCOMM_D2XX_LIBRARY=/nonexistent KESPCOMM_SERIAL_PORTS=/nonexistent " KESP_RUN_PATH " " +
            i2cget + " -y 0 0x48 0x10");
    EXPECT_NE(none.status, 0);
    EXPECT_NE(none.err.find("kesp-run: no Kesp board answered"), std::string::npos) << none.err;
    EXPECT_NE(none.err.find("kesp-run:   /nonexistent: "), std::string::npos) << none.err;
    // The board's port held by another program: said so, and EBUSY.
    int held = open(server.slave_path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    NEED(python, python_with("smbus2"), "python3-smbus2");
    std::ofstream(temp_dir() + "/busy.py") << "import errno, smbus2\ntry:\n    smbus2.SMBus(0)\nexcept OSError as e:\n"
                                              "    print(errno.errorcode[e.errno])\n";
    Result busy = over_serial(python + " " + temp_dir() + "/busy.py");
    close(held);
    EXPECT_EQ(busy.out, "EBUSY\n") << busy.err;
    EXPECT_NE(busy.err.find("a port is in use by another program"), std::string::npos) << busy.err;
    EXPECT_NE(busy.err.find(server.slave_path() + ": in use by another program"), std::string::npos) << busy.err;
}

TEST_F(KespRunSerial, I2cSpeedSetsTheBoardsClock) {
    NEED(i2cget, tool("i2cget"), "i2c-tools");
    // 400 kHz exactly; 390 kHz is taken as the fastest clock below it (312.5 kHz), and said.
    Result r = over_serial("--i2c-speed 400000 " + i2cget + " -y 0 0x48 0x10");
    EXPECT_EQ(r.out, "0x01\n") << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(server.with_board([](kespsim::Board& b) { return b.scl_clock(); }), 0x24);
    r = over_serial("--i2c-speed 390000 " + i2cget + " -y 0 0x48 0x10");
    EXPECT_EQ(r.out, "0x01\n") << r.err;
    EXPECT_NE(r.err.find("kesp-run: the board's I2C clock is 312500 Hz (asked for 390000)"), std::string::npos)
        << r.err;
    for (const char* bad : {"--i2c-speed", "--i2c-speed 0 true", "--i2c-speed fast true", "--i2c-speed -5 true"})
        EXPECT_EQ(run(std::string(KESP_RUN_PATH " ") + bad).status, 2) << bad;
}

TEST_F(KespRunSerial, Smbus2Script) {
    NEED(python, python_with("smbus2"), "python3-smbus2");
    Result r = over_serial(python + " " SCRIPT_DIR "/smbus2_check.py");
    EXPECT_EQ(r.out, "smbus2: 0 failed\n") << r.err;
}

// --capture: the first process writes the file named, a later one its own
// with -PID; sigrok-cli and tshark read back what each did on the bus.
TEST(KespRunCapture, EachProcessCapturesWhatItDid) {
    NEED(i2cget, tool("i2cget"), "i2c-tools");
    if (!have_tool("sigrok-cli") || !have_tool("tshark")) GTEST_SKIP() << "sigrok-cli or tshark is not installed";
    const std::string dir = temp_dir() + "/capture";
    run("rm -rf " + dir + " && mkdir " + dir);
    const std::string vcd = dir + "/run.vcd";
    const Result r =
        run(simulate("--capture " + vcd + " sh -c '" + i2cget + " -y 0 0x48 0x10 b; " + i2cget + " -y 0 0x27 0xa0 w'"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0x01\n0xfff7\n");
    EXPECT_NE(sigrok_i2c(vcd).find("S W48 A 10 A Sr R48 A 01 N P"), std::string::npos) << sigrok_i2c(vcd);
    const std::string second = shell_output("ls " + dir + "/run-*.vcd");
    ASSERT_FALSE(second.empty());
    const std::string second_path = second.substr(0, second.find('\n'));
    EXPECT_NE(sigrok_i2c(second_path).find("S W27 A A0 A Sr R27 A F7 A FF N P"), std::string::npos)
        << sigrok_i2c(second_path);
    EXPECT_EQ(sigrok_i2c(second_path).find("W48"), std::string::npos);

    const std::string pcap = dir + "/run.pcap";
    ASSERT_EQ(run(simulate("--capture " + pcap + " " + i2cget + " -y 0 0x48 0x10 w")).status, 0);
    EXPECT_NE(tshark_i2c(pcap).find("0x48 0x00000000 9010\n0x48 0x00000001 910110\n"), std::string::npos)
        << tshark_i2c(pcap);
}

// A capture that cannot be written (a file size limit of 0, SIGXFSZ
// ignored: each write fails with EFBIG; stderr, a file here, joins stdout,
// a pipe): said on stderr once, right after the transaction whose capture
// failed; the program's own result stays.
TEST(KespRunCapture, AFailedWriteIsSaidOnce) {
    NEED(i2cget, tool("i2cget"), "i2c-tools");
    const std::string dir = temp_dir() + "/capture_limit";
    run("rm -rf " + dir + " && mkdir " + dir);
    const std::string vcd = dir + "/run.vcd";
    const std::string get = i2cget + " -y 0 0x48 0x10 b";
    const Result r = run(simulate("--capture " + vcd + " sh -c 'trap \"\" XFSZ; ulimit -f 0; exec 2>&1; " + get + "'"));
    EXPECT_EQ(r.out, "kesp-run: writing " + vcd + " failed (File too large); the capture is closed\n0x01\n") << r.err;
}

}  // namespace
