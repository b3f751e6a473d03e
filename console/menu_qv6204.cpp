/*
 * Lets a console user work one device through the global myDevice: read and write registers, test
 * them, and run a servo loop that steps an output register to bring an input reading to a target.
 * menu_Test_QV6204 hands one key to a command, and register codes come from pick_register, which
 * matches typed keys against tables. The servo settings are globals that last between menu visits.
 * Servo_Loop_Run works from them and leaves its result in last_run, so Print_Servo_Run_Summary
 * must follow it. After_Connected belongs before the menu, since it finds the device and sends its
 * setup writes.
 */
#include "console/menu_qv6204.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "console/board_state.h"
#include "console/input.h"
#include "device/qv6204_tests.h"
#include "kespcomm/host.h"

uint8_t OutputRegAddr8 = QV6204::wr_FINECALTHRU1;
// The servo's starting point, not a value that is written first: the first write comes after the
// first reading and may already be one step away.
uint16_t InitialOutputData16 = 0x0300;
// The FIFO is a special case in servo_input, which has to start conversions for it; other
// registers are simply read.
uint8_t InputRegAddr8 = QV6204::rd_FIFO;
// A bit number, not a mask: 2 makes selected_adccon_bit return 0x0004.
unsigned int ADCCONselectedBit_0_6 = 2;
uint16_t InputTargetData16 = 0x0020;
// Added when the reading is below the dead band and subtracted when it is above, so a negative
// step suits an input that falls as the output rises.
int ConvergeStep = 1;
// Half the width of the dead band, whose ends belong to it: with the target 0x0020 (32) and 1
// here, readings from 31 to 33 count as within.
int Hysteresis = 1;
int max_loop_duration_msec = 5000;
// Thins out the console lines of a run, not the trace file, which gets a row per pass.
unsigned PrintEveryNthPass = 1;
// 0 means no limit on passes. The servo menu neither shows nor changes it.
unsigned long max_loop_passes = 0;
// An empty name means that no trace is written.
std::string ServoTraceFile;

