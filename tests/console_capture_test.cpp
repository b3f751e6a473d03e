// The console's bus capture and servo trace, as the real program writes
// them on the simulated board: read back with sigrok-cli and tshark, and the
// trace drawn by the Python package's plot.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/bus_decoders.h"
#include "support/console_runner.h"

namespace {

// Reading rd_TH1 (0xa0) from the QV6204 at 0x4e (7-bit 0x27): 0xf7ff, high byte first.
const char* const kReadTH1 = "S W27 A A0 A Sr R27 A F7 A FF N P";

TEST(ConsoleCapture, VcdAndPcapHoldTheRegisterRead) {
    if (!have_tool("sigrok-cli") || !have_tool("tshark")) GTEST_SKIP() << "sigrok-cli or tshark is not installed";
    for (const char* name : {"run.vcd", "run.pcap"}) {
        const ConsoleRun r = run_console("c t r th1 d x\n", {"--simulate", "--capture", name});
        ASSERT_EQ(r.exit_code, 0) << r.output;
        const std::string path = r.workdir + "/" + name;
        if (std::string(name).find(".vcd") != std::string::npos) {
            const std::string decoded = sigrok_i2c(path);
            EXPECT_NE(decoded.find(kReadTH1), std::string::npos) << decoded;
        } else {
            const std::string records = tshark_i2c(path);
            EXPECT_NE(records.find("0x27 0x00000000 4ea0\n0x27 0x00000001 4ff7ff\n"), std::string::npos) << records;
        }
    }
}

// A capture onto a full disk (/dev/full under the capture's name): said on
// stderr before the next key, not again at the end, and the status is 1.
TEST(ConsoleCapture, AFullDiskIsSaidAtOnceAndEndsWithOne) {
#ifdef _WIN32
    GTEST_SKIP() << "no /dev/full";
#else
    const std::string full = std::string(TEST_BINARY_DIR) + "/console_full_" + std::to_string(::getpid()) + ".vcd";
    std::remove(full.c_str());
    ASSERT_EQ(::symlink("/dev/full", full.c_str()), 0);
    const ConsoleRun r = run_console("c t r th1 d x\n", {"--simulate", "--capture", full});
    std::remove(full.c_str());
    const std::string said = "demo6204: writing " + full + " failed (No space left on device); the capture is closed\n";
    const size_t at = r.output.find(said);
    ASSERT_NE(at, std::string::npos) << r.output;
    EXPECT_EQ(r.output.find(said, at + 1), std::string::npos) << "said once";
    // The connection's start-up reads already fail it: said before key T's menu.
    const size_t t_menu = r.output.find("QV6204 DeviceAddr");
    ASSERT_NE(t_menu, std::string::npos) << r.output;
    EXPECT_LT(at, t_menu) << r.output;
    EXPECT_EQ(r.exit_code, 1);
#endif
}

// The "# name=value" lines of a trace.
std::map<std::string, std::string> trace_settings(const std::string& text) {
    std::map<std::string, std::string> settings;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t equals = line.find('=');
        if (line.rfind("# ", 0) == 0 && equals != std::string::npos)
            settings[line.substr(2, equals - 2)] = line.substr(equals + 1);
    }
    return settings;
}

// The rows of a CSV file, each split at its commas ("#" lines left out).
std::vector<std::vector<std::string>> csv_rows(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind('#', 0) == 0) continue;
        std::vector<std::string> cells;
        std::istringstream fields(line);
        std::string cell;
        while (std::getline(fields, cell, ',')) cells.push_back(cell);
        if (!line.empty() && line.back() == ',') cells.push_back("");
        rows.push_back(cells);
    }
    return rows;
}

// A short servo run writes its settings, a row per pass and how it ended; its
// console lines stay as they were.
TEST(ConsoleCapture, ServoTraceHasARowPerPass) {
    const ConsoleRun r = run_console("C T S M 300 T S F trace.csv T S R D X\n", {"--simulate"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("\n     F) trace file [none]\n     N) print every Nth pass [1]\n"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("\ncommand: T S F trace.csv \n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("{TRIGGER}\nDeviceDataBuf16=0x0030 >  InputTargetData16=0x0020 OutputData16=0x02ff\n"),
              std::string::npos)
        << r.output;
    const std::string text = read_whole_file(r.workdir + "/trace.csv");
    const auto rows = csv_rows(text);
    ASSERT_GE(rows.size(), 20u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"time_ms", "input", "target", "band_low", "band_high", "output",
                                                 "pass", "reading", "after_write"}));
    auto settings = trace_settings(text);
    EXPECT_EQ(settings["input_register"], "rd_FIFO");
    EXPECT_EQ(settings["adc_channel"], "ADCCON_CURRENT_CS1");
    EXPECT_EQ(settings["output_register"], "wr_FINECALTHRU1");
    EXPECT_EQ(settings["initial_output"], "768");
    EXPECT_EQ(settings["target"], "32");
    EXPECT_EQ(settings["dead_band"], "1");
    EXPECT_EQ(settings["duration_ms"], "300");
    EXPECT_EQ(settings["passes"], std::to_string(rows.size() - 1));
    EXPECT_EQ(settings["ended"], "when its time was up");
    const size_t summary = r.output.find("Servo run: ");
    ASSERT_NE(summary, std::string::npos);
    EXPECT_NE(r.output.find("Servo run: " + std::to_string(rows.size() - 1) + " passes"), std::string::npos)
        << "one row per pass: " << r.output.substr(summary, 80);
    double previous_ms = -1;
    unsigned readings = 0;
    for (size_t i = 1; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), 9u) << i;
        EXPECT_EQ(rows[i][6], std::to_string(i));
        EXPECT_EQ(rows[i][2], "32");
        EXPECT_EQ(rows[i][3], "31");
        EXPECT_EQ(rows[i][4], "33");
        const double ms = std::stod(rows[i][0]);
        EXPECT_GE(ms, previous_ms);
        previous_ms = ms;
        if (rows[i][1].empty()) continue;
        ++readings;
        EXPECT_EQ(rows[i][7], std::to_string(readings)) << "the console's count of readings";
        // The first result's conversion was started before the run wrote its
        // output: it answers what the register held before.
        EXPECT_EQ(rows[i][8], readings == 1 ? "0" : "1") << i;
    }
    EXPECT_GT(readings, 10u);
    EXPECT_EQ(settings["readings"], std::to_string(readings));
    // Each reading row is the console's line of that reading: input and output.
    std::istringstream lines(r.output);
    std::string line;
    size_t row = 1;
    unsigned compared = 0;
    while (std::getline(lines, line)) {
        if (line.rfind("DeviceDataBuf16=0x", 0) != 0) continue;
        while (row < rows.size() && rows[row][1].empty()) ++row;
        ASSERT_LT(row, rows.size());
        EXPECT_EQ(std::stoul(line.substr(18, 4), nullptr, 16), std::stoul(rows[row][1])) << line;
        EXPECT_EQ(std::stoul(line.substr(line.find("OutputData16=0x") + 15, 4), nullptr, 16), std::stoul(rows[row][5]))
            << line;
        ++row;
        ++compared;
    }
    EXPECT_EQ(compared, readings);
    // --servo-trace names the file from the start.
    const ConsoleRun o = run_console("C T S M 50 T S R D X\n", {"--simulate", "--servo-trace", "o.csv"});
    EXPECT_NE(o.output.find("     F) trace file [o.csv]\n"), std::string::npos) << o.output;
    EXPECT_GE(csv_rows(read_whole_file(o.workdir + "/o.csv")).size(), 2u);
}

}  // namespace
