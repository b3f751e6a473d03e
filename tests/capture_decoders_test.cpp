// The capture decoders generated from the register maps, run by the field's
// own tools on captures the console records on the simulated board: the
// sigrok decoders stacked on sigrok-cli's stock i2c decoder on the VCD, the
// Lua dissectors in tshark on the pcap. Both must name the same registers
// and decode the same values, each dissector only at its own chip's address.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/bus_decoders.h"
#include "support/console_runner.h"

namespace {

// A register test on the simulated board (power-on verification, two
// writes, a conversion read from the FIFO), the generic device at 0x48 (8-bit
// 0x90): a word and a byte written and read back; and two reads no register explains: a read byte of
// a word register and a read of a code the QV6204 does not have.
const char* const kKeys =
    "C T V P T W HC 21 T W AD 3 T R FL T R FF T R FF "
    "M 2 90 20 fff0 M 5 90 20 M 1 90 01 87 M 4 90 01 M 4 4e a0 M 5 4e 00 D X\n";

// What both tools decode, in bus order: "decoder: text".
const std::vector<std::string> kDecoded = {
    // The console's connect-time writes (THRU and CAL forms name their register).
    "qv6204: Write SSHUT: 0x0008 FBGon",
    "qv6204: Write SSHUT: 0x0008 FBGon",
    "qv6204: Write THRUHI1 (HIWIPE1): 0x00ff",
    "qv6204: Write THRULO1 (LOWIPE1): 0x0000",
    "qv6204: Write THRUHI2 (HIWIPE2): 0x00ff",
    "qv6204: Write THRULO2 (LOWIPE2): 0x0000",
    "qv6204: Write FINECALTHRU1 (FINE1): 0x00cc",
    "qv6204: Write FINECALTHRU2 (FINE2): 0x0000",
    // VP: the nineteen readable registers.
    "qv6204: Read TH1: 0xf7ff",
    "qv6204: Read TL1: 0xf800",
    "qv6204: Read IH1: 0xffff",
    "qv6204: Read IL1: 0xf000",
    "qv6204: Read TH2: 0xf7ff",
    "qv6204: Read TL2: 0xf800",
    "qv6204: Read IH2: 0xffff",
    "qv6204: Read IL2: 0xf000",
    "qv6204: Read HCFG: 0xf000",
    "qv6204: Read ALMSCFG: 0xf000",
    "qv6204: Read HIWIPE1: 0xf0ff",
    "qv6204: Read LOWIPE1: 0xf000",
    "qv6204: Read HIWIPE2: 0xf0ff",
    "qv6204: Read LOWIPE2: 0xf000",
    "qv6204: Read FINE1: 0xf0cc",
    "qv6204: Read FINE2: 0xf000",
    "qv6204: Read ALMHCFG: 0xff00",
    "qv6204: Read FIFO: 0xf200 FLAG FIFO_EMPTY",
    "qv6204: Read FLAG: 0xf200 FIFO_EMPTY",
    // Fields by name, a conversion started, its results in units.
    "qv6204: Write HCFG: 0x0021 CkSel1 DacRef01",
    "qv6204: Write ADCCON: 0x0003 TEMP_DXP1 TEMP_INTERNAL",
    "qv6204: Read FLAG: 0xfa00 ADCBUSY FIFO_EMPTY",
    "qv6204: Read FIFO: 0x00c8 TEMP_INTERNAL 25 \u00b0C",
    "qv6204: Read FIFO: 0x10f0 TEMP_DXP1 30 \u00b0C",
    // The second map: one code reads and writes, low byte first, signed, in
    // mV; a byte register with a field of two bits.
    "kespsim_generic: Write LEVEL: 0xfff0 -8 mV",
    "kespsim_generic: Read LEVEL: 0xfff0 -8 mV",
    "kespsim_generic: Write CONFIG: 0x87 Alert Mode=3 Enable",
    "kespsim_generic: Read CONFIG: 0x87 Alert Mode=3 Enable",
    // What does not fit the map is said, not decoded.
    "qv6204: Read TH1: f7, expected 2 bytes",
    "qv6204: Read ff ff: command 0x00 reads no register",
};

ConsoleRun record(const char* capture) {
    ConsoleRun r = run_console(kKeys, {"--simulate", "--capture", capture});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return r;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// sigrok-cli's lines "qv6204-1: text" as "qv6204: text".
std::vector<std::string> sigrok_decoded(const std::string& vcd) {
    const std::string stack = "-P i2c:scl=scl:sda=sda,";
    const std::string out =
        shell_output("PYTHONDONTWRITEBYTECODE=1 SIGROKDECODE_DIR='" KESPCOMM_SIGROK_DECODERS "' sigrok-cli -i '" + vcd +
                     "' " + stack + "qv6204 " + stack + "kespsim_generic -A qv6204,kespsim_generic 2>&1");
    std::vector<std::string> decoded;
    for (const std::string& line : lines_of(out)) {
        const size_t instance = line.find("-1: ");
        decoded.push_back(instance == std::string::npos ? line
                                                        : line.substr(0, instance) + ": " + line.substr(instance + 4));
    }
    return decoded;
}

// tshark with the dissectors named: each record's protocol and info columns.
std::vector<std::string> tshark_columns(const std::string& pcap, const std::vector<std::string>& dissectors,
                                        const std::string& filter = "", const std::string& options = "") {
    std::string command = "tshark -r '" + pcap + "' " + options;
    for (const std::string& d : dissectors) command += " -X lua_script:" KESPCOMM_WIRESHARK_PLUGINS "/" + d + ".lua";
    if (!filter.empty()) command += " -Y '" + filter + "'";
    return lines_of(shell_output(command + " -T fields -e _ws.col.Protocol -e _ws.col.Info 2>/dev/null"));
}

TEST(CaptureDecoders, SigrokNamesTheRegistersOfBothChips) {
    if (!have_tool("sigrok-cli")) GTEST_SKIP() << "sigrok-cli is not installed";
    const ConsoleRun r = record("run.vcd");
    // Each stack's lines in bus order; sigrok-cli prints one stack's after the other's.
    const std::vector<std::string> decoded = sigrok_decoded(r.workdir + "/run.vcd");
    for (const char* decoder : {"qv6204: ", "kespsim_generic: "}) {
        std::vector<std::string> got, expected;
        for (const std::string& line : decoded)
            if (line.rfind(decoder, 0) == 0) got.push_back(line);
        for (const std::string& line : kDecoded)
            if (line.rfind(decoder, 0) == 0) expected.push_back(line);
        EXPECT_EQ(got, expected) << decoder;
    }
    EXPECT_EQ(decoded.size(), kDecoded.size());
}

TEST(CaptureDecoders, TsharkNamesTheRegistersOfBothChips) {
    if (!have_tool("tshark")) GTEST_SKIP() << "tshark is not installed";
    const ConsoleRun r = record("run.pcap");
    const std::string pcap = r.workdir + "/run.pcap";
    std::vector<std::string> decoded;
    for (const std::string& line : tshark_columns(pcap, {"qv6204", "kespsim_generic"})) {
        const size_t tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        const std::string protocol = line.substr(0, tab), info = line.substr(tab + 1);
        if (protocol.rfind("I2C", 0) == 0) continue;  // an address alone: the probes
        ASSERT_TRUE(protocol == "QV6204" || protocol == "KESPSIM_GENERIC") << line;
        if (info.rfind("Command 0x", 0) == 0) continue;  // the code written before a read
        decoded.push_back((protocol == "QV6204" ? "qv6204: " : "kespsim_generic: ") + info);
    }
    EXPECT_EQ(decoded, kDecoded);

    // One dissector alone leaves the other chip's records to the stock I2C dissector.
    const std::vector<std::string> generic_only = tshark_columns(pcap, {"qv6204"}, "i2c.addr == 0x48");
    ASSERT_EQ(generic_only.size(), 6u);
    for (const std::string& line : generic_only) EXPECT_EQ(line.rfind("I2C ", 0), 0u) << line;
    // An address chosen in the preferences is the only one taken.
    const std::vector<std::string> elsewhere =
        tshark_columns(pcap, {"qv6204"}, "i2c.addr == 0x27", "-o qv6204.address:0x26");
    ASSERT_FALSE(elsewhere.empty());
    for (const std::string& line : elsewhere) EXPECT_EQ(line.rfind("I2C ", 0), 0u) << line;
    EXPECT_EQ(tshark_columns(pcap, {"qv6204"}, "qv6204 && i2c.addr == 0x48", "-o qv6204.address:0x48").size(), 6u);
    // Fields by name, to filter on: HCFG's CkSel1 set once, in the write.
    EXPECT_EQ(tshark_columns(pcap, {"qv6204"}, "qv6204.hcfg.cksel1 == 1"),
              std::vector<std::string>{"QV6204\tWrite HCFG: 0x0021 CkSel1 DacRef01"});
    EXPECT_EQ(tshark_columns(pcap, {"qv6204"}, "qv6204.reading == 30 && qv6204.channel == \"TEMP_DXP1\"").size(), 1u);
}

}  // namespace