namespace {

using Q = QV6204;

const char* const kDeviceNotFound = "Check SCL/SDA connection; device not found.";

// ---- register pickers ------------------------------------------------------

struct Pick {
    const char* keys;  // upper case; no entry is the beginning of another
    uint8_t code;
};

// Keys are matched as they are typed, so "F" alone still fits four entries, "FI" fits two and
// "FI1" decides.
constexpr Pick kReadPicks[] = {
    {"AH", Q::rd_ALMHCFG},  {"AS", Q::rd_ALMSCFG},  {"FF", Q::rd_FIFO},     {"FI1", Q::rd_FINE1},
    {"FI2", Q::rd_FINE2},   {"FL", Q::rd_FLAG},     {"HC", Q::rd_HCFG},     {"HW1", Q::rd_HIWIPE1},
    {"HW2", Q::rd_HIWIPE2}, {"IH1", Q::rd_IH1},     {"IH2", Q::rd_IH2},     {"IL1", Q::rd_IL1},
    {"IL2", Q::rd_IL2},     {"LW1", Q::rd_LOWIPE1}, {"LW2", Q::rd_LOWIPE2}, {"TH1", Q::rd_TH1},
    {"TH2", Q::rd_TH2},     {"TL1", Q::rd_TL1},     {"TL2", Q::rd_TL2},
};

// Four characters, as in FCT1, is the longest that an entry can be, because pick_register reads
// into four slots.
constexpr Pick kWritePicks[] = {
    {"AD", Q::wr_ADCCON},         {"AH", Q::wr_ALMHCFG},    {"AS", Q::wr_ALMSCFG},    {"FI1", Q::wr_FINE1},
    {"FI2", Q::wr_FINE2},         {"FC1", Q::wr_FINECAL1},  {"FC2", Q::wr_FINECAL2},  {"FCT1", Q::wr_FINECALTHRU1},
    {"FCT2", Q::wr_FINECALTHRU2}, {"FT1", Q::wr_FINETHRU1}, {"FT2", Q::wr_FINETHRU2}, {"HC", Q::wr_HCFG},
    {"HT1", Q::wr_THRUHI1},       {"HT2", Q::wr_THRUHI2},   {"HW1", Q::wr_HIWIPE1},   {"HW2", Q::wr_HIWIPE2},
    {"IH1", Q::wr_IH1},           {"IH2", Q::wr_IH2},       {"IL1", Q::wr_IL1},       {"IL2", Q::wr_IL2},
    {"LD", Q::wr_LDAC},           {"LT1", Q::wr_THRULO1},   {"LT2", Q::wr_THRULO2},   {"LW1", Q::wr_LOWIPE1},
    {"LW2", Q::wr_LOWIPE2},       {"P", Q::wr_PGACAL},      {"SC", Q::wr_SCLR},       {"SS", Q::wr_SSHUT},
    {"TH1", Q::wr_TH1},           {"TH2", Q::wr_TH2},       {"TL1", Q::wr_TL1},       {"TL2", Q::wr_TL2},
};

// The menus' columns, as they are printed.
// clang-format off
const char* const kReadMenu[] = {
    " AH) ALMHCFG " " AS) ALMSCFG ",
    " FF) FIFO    " " FI1)FINE1   " " FI2)FINE2   " " FL) FLAG    ",
    " HC) HCFG    " " HW1)HIWIPE1 " " HW2)HIWIPE2 ",
    " IH1)IH1     " " IH2)IH2     " " IL1)IL1     " " IL2)IL2     ",
    " LW1)LOWIPE1 " " LW2)LOWIPE2 ",
    " TH1)TH1     " " TH2)TH2     " " TL1)TL1     " " TL2)TL2     ",
    " X)any register",
};

// Shown text only; the matching uses kWritePicks, so the two must be changed together.
// Neighbouring literals without a comma join into one printed line.
const char* const kWriteMenu[] = {
    " AD)  ADCCON       " " AH)  ALMHCFG      " " AS)  ALMSCFG      ",
    " FI1) FINE1        " " FI2) FINE2        " " FC1) FINECAL1     " " FC2) FINECAL2     ",
    " FCT1)FINECALTHRU1 " " FCT2)FINECALTHRU2 " " FT1) FINETHRU1    " " FT2) FINETHRU2    ",
    " HC)  HCFG         ",
    " HT1) THRUHI1      " " HT2) THRUHI2      " " HW1) HIWIPE1      " " HW2) HIWIPE2      ",
    " IH1) IH1          " " IH2) IH2          " " IL1) IL1          " " IL2) IL2          ",
    " LD)  LDAC         ",
    " LT1) THRULO1      " " LT2) THRULO2      " " LW1) LOWIPE1      " " LW2) LOWIPE2      ",
    " P)   PGACAL       ",
    " SC)  SCLR         " " SS)  SSHUT        ",
    " TH1) TH1          " " TH2) TH2          " " TL1) TL1          " " TL2) TL2          ",
    " X)any register",
};
// clang-format on

bool is_any_register_key(char key) { return key == 'X' || key == 'x'; }

// X: any code, typed in hexadecimal (its low 8 bits).
bool read_any_register(uint8_t& code) {
    std::cout << " regAddr(hex,8-bit):";
    unsigned typed = 0;
    if (!read_hex(typed)) return false;
    code = static_cast<uint8_t>(typed);
    return true;
}

// Reads one key at a time and stops as soon as the keys name an entry or can no longer do so, so
// no Enter is needed to mark the end. For FCT1, "F", "FC" and "FCT" each still fit an entry, and
// the fourth key completes the match. The array sizes are deduced, so a table can grow without
// other changes.
template <size_t N, size_t M>
bool pick_register(const Pick (&picks)[N], const char* const (&menu)[M], uint8_t& DeviceRegAddr8, char& cmd2,
                   char& cmd3, char& cmd4, char& cmd5) {
    char* const slots[4] = {&cmd2, &cmd3, &cmd4, &cmd5};
    // Slots that are not reached stay 0, which is how echo_picks knows where the typed keys end.
    for (char* slot : slots) *slot = 0;
    for (const char* line : menu) std::cout << line << std::endl;
    std::string typed;
    for (char* slot : slots) {
        *slot = read_key();
        // X counts in the first place only, and is tested before the table, where no entry begins
        // with X.
        if (typed.empty() && is_any_register_key(*slot)) return read_any_register(DeviceRegAddr8);
        typed += static_cast<char>(std::toupper(static_cast<unsigned char>(*slot)));
        bool fits = false;
        for (const Pick& pick : picks) {
            const std::string keys = pick.keys;
            // A full match returns at once, without waiting for a longer one; this is why no entry
            // may be the beginning of another.
            if (keys == typed) {
                DeviceRegAddr8 = pick.code;
                return true;
            }
            if (keys.compare(0, typed.size(), typed) == 0) fits = true;
        }
        // Gives up at the first key that fits nothing: "FX" ends after two keys and does not wait
        // for more.
        if (!fits) return false;
    }
    // Reached only if four keys still fit without completing an entry, which would take an entry
    // of more than four characters.
    return false;
}

// ---- echo lines --------------------------------------------------------------

std::ostream& echo_start(char key) { return std::cout << std::endl << "command: T " << key << " "; }

// The picker characters up to the first key not read, and for X the code.
void echo_picks(const char* keys, uint8_t code) {
    // A four-key pick such as FCT1 fills the array and leaves no terminator, so the length is
    // limited to 4.
    std::cout.write(keys, static_cast<std::streamsize>(strnlen(keys, 4)));
    if (is_any_register_key(keys[0])) std::cout << qv6204_hex(code, 2) << " ";
}

// The result of one pick. The keys start as zeros and stay useful after a failed pick: the servo
// commands look at the first one to tell a bad code after X from an unknown key.
struct Picked {
    uint8_t code = 0;
    char keys[4] = {0, 0, 0, 0};
};

bool pick_read(Picked& p) { return get_QV6204_regAddr_rd(p.code, p.keys[0], p.keys[1], p.keys[2], p.keys[3]); }
bool pick_write(Picked& p) { return get_QV6204_regAddr_wr(p.code, p.keys[0], p.keys[1], p.keys[2], p.keys[3]); }

// On failure the value is left untouched, which set_target and set_output_register rely on when
// they pass a setting directly. Larger numbers keep their low 16 bits: 12345 gives 0x2345.
bool read_hex16(uint16_t& value) {
    unsigned typed = 0;
    if (!read_hex(typed)) return false;
    value = static_cast<uint16_t>(typed);
    return true;
}

// ---- device menu commands ----------------------------------------------------

void hunt_for_device() {
    std::cout << "\nSearching... ";
    if (myDevice.FindDevice())
        std::cout << "Found " << myDevice.DeviceName << " at 0x" << qv6204_hex(myDevice.DeviceAddr) << std::endl;
    else {
        std::cout << kDeviceNotFound << std::endl;
        report_board_not_answering();
    }
}

// A failed pick returns without a message or a transfer. The command is echoed before the
// transfer, so it is on the console whatever the result.
void read_register(char key) {
    Picked reg;
    if (!pick_read(reg)) return;
    echo_start(key);
    echo_picks(reg.keys, reg.code);
    std::cout << std::endl;
    uint16_t data = 0;
    const bool result = myDevice.ReadWord_HiLo(reg.code, &data);
    std::cout << std::endl
              << "ReadWord_HiLo(regAddr=0x" << qv6204_hex(reg.code, 2) << " " << Q::regAddr_name(reg.code)
              << ") result = " << result;
    // The data means something only after a good transfer; otherwise it is still the 0 set above.
    if (result)
        std::cout << ", buffer = 0x" << qv6204_hex(data, 4) << " = " << data << "\n"
                  << "\t{" << Q::bitNames(reg.code, data) << "}";
    std::cout << std::endl;
    if (!result) report_board_not_answering();
}

// Register and data are both read before anything is sent, so bad input at either prompt writes
// nothing.
void write_register(char key) {
    Picked reg;
    if (!pick_write(reg)) return;
    std::cout << "\n" << Q::regAddr_name(reg.code) << " data(hex,16-bit):";
    uint16_t data = 0;
    if (!read_hex16(data)) return;
    echo_start(key);
    echo_picks(reg.keys, reg.code);
    std::cout << " " << qv6204_hex(data) << " " << std::endl;
    const bool result = myDevice.WriteWord_HiLo(reg.code, data);
    std::cout << std::endl
              << "WriteWord_HiLo(regAddr=0x" << qv6204_hex(reg.code, 2) << " " << Q::regAddr_name(reg.code)
              << ", data=0x" << qv6204_hex(data, 4) << "\n"
              << "\t{" << Q::bitNames(reg.code, data) << "}) result = " << result << std::endl;
    if (!result) report_board_not_answering();
}

using MemoryTest = void (*)(const char*, uint8_t, uint8_t, uint16_t, uint8_t, uint16_t);

// Declared ahead for WatchedTest; the definitions stand further down, beside the stream buffers
// that they compare with.
bool input_is_the_terminal();
bool output_is_the_terminal();

// Progress lines at most this often.
constexpr uint32_t kProgressEveryMs = 1000;

// On a terminal a memory test stops on Enter and shows its progress; a
// redirected output gets neither line.
struct WatchedTest {
    // Sets the two hooks independently: stopping depends on the input and progress on the output,
    // so redirecting one does not turn off the other.
    WatchedTest() {
        const bool watch_enter = input_is_the_terminal(), show = output_is_the_terminal();
        // The hint needs both: Enter must work, and there must be a terminal to show the line.
        if (watch_enter && show) std::cout << "Register test: press Enter to end it early." << std::endl;
        if (watch_enter) register_test_hooks.stop = [] { return console_take_typed_line(); };
        if (!show) return;
        const uint32_t start = tick_count_ms();
        // The times are captured by value because the constructor has returned by the time the
        // test calls this. The lambda is mutable so that it can keep the time of its last line
        // between calls.
        register_test_hooks.progress = [start, last = start](size_t done, size_t total) mutable {
            const uint32_t now = tick_count_ms();
            // Unsigned subtraction stays right when the tick count wraps past zero. The test for 0
            // also protects the division below.
            if (now - last < kProgressEveryMs || done == 0) return;
            last = now;
            // Assumes that the remaining passes take as long as those done: 1000 of 4000 passes in
            // 2 s gives 2 * 3000 / 1000 = 6 s left.
            const double left_s = (now - start) / 1000.0 * static_cast<double>(total - done) / done;
            std::cout << "[" << done << " of " << total << " passes done, about " << static_cast<long>(left_s + 0.5)
                      << " s left]" << std::endl;
        };
    }
    // Clears both hooks, so a register test run later without a WatchedTest does not pick them up.
    ~WatchedTest() { register_test_hooks = {}; }
};

// Asks for register and mask, then runs the given test on them. The two tests share this path and
// differ in the function and the echo text.
void memory_test(const char* echo, MemoryTest test) {
    Picked reg;
    if (!pick_read(reg)) return;
    std::cout << " dataMask(hex,16-bit):";
    uint16_t mask = 0;
    if (!read_hex16(mask)) return;
    std::cout << std::endl << echo;
    echo_picks(reg.keys, reg.code);
    std::cout << qv6204_hex(mask, 4) << std::endl;
    // Has to be a named object that lives past the call below, as its destructor takes the hooks
    // away.
    WatchedTest watched;
    // The test gets two codes for the register that differ in bit 7 alone, whichever form was
    // picked: 0x85 or 0x05 gives 0x85 and 0x05.
    test(Q::regAddr_name(reg.code), static_cast<uint8_t>(reg.code | 0x80), static_cast<uint8_t>(reg.code & 0x7F), mask,
         Q::rd_FLAG, 0xF200);
    std::cout << std::endl;
    report_board_not_answering();
}

// The second key of the V commands. P needs nothing more and is echoed here; M and W still need a
// register and a mask, so memory_test does their echo.
void verify_command(char key) {
    const char sub = read_key();
    switch (std::toupper(static_cast<unsigned char>(sub))) {
    case 'P':
        std::cout << std::endl << "command: T " << key << sub << std::endl;
        Verify_PowerOn_Register_Values();
        report_board_not_answering();
        break;
    case 'M': memory_test("command: T VM ", Test_Register_Memory_All_Combinations); break;
    case 'W': memory_test("command: T VW ", Test_Register_Memory_Walking_Left); break;
    default: break;
    }
}

// ---- servo -------------------------------------------------------------------

// The ADCCON word that starts one conversion of the selected channel; a bit
// number beyond the register's 16 bits selects nothing.
uint16_t selected_adccon_bit() {
    // The check comes before the shift because shifting by the width of the type or more is
    // undefined. Bit 2 gives 0x0004 and bit 16 gives 0.
    return ADCCONselectedBit_0_6 < 16 ? static_cast<uint16_t>(1u << ADCCONselectedBit_0_6) : 0;
}

void print_servo_settings() {
    std::cout << std::endl;
    std::cout << "     F) trace file [" << (ServoTraceFile.empty() ? "none" : ServoTraceFile) << "]" << std::endl;
    std::cout << "     N) print every Nth pass [" << PrintEveryNthPass << "]" << std::endl;
    std::cout << "     O) output register [" << Q::regAddr_name(OutputRegAddr8) << ", initial value 0x"
              << qv6204_hex(InitialOutputData16, 4) << "]" << std::endl;
    std::cout << "     I) input register [" << Q::regAddr_name(InputRegAddr8) << "]" << std::endl;
    std::cout << "     A) ADC input channel [ bit " << ADCCONselectedBit_0_6 << " = 0x"
              << qv6204_hex(selected_adccon_bit(), 4) << " = " << Q::ADCCON_bitNames(selected_adccon_bit()) << "]"
              << std::endl;
    std::cout << "     T) target value [0x" << qv6204_hex(InputTargetData16, 4) << "]" << std::endl;
    std::cout << "     C) ConvergeStep [" << ConvergeStep << "]" << std::endl;
    std::cout << "     H) hysteresis [" << Hysteresis << "]" << std::endl;
    std::cout << "     M) max_loop_duration_msec [" << max_loop_duration_msec << "]" << std::endl;
    std::cout << "     R) servo loop run" << std::endl;
}

// A decimal int setting: its prompt (the first part on a line of its own
// when given), the value, the echo. A bad number leaves the setting.
void set_int_setting(char key, char sub, const char* prompt_line, const char* prompt, int& setting) {
    if (prompt_line) std::cout << prompt_line << std::endl;
    std::cout << prompt;
    int typed = 0;
    if (!read_int(typed)) return;
    setting = typed;
    echo_start(key) << sub << " " << setting << " " << std::endl;
}

void set_adc_channel_bit(char key, char sub) {
    std::cout << " ADCCONselectedBit(0..6):";
    unsigned typed = 0;
    if (!read_unsigned(typed, "a decimal number from 0 to 6")) return;
    ADCCONselectedBit_0_6 = typed;
    echo_start(key) << sub << " " << ADCCONselectedBit_0_6 << " " << std::endl;
}

// A picker that fails keeps the register; one that failed on a badly typed
// code (after X) ends the command like any bad number.
void set_input_register(char key, char sub) {
    std::cout << " Servo Input register:" << std::endl;
    Picked reg;
    if (pick_read(reg))
        InputRegAddr8 = reg.code;
    else if (is_any_register_key(reg.keys[0]))
        return;
    // An unknown key also arrives here: the register is unchanged, and the echo shows the keys
    // that were typed.
    echo_start(key) << sub << " ";
    echo_picks(reg.keys, reg.code);
    std::cout << std::endl;
}

// Both settings change only once the initial value has been typed well.
void set_output_register(char key, char sub) {
    std::cout << " Servo Output register:" << std::endl;
    Picked reg;
    // The outcome is kept rather than acted on at once, because an unknown key still lets the user
    // change the initial value and leaves just the register as it was.
    const bool picked = pick_write(reg);
    if (!picked && is_any_register_key(reg.keys[0])) return;
    std::cout << " initial data(hex,16-bit):";
    if (!read_hex16(InitialOutputData16)) return;
    if (picked) OutputRegAddr8 = reg.code;
    echo_start(key) << sub << " ";
    echo_picks(reg.keys, reg.code);
    std::cout << qv6204_hex(InitialOutputData16, 4) << " " << std::endl;
}

void set_target(char key, char sub) {
    std::cout << " Target value(hex,16-bit):";
    if (!read_hex16(InputTargetData16)) return;
    echo_start(key) << sub << " " << qv6204_hex(InputTargetData16, 4) << " " << std::endl;
}

void set_print_every(char key, char sub) {
    std::cout << " print every Nth pass (1 = every pass):";
    unsigned typed = 0;
    if (!read_unsigned(typed, "a decimal number, 1 or more")) return;
    // Zero is stored as 1, so the menu shows what the run will do, which is to print every pass.
    PrintEveryNthPass = typed == 0 ? 1 : typed;
    echo_start(key) << sub << " " << PrintEveryNthPass << " " << std::endl;
}

// The file name is one word (no blanks), like every other typed value.
void set_trace_file(char key, char sub) {
    std::cout << " trace file (- for none):";
    std::string typed;
    // Extraction fails here when the input has ended, and the exception leaves the menus instead
    // of asking again.
    if (!(std::cin >> typed)) throw InputEnded{};
    ServoTraceFile = typed == "-" ? std::string() : typed;
    echo_start(key) << sub << " " << typed << " " << std::endl;
}

// Handles one setting or one run per visit; the settings are globals, so several can be changed
// over several visits before R.
void servo_command(char key) {
    print_servo_settings();
    const char sub = read_key();
    switch (std::toupper(static_cast<unsigned char>(sub))) {
    case 'A': set_adc_channel_bit(key, sub); break;
    case 'C': set_int_setting(key, sub, " ConvergeStep:", " initial data(dec,int):", ConvergeStep); break;
    case 'H': set_int_setting(key, sub, nullptr, " Hysteresis value(decimal):", Hysteresis); break;
    case 'M':
        set_int_setting(key, sub, " max_loop_duration_msec:", " initial data(dec,int):", max_loop_duration_msec);
        break;
    case 'I': set_input_register(key, sub); break;
    case 'O': set_output_register(key, sub); break;
    case 'T': set_target(key, sub); break;
    case 'R':
        // The echo comes between the run's own lines and its summary, which is why the run leaves
        // its result in last_run rather than printing it.
        Servo_Loop_Run();
        echo_start(key) << sub << " " << std::endl;
        Print_Servo_Run_Summary();
        break;
    case 'N': set_print_every(key, sub); break;
    case 'F': set_trace_file(key, sub); break;
    default: break;
    }
}

// ---- servo run -----------------------------------------------------------------

// What one servo run did, for its summary line.
struct ServoRun {
    // Counts a pass when it begins, so one without a reading or with a failed transfer is
    // included.
    unsigned long passes = 0;
    unsigned long readings = 0;  // passes with an input value
    // Conversions asked for, counted before the write that starts them.
    unsigned long triggers = 0;
    // Begins as InitialOutputData16 and is moved by servo_step on passes with a reading.
    uint16_t output = 0;
    // False until a reading has led to an output write; the summary then says that the output was
    // not written.
    bool written = false;
    // -1 means that no reading has been within the dead band so far. Once set it stays, even if
    // later readings leave the band.
    long long settled_ms = -1;  // first reading within the dead band, since the start
    unsigned long settled_reading = 0;
    // The order must match the texts in ending_text, which uses the value as an index. time_up is
    // the default because the loop's own condition ends the run without setting it.
    enum class End { time_up, enter, board_gone, pass_limit } end = End::time_up;
    uint32_t elapsed_ms = 0;
    bool read_this_pass = false;  // the last pass had a reading: this one
    uint16_t reading = 0;
    // The reading was taken (for the FIFO: its conversion started) after the
    // run's first output write, so it answers the run's output, not what the
    // register held before.
    bool reading_after_write = false;
    // Noted when a conversion is started and copied to reading_after_write when its result is
    // read, which happens in a later pass.
    bool trigger_after_write = false;
};

const char* ending_text(ServoRun::End end) {
    static const char* const endings[] = {"when its time was up", "by Enter", "early: the board is not answering",
                                          "after its pass limit"};
    return endings[static_cast<int>(end)];
}

// The trace of one run: its settings in "# name=value" lines, then a CSV row
// per pass, written as the run goes, then "# " lines on how the run ended.
// Values are decimal; the console shows them in hex.
class ServoTrace {
public:
    // With no path, or one that cannot be opened, the stream stays closed and row and end do
    // nothing, so the run goes on without a trace.
    explicit ServoTrace(const std::string& path) {
        if (path.empty()) return;
        out_.open(path, std::ios::out | std::ios::trunc);
        if (!out_) {
            std::cout << "The servo trace file " << path << " could not be opened." << std::endl;
            return;
        }
        write_settings();
        out_ << "time_ms,input,target,band_low,band_high,output,pass,reading,after_write\n";
    }
    // With the default target and hysteresis, a reading of 40 at 12345 us in pass 7 might give
    // "12.345,40,32,31,33,767,7,4,1". A pass without a reading leaves the input, reading and
    // after_write columns empty but keeps their commas, so the columns stay aligned.
    void row(uint32_t elapsed_us, const ServoRun& run) {
        if (!out_.is_open()) return;
        char time[32];
        std::snprintf(time, sizeof time, "%u.%03u", elapsed_us / 1000, elapsed_us % 1000);
        out_ << time << ',';
        if (run.read_this_pass) out_ << run.reading;
        out_ << ',' << InputTargetData16 << ',' << int(InputTargetData16) - Hysteresis << ','
             << int(InputTargetData16) + Hysteresis << ',' << run.output << ',' << run.passes << ',';
        if (run.read_this_pass)
            out_ << run.readings << ',' << (run.reading_after_write ? 1 : 0);
        else
            out_ << ',';
        out_ << '\n';
    }
    void end(const ServoRun& run, const char* ending) {
        if (!out_.is_open()) return;
        out_ << "# passes=" << run.passes << "\n# readings=" << run.readings << "\n# elapsed_ms=" << run.elapsed_ms
             << "\n# ended=" << ending << '\n';
    }

private:
    void write_settings() {
        out_ << "# demo6204 servo trace\n";
        out_ << "# input_register=" << Q::regAddr_name(InputRegAddr8) << '\n';
        // The channel matters for the FIFO alone, since other input registers are read without
        // starting a conversion.
        if (InputRegAddr8 == Q::rd_FIFO) out_ << "# adc_channel=" << adc_channel_name() << '\n';
        out_ << "# output_register=" << Q::regAddr_name(OutputRegAddr8) << '\n';
        out_ << "# initial_output=" << InitialOutputData16 << "\n# target=" << InputTargetData16
             << "\n# dead_band=" << Hysteresis << "\n# step=" << ConvergeStep
             << "\n# duration_ms=" << max_loop_duration_msec << '\n';
    }
    // Cuts the blanks that end the bit names, so the value in the trace has no trailing space. No
    // names at all gives "none".
    static std::string adc_channel_name() {
        std::string names = Q::ADCCON_bitNames(selected_adccon_bit());
        while (!names.empty() && names.back() == ' ') names.pop_back();
        return names.empty() ? "none" : names;
    }
    std::ofstream out_;
};

// Written at the end of Servo_Loop_Run and read by Print_Servo_Run_Summary. Before any run it
// holds the defaults, with 0 passes.
ServoRun last_run;

// The menus' input is the program's own terminal (tests put a stream of
// their own in place of std::cin's buffer).
std::streambuf* const program_input = std::cin.rdbuf();
// Both tests are needed: a replaced buffer must not let the real terminal's Enter end a run that
// takes its input elsewhere.
bool input_is_the_terminal() { return std::cin.rdbuf() == program_input && console_input_is_terminal(); }
std::streambuf* const program_output = std::cout.rdbuf();
bool output_is_the_terminal() { return std::cout.rdbuf() == program_output && console_output_is_terminal(); }

// The callers pass the count before it is increased, so the first one prints: with 10 the counts
// 0, 10, 20 do. Testing for 1 or less first also keeps 0 away from the remainder.
bool printed_this_time(unsigned long count) { return PrintEveryNthPass <= 1 || count % PrintEveryNthPass == 0; }

enum class Input { value, none, failed };

// The input of one servo pass. none: the FIFO held no result (a conversion
// is then started unless one is already running); failed: a transfer failed.
Input servo_input(uint16_t& value, ServoRun& run) {
    // With the FIFO a reading takes at least two passes if it starts empty: one starts the
    // conversion and a later one collects the result. If that start came before the first output
    // write, the result is marked as not after the write, even though it may be read later.
    if (!myDevice.ReadWord_HiLo(InputRegAddr8, &value)) return Input::failed;
    if (InputRegAddr8 != Q::rd_FIFO) {
        // A plain register is read now, so it is enough that an output write has been made by now.
        run.reading_after_write = run.written;
        return Input::value;
    }
    if ((value & Q::FIFO_Tag_Mask) != Q::FIFO_F) {
        // The tag bits have to go before the comparison with the target, which would otherwise see
        // them as part of the reading.
        value &= Q::FIFO_Data_Mask;
        run.reading_after_write = run.trigger_after_write;
        return Input::value;
    }
    // An empty FIFO with a conversion running just needs another pass; starting a second one here
    // would not bring the result.
    if (value & Q::FLAG_ADCBUSY) return Input::none;
    if (printed_this_time(run.triggers++)) std::cout << "{TRIGGER}" << std::endl;
    // Taken at the start of the conversion, not at the reading, because the conversion measures
    // the state of that moment.
    run.trigger_after_write = run.written;
    return myDevice.WriteWord_HiLo(Q::wr_ADCCON, selected_adccon_bit()) ? Input::none : Input::failed;
}

// The reading against the target: '>' above the dead band, '<' below, '=' within.
char servo_compare(uint16_t input) {
    // The sums are done in int, so the band may reach below 0 or above 0xFFFF without wrapping:
    // target 0 with hysteresis 1 gives -1 to 1.
    const int reading = input;
    const int target = InputTargetData16;
    if (reading > target + Hysteresis) return '>';
    if (reading < target - Hysteresis) return '<';
    return '=';
}

// From 0x0300 with a step of 1, a reading above the band gives 0x02FF and one below gives 0x0301.
// The result is cut to 16 bits.
uint16_t servo_step(char comparison, uint16_t output) {
    if (comparison == '>') return static_cast<uint16_t>(output - ConvergeStep);
    if (comparison == '<') return static_cast<uint16_t>(output + ConvergeStep);
    return output;
}

// One pass; false when a transfer failed and the board no longer answers.
bool servo_pass(ServoRun& run, uint32_t start) {
    uint16_t DeviceDataBuf16 = 0;
    // The run object lasts over the passes, so this must be cleared first, or the trace would
    // repeat the last reading in a pass that had none.
    run.read_this_pass = false;
    const Input input = servo_input(DeviceDataBuf16, run);
    // A failed transfer does not end the run by itself: while the board still answers, the next
    // pass tries again.
    if (input == Input::failed) return board_silence() == BoardSilence::answering;
    if (input == Input::none) return true;
    const char comparison = servo_compare(DeviceDataBuf16);
    run.output = servo_step(comparison, run.output);
    run.read_this_pass = true;
    run.reading = DeviceDataBuf16;
    // Just the first such reading is noted. Its number is readings + 1 because the count goes up
    // further down.
    if (comparison == '=' && run.settled_ms < 0) {
        run.settled_ms = static_cast<long long>(tick_count_ms() - start);
        run.settled_reading = run.readings + 1;
    }
    if (printed_this_time(run.readings++))
        std::cout << "DeviceDataBuf16=0x" << qv6204_hex(DeviceDataBuf16, 4) << " " << comparison << " "
                  << " InputTargetData16=0x" << qv6204_hex(InputTargetData16, 4) << " OutputData16=0x"
                  << qv6204_hex(run.output, 4) << std::endl;
    run.written = true;
    // The output is written on every pass with a reading, also when it has not changed. As the
    // reading has been counted by now, a failure here affects only whether the run goes on.
    if (!myDevice.WriteWord_HiLo(OutputRegAddr8, run.output)) return board_silence() == BoardSilence::answering;
    return true;
}

std::string counted(unsigned long n, const char* one, const char* more) {
    return std::to_string(n) + " " + (n == 1 ? one : more);
}

void print_servo_summary(const ServoRun& run) {
    std::cout << "Servo run: " << counted(run.passes, "pass", "passes") << " in " << run.elapsed_ms << " ms, "
              << counted(run.readings, "reading", "readings") << ", ended " << ending_text(run.end) << "; ";
    // A run can end before any reading, for example when its time is 0; the output is then just
    // the initial value, and the text says so.
    if (run.written)
        std::cout << "last output 0x" << qv6204_hex(run.output, 4) << "; ";
    else
        std::cout << "output 0x" << qv6204_hex(run.output, 4) << " not written; ";
    if (run.settled_ms >= 0)
        std::cout << "first within the dead band after " << run.settled_ms << " ms, at reading " << run.settled_reading
                  << "." << std::endl;
    else
        std::cout << "never within the dead band." << std::endl;
}

}  // namespace

