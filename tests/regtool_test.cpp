// kesp-reg run as a program on the simulated board: the dump of every
// readable register, --json that parses, writes by fields that keep the
// others, the watch of the ADC channels, and its errors.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "regtool/json_value.h"
#include "support/posix/kespsim_process.h"

namespace {

// The status stays -1 when the program could not be started or did not exit normally, so it
// matches none of the statuses the tests expect.
struct Outcome {
    int status = -1;
    std::string out, err;
};

// kesp-reg with args; its output and error output, and its exit status.
Outcome kesp_reg(const std::vector<std::string>& args) {
    // The process id in the name keeps test processes that run at the same time from sharing the
    // file.
    const std::string err_file = std::string(TEST_BINARY_DIR) + "/regtool_test." + std::to_string(getpid()) + ".err";
    std::string command = KESPREG_PATH;
    // The quotes keep the shell from splitting or expanding an argument; an argument must not
    // itself contain a single quote.
    for (const std::string& arg : args) command += " '" + arg + "'";
    // popen gives only the standard output, so the error output goes through a file.
    command += " 2>" + err_file;
    Outcome run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
    // pclose waits for the command to end, so the error file is complete when it is read below.
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream err(err_file);
    std::ostringstream text;
    text << err.rdbuf();
    run.err = text.str();
    unlink(err_file.c_str());
    return run;
}

// A newline at the end of the text adds no empty last line, so the line counts in the tests are
// those of the lines printed.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A board that keeps its state from one kesp-reg to the next: kespsim on a pty.
class RegTool : public ::testing::Test {
protected:
    // An empty path means that no board came up; the assertion in SetUp then keeps the test body
    // from running.
    void SetUp() override {
        pty_ = kespsim_.start({});
        ASSERT_FALSE(pty_.empty());
    }
    Outcome on_board(std::vector<std::string> args) {
        // The option goes before the command word. The vector is taken by value because it is
        // changed here.
        args.insert(args.begin(), {"--board", pty_});
        return kesp_reg(args);
    }
    // googletest makes a new fixture for each test, so a register written in one test is not seen
    // by the next.
    KespsimProcess kespsim_;
    std::string pty_;
};

TEST(RegToolDump, ListsAllNineteenReadableRegistersWithValuesAndThePowerOnCheck) {
    const Outcome run = kesp_reg({"--simulate", "dump"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 21u) << run.out;  // where the chip is, the heading, 19 registers
    EXPECT_EQ(lines[0], "QV6204 at 0x4E (7-bit 0x27)");
    EXPECT_EQ(lines[1], "REGISTER  CODE  RAW     POWER-ON  SAME  VALUE  FIELDS");
    EXPECT_EQ(lines[2], "TH1       0xA0  0xF7FF  0xF7FF    yes");
    EXPECT_EQ(lines[19], "FIFO      0x80  0xF200  0xF200    yes          channel=FLAG FIFO_EMPTY=1");
    EXPECT_EQ(lines[20], "FLAG      0xEA  0xF200  0xF200    yes          FIFO_EMPTY=1");
    // The newline and the space pin the name to the whole first column: "HCFG " alone would also
    // be found inside "ALMHCFG ".
    for (const char* name : {"TL1", "IH1", "IL1", "TH2", "HCFG", "ALMSCFG", "HIWIPE1", "LOWIPE2", "FINE1", "ALMHCFG"})
        EXPECT_NE(run.out.find(std::string("\n") + name + " "), std::string::npos) << name;
}

TEST_F(RegTool, JsonDumpParsesAndSaysWhatDiffersFromPowerOn) {
    ASSERT_EQ(on_board({"write", "HCFG", "0x0021"}).status, 0);
    const Outcome run = on_board({"--json", "dump"});
    ASSERT_EQ(run.status, 0) << run.err;
    kesp_json::Value doc;
    int line = 0;
    std::string error;
    ASSERT_TRUE(kesp_json::parse(run.out, doc, line, error)) << line << ": " << error << "\n" << run.out;
    const kesp_json::Value* registers = doc.find("registers");
    ASSERT_TRUE(registers && registers->items.size() == 19u);
    EXPECT_EQ(doc.find("device")->text, "QV6204");
    // Index 8 is HCFG's place in the dump; the name is checked first, so a change of order shows
    // as such.
    const kesp_json::Value& hcfg = registers->items[8];
    EXPECT_EQ(hcfg.find("name")->text, "HCFG");
    // 0x0021 was written and 0xF021 comes back: the top four bits read as ones, as in the power-on
    // value 0xF000.
    EXPECT_EQ(hcfg.find("raw")->text, "0xF021");
    EXPECT_FALSE(hcfg.find("is_power_on")->boolean);
    EXPECT_EQ(hcfg.find("fields")->find("CkSel1")->number, 1);
    EXPECT_EQ(hcfg.find("fields")->find("CkSel0")->number, 0);
    EXPECT_TRUE(registers->items[0].find("is_power_on")->boolean);
    EXPECT_EQ(registers->items[17].find("channel")->text, "FLAG");
}

TEST_F(RegTool, WriteByFieldsKeepsTheOtherFieldsAndReadsByNameOrCode) {
    ASSERT_EQ(on_board({"write", "HCFG", "0x0001"}).status, 0);
    // The tool has to read the register and change only the named bits: 0x0001 with 0x0020 for
    // CkSel1 and 0x0008 for AdcRef10 gives 0x0029, and DacRef01 stays set. The name is also taken
    // in lower case.
    const Outcome written = on_board({"write", "hcfg", "CkSel1=1", "AdcRef10=1"});
    ASSERT_EQ(written.status, 0) << written.err;
    EXPECT_EQ(written.out, "HCFG (0x30) <- 0x0029: CkSel1=1 AdcRef10=1 DacRef01=1\n");
    // 0xB0 is the code that reads HCFG; the write above reported 0x30, the code that writes it.
    const Outcome read = on_board({"--csv", "read", "0xB0"});
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out,
              "register,code,raw,power_on,same,value,unit,fields\n"
              "HCFG,0xB0,0xF029,0xF000,no,,,CkSel1=1;AdcRef10=1;DacRef01=1\n");
    // A second write of the register: THRUHI1 loads HIWIPE1 (and the DAC output).
    ASSERT_EQ(on_board({"write", "THRUHI1", "0x0123"}).status, 0);
    EXPECT_NE(on_board({"read", "HIWIPE1"}).out.find("HIWIPE1   0xB4  0xF123  0xF000    no"), std::string::npos);
}

TEST_F(RegTool, WatchConvertsEveryChannelInUnits) {
    // 0x0320 is 800, a sixteenth of it is 50, and 50 of 4096 is the 1.2207 %FS expected for
    // CURRENT_CS1 below.
    ASSERT_EQ(on_board({"write", "FINECALTHRU1", "0x0320"}).status, 0);  // CS1 = fine DAC 1 output / 16
    const Outcome run = on_board({"--csv", "--count", "2", "--interval", "0", "watch"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    EXPECT_EQ(lines[0],
              "time_s,TEMP_INTERNAL[degC],TEMP_DXP1[degC],CURRENT_CS1[%FS],AUXIN1[%FS],TEMP_DXP2[degC],"
              "CURRENT_CS2[%FS],AUXIN2[%FS]");
    // The text before the first comma is the time, which differs from run to run, so the
    // comparison starts at the comma.
    for (size_t i = 1; i < 3; ++i)
        EXPECT_EQ(lines[i].substr(lines[i].find(',')), ",25,30,1.2207,50,28,0,25") << lines[i];
}

// Started with posix_spawn and not through kesp_reg, because the test needs the process id to send
// the signal and must read while the program still runs.
TEST(RegToolWatch, EndsOnCtrlCAfterItsReadings) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* argv[] = {const_cast<char*>("kesp-reg"),
                    const_cast<char*>("--simulate"),
                    const_cast<char*>("--json"),
                    const_cast<char*>("--interval"),
                    const_cast<char*>("0"),
                    const_cast<char*>("watch"),
                    nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, KESPREG_PATH, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end must be closed, or the reads below would never see the
    // end of the pipe.
    close(out[1]);
    std::string first;
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n') first += c;
    kill(pid, SIGINT);  // after its first reading: it is watching
    // Its readings up to the interrupt read to the end, so that it never waits
    // on a full pipe.
    while (read(out[0], &c, 1) == 1) {
    }
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A normal exit with status 0 shows that the interrupt was handled; a process ended by the
    // signal itself would fail WIFEXITED.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    kesp_json::Value row;
    int line = 0;
    std::string error;
    ASSERT_TRUE(kesp_json::parse(first, row, line, error)) << first;
    EXPECT_EQ(row.find("TEMP_DXP1")->find("value")->number, 30);
    EXPECT_EQ(row.find("TEMP_DXP1")->find("unit")->text, "degC");
}

struct Refused {
    std::vector<std::string> args;
    int status;
    std::string error;  // the beginning of the error output
};

TEST(RegToolErrors, AreSaidAndEndWithTheirStatus) {
    const std::string bad_map = std::string(TEST_BINARY_DIR) + "/regtool_test_bad_map.json";
    // The version is also not the 1 of the other maps, yet the message expected below is the one
    // about the missing 'device'.
    std::ofstream(bad_map) << "{\n  \"format\": \"kespcomm-regmap\",\n  \"version\": 2\n}\n";
    // Status 2 goes with a request or map that is wrong in itself, 1 with ADCCON, which exists but
    // cannot be read. 0x10000 is one more than the 65535 allowed, and CkSel1 is a single bit, so 2
    // is too much.
    const Refused cases[] = {
        {{"--simulate", "read", "NOPE"}, 2, "kesp-reg: QV6204 has no register NOPE"},
        {{"--simulate", "read", "ADCCON"}, 1, "kesp-reg: ADCCON cannot be read (write-only)"},
        {{"--simulate", "write", "HCFG", "Nothing=1"}, 2, "kesp-reg: HCFG has no field Nothing"},
        {{"--simulate", "write", "HCFG", "CkSel1=2"}, 2, "kesp-reg: HCFG.CkSel1 takes 0 to 1"},
        {{"--simulate", "write", "HCFG", "0x10000"}, 2, "kesp-reg: a value for HCFG is a number from 0 to 65535"},
        {{"--simulate", "write", "FLAG", "1"}, 2, "kesp-reg: QV6204 has no register or write FLAG"},
        {{"--map", bad_map, "dump"}, 2, bad_map + ":1: the map: 'device' is missing"},
        {{"frobnicate"}, 2, "kesp-reg: unknown command frobnicate"},
    };
    for (const Refused& refused : cases) {
        const Outcome run = kesp_reg(refused.args);
        SCOPED_TRACE(refused.args.back());
        EXPECT_EQ(run.status, refused.status) << run.err;
        // Only the beginning is compared, so the program may print more after it.
        EXPECT_EQ(run.err.substr(0, refused.error.size()), refused.error) << run.err;
    }
    unlink(bad_map.c_str());
}

}  // namespace