bool get_QV6204_regAddr_rd(uint8_t& DeviceRegAddr8, char& cmd2, char& cmd3, char& cmd4, char& cmd5) {
    return pick_register(kReadPicks, kReadMenu, DeviceRegAddr8, cmd2, cmd3, cmd4, cmd5);
}

bool get_QV6204_regAddr_wr(uint8_t& DeviceRegAddr8, char& cmd2, char& cmd3, char& cmd4, char& cmd5) {
    return pick_register(kWritePicks, kWriteMenu, DeviceRegAddr8, cmd2, cmd3, cmd4, cmd5);
}

// Repeats servo_pass until the time is up, Enter is pressed, the pass limit is reached or the
// board stops answering. These are looked at between passes, so a pass under way is finished first
// and the elapsed time can go past the limit.
void Servo_Loop_Run() {
    ServoRun run;
    run.output = InitialOutputData16;
    const bool watch_enter = input_is_the_terminal();
    if (watch_enter) std::cout << "Servo run: press Enter to end it early." << std::endl;
    // Opened before the start times are taken, so the time needed to open the file and write its
    // settings is not part of the run.
    ServoTrace trace(ServoTraceFile);
    const uint32_t start = tick_count_ms();
    const uint32_t start_us = tick_count_us();
    // The difference of the ticks is unsigned and then widened, so comparing it with a zero or
    // negative duration works and gives no passes.
    while (static_cast<long long>(tick_count_ms() - start) < max_loop_duration_msec) {
        if (watch_enter && console_take_typed_line()) {
            run.end = ServoRun::End::enter;
            break;
        }
        // Tested before the count goes up, so a limit of 3 allows exactly three passes.
        if (max_loop_passes != 0 && run.passes == max_loop_passes) {
            run.end = ServoRun::End::pass_limit;
            break;
        }
        ++run.passes;
        const bool answering = servo_pass(run, start);
        // Comes before the test for a silent board, so the pass that ended the run has its row
        // too.
        trace.row(tick_count_us() - start_us, run);
        if (!answering) {
            run.end = ServoRun::End::board_gone;
            break;
        }
    }
    run.elapsed_ms = tick_count_ms() - start;
    trace.end(run, ending_text(run.end));
    // Stored last, when the ending and the elapsed time are set.
    last_run = run;
}

// The board is reported on only if its silence ended the run, and after the summary that mentions
// it.
void Print_Servo_Run_Summary() {
    print_servo_summary(last_run);
    if (last_run.end == ServoRun::End::board_gone) report_board_not_answering();
}

// The clock is set before the search, because the search already talks to the device. If nothing
// is found it returns early, and the setup writes are not sent.
void After_Connected() {
    std::cout << "\nSearching for " << myDevice.DeviceName;
    if (!myDevice.Supports_SCL_400KHz)
        std::cout << (myDevice.Select_SCL_100KHz() ? " (SCL=100KHz) " : " (failed to set SCL to 100KHz) ");
    std::cout << "...\n";
    if (!myDevice.FindDevice()) {
        std::cout << kDeviceNotFound << std::endl;
        report_board_not_answering();
        return;
    }
    std::cout << "Found " << myDevice.DeviceName << " at 0x" << qv6204_hex(myDevice.DeviceAddr, 2) << std::endl;
    std::cout << std::endl;
    std::cout << "       Note: when using QV6204EVKIT with VELTUSB," << std::endl;
    std::cout << "             connect 5V DVDD supply to AVDD." << std::endl;
    std::cout << std::endl;
    // The map's setup writes: they put the DAC registers into their expected state.
    for (const qv6204_map::Write& write : qv6204_map::setup_writes) myDevice.WriteWord_HiLo(write.code, write.value);
}

// Shows the menu and carries out one command; menu_connected's loop has to call it again for the
// next.
void menu_Test_QV6204() {
    std::cout << std::endl;
    std::cout << myDevice.DeviceName << " DeviceAddr=0x" << qv6204_hex(myDevice.DeviceAddr) << std::endl;
    std::cout << "   ?) Hunt for active devices" << std::endl;
    std::cout << "   R) Read register" << std::endl;
    std::cout << "   W) Write register" << std::endl;
    std::cout << "   S) Servo loop" << std::endl;
    std::cout << "   VP) Verify Power-On Register Values" << std::endl;
    std::cout << "   VM reg mask) Verify Register Memory Persistence, All Combinations ..." << std::endl;
    std::cout << "   VW reg mask) Verify Register Memory Persistence, Walking-One's test ..." << std::endl;
    std::cout << "   .) Exit this menu" << std::endl;
    // Kept as typed, because the echo lines repeat it; only the switch looks at the upper-case
    // form.
    const char key = read_key();
    switch (std::toupper(static_cast<unsigned char>(key))) {
    case '?': hunt_for_device(); break;
    case 'R': read_register(key); break;
    case 'W': write_register(key); break;
    case 'S': servo_command(key); break;
    case 'V': verify_command(key); break;
    default: break;
    }
}
