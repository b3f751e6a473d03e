// Link benchmarks: the raw round trip on a pseudo-terminal as the limit, the
// library's read-word over the serial link and through the D2XX stand-in, the
// processor time spent waiting for a slow board, and the register test's
// exchange rate; then the same read-words on the modelled wire (the simulated
// board's realistic link at 115200: wire time, and on USB the chip's packets,
// latency timer and 1 ms frames) against the floor a bare client reaches on the
// same model, and the register test's projected time there. Prints the
// figures, then the ratios.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "device/qv6204.h"
#include "device/qv6204_tests.h"
#include "bench/modelled_usb.h"
#include "kespcomm/kespcomm.h"
#include "sim/d2xx_standin.h"

namespace {

// The portable read-word of register 0xA0 at 0x4E and the size of its reply.
const uint8_t kPortableReadWord[16] = {0xA0, 0x00, 0xA1, 0x4E, 0xA1, 0xA0, 0xA0, 0x01,
                                       0xA1, 0x4F, 0xA2, 0x01, 0xA2, 0x00, 0xA3, 0x00};
const uint8_t kNativeReadWord[6] = {0xA0, 0x05, 0x01, 0x02, 0x4E, 0xA0};

// A kespsim process serving one pseudo-terminal.
struct SimProcess {
    pid_t pid = -1;
    std::string path;

    bool start(const std::vector<std::string>& options) {
        int out[2];
        if (pipe(out) != 0) return false;
        pid = fork();
        if (pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            std::vector<char*> argv{const_cast<char*>(KESPSIM_PATH)};
            for (const auto& o : options) argv.push_back(const_cast<char*>(o.c_str()));
            argv.push_back(nullptr);
            execv(KESPSIM_PATH, argv.data());
            _exit(127);
        }
        close(out[1]);
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') path += c;
        close(out[0]);
        return !path.empty();
    }
    ~SimProcess() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

// A plain client of a kespsim terminal: raw mode, poll and read.
struct RawClient {
    int fd = -1;
    bool open_terminal(const std::string& path) {
        fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) return false;
        termios t{};
        tcgetattr(fd, &t);
        cfmakeraw(&t);
        cfsetspeed(&t, B115200);
        tcsetattr(fd, TCSANOW, &t);
        tcflush(fd, TCIFLUSH);  // the simulated board takes this as the end of reset
        drain(200);
        return true;
    }
    void drain(int ms) {
        char buf[256];
        pollfd p{fd, POLLIN, 0};
        while (poll(&p, 1, ms) > 0 && read(fd, buf, sizeof buf) > 0) {
        }
    }
    bool round_trip(const uint8_t* cmd, size_t n, size_t reply) {
        if (write(fd, cmd, n) != static_cast<ssize_t>(n)) return false;
        char buf[256];
        size_t got = 0;
        pollfd p{fd, POLLIN, 0};
        while (got < reply) {
            if (poll(&p, 1, 1000) <= 0) return false;
            ssize_t r = read(fd, buf, sizeof buf);
            if (r > 0) got += static_cast<size_t>(r);
        }
        return true;
    }
    ~RawClient() {
        if (fd >= 0) ::close(fd);
    }
};

SimProcess raw_sim, raw_slow_sim, link_sim, link_slow_sim, raw_wire_sim, link_wire_sim;
RawClient raw_client, raw_slow_client, raw_wire_client;

// Processor time of the calling thread alone: the library's own waiting,
// without the D2XX stand-in's notifier thread.
double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

bool connect_serial(const std::string& path) {
    KespBoardDisconnect();
    kespsim::standin::set_device_count(0);
    setenv("KESPCOMM_SERIAL_PORTS", path.c_str(), 1);
    return KespBoardConnectAnyRS232() == 1;
}

bool connect_usb() {
    KespBoardDisconnect();
    kespsim::standin::set_device_count(1);
    return KespBoardConnectAnyUSB() == 1;
}

void set_listing(bool on) {
    if (on) {
        CommLogListingFile_Open("/tmp/kespcomm_bench.lst");
    } else {
        CommLogListingFile_Close();
    }
    opt_KespComm_LogConsole = false;
}

void BM_Raw(benchmark::State& state, RawClient* client, const uint8_t* cmd, size_t n, size_t reply) {
    for (auto _ : state)
        if (!client->round_trip(cmd, n, reply)) state.SkipWithError("no reply");
}

enum class Link { Serial, SerialSlow, SerialWire, Usb, UsbSlow };

// The modelled links answer only at 115200: no rate search.
void force_rate(bool on) {
    KespBoardDisconnect();
    KespBoardAutoBaud(on ? 0 : 1);
    if (on) KespBoardSetBaud(115200);
}

void BM_ReadWord(benchmark::State& state, Link link, bool native, bool listing) {
    force_rate(link == Link::SerialWire);
    bool ok = link == Link::Usb || link == Link::UsbSlow ? connect_usb()
              : link == Link::Serial                     ? connect_serial(link_sim.path)
              : link == Link::SerialWire                 ? connect_serial(link_wire_sim.path)
                                                         : connect_serial(link_slow_sim.path);
    if (link == Link::UsbSlow) kespsim::standin::board(0).settings().reply_delay_us = 2000;
    if (!ok) {
        state.SkipWithError("cannot connect");
        return;
    }
    KespSupportsNativeSMBusCommands();
    bKespUseNativeSMBusCommands = native;
    set_listing(listing);
    double cpu_start = cpu_seconds(), thread_cpu_start = thread_cpu_seconds();
    auto wall_start = std::chrono::steady_clock::now();
    uint16_t word = 0;
    for (auto _ : state)
        if (!KespSMBusReadWord(0x4E, 0xA0, &word)) state.SkipWithError("read failed");
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    state.counters["cpu_per_wall"] = (cpu_seconds() - cpu_start) / wall;
    if (link == Link::UsbSlow) state.counters["thread_cpu_per_wall"] = (thread_cpu_seconds() - thread_cpu_start) / wall;
    if (link == Link::UsbSlow) state.counters["event_notification"] = kespsim::standin::chip_state(0).notification;
    set_listing(false);
    if (link == Link::UsbSlow) kespsim::standin::board(0).settings().reply_delay_us = 0;
    force_rate(false);
}

// A USB read on a board that does not answer: it waits on the library's
// event for the whole gross time-out. The wait is timed on the monotonic
// clock; it must cost no processor time (bound: kTimeoutReadCpuBound of the
// wall time on the calling thread).
constexpr double kTimeoutReadCpuBound = 0.05;

void BM_UsbReadThatTimesOut(benchmark::State& state) {
    if (!connect_usb()) {
        state.SkipWithError("cannot connect");
        return;
    }
    const unsigned idle = gnREAD_IDLE_TIMEOUT_msec, gross = gnGROSS_READSTRING_TIMEOUT_msec;
    gnREAD_IDLE_TIMEOUT_msec = 10;
    gnGROSS_READSTRING_TIMEOUT_msec = 50;
    kespsim::standin::board(0).settings().mute = true;
    const double thread_cpu_start = thread_cpu_seconds();
    auto wall_start = std::chrono::steady_clock::now();
    uint16_t word = 0;
    for (auto _ : state)
        if (KespSMBusReadWord_native(0x4E, 0xA0, &word)) state.SkipWithError("a mute board answered");
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    state.counters["thread_cpu_per_wall"] = (thread_cpu_seconds() - thread_cpu_start) / wall;
    kespsim::standin::board(0).settings().mute = false;
    gnREAD_IDLE_TIMEOUT_msec = idle;
    gnGROSS_READSTRING_TIMEOUT_msec = gross;
    KespBoardDisconnect();
}

// The modelled USB link: device 0 plugged in afresh (the chip's timer at 16 ms),
// the realistic link, answering only at 115200. `library_timer` is the value
// of KESPCOMM_USB_LATENCY_MS, or null for the library's default.
void model_device() { plug_modelled_device(115200); }

bool connect_modelled_usb(const char* library_timer) {
    model_device();
    force_rate(true);
    if (library_timer)
        setenv("KESPCOMM_USB_LATENCY_MS", library_timer, 1);
    else
        unsetenv("KESPCOMM_USB_LATENCY_MS");
    return KespBoardConnectAnyUSB() == 1;
}

void leave_modelled_usb() {
    force_rate(false);
    unsetenv("KESPCOMM_USB_LATENCY_MS");
    kespsim::BoardSettings& s = kespsim::standin::board(0).settings();
    kespsim::apply_realistic_link(s, false);
    s.answer_rates.clear();
}

// What the library left the chip set to, by benchmark name: the floor to
// compare with is the one with the same chip settings.
std::map<std::string, kespsim::standin::ChipState> chip_after;

std::string floor_name(bool native, const kespsim::standin::ChipState& chip) {
    return std::string("wire_usb_floor/") + (native ? "native" : "portable") + "_timer" +
           std::to_string(chip.latency_ms) + (chip.event_char_on && chip.event_char == 0xB0 ? "_event" : "");
}

// What the chip was set to, after the run.
void count_chip_state(benchmark::State& state, const std::string& name) {
    const kespsim::standin::ChipState chip = kespsim::standin::chip_state(0);
    chip_after[name] = chip;
    state.counters["chip_timer_ms"] = chip.latency_ms;
    state.counters["event_char"] = chip.event_char_on ? chip.event_char : -1;
}

// Connects to the modelled USB board with the library's timer setting and
// picks the SMBus form; false (the benchmark skipped) when it cannot connect.
bool start_modelled_usb(benchmark::State& state, bool native, const char* library_timer) {
    if (!connect_modelled_usb(library_timer)) {
        state.SkipWithError("cannot connect");
        leave_modelled_usb();
        return false;
    }
    KespSupportsNativeSMBusCommands();
    bKespUseNativeSMBusCommands = native;
    return true;
}

void BM_ModelledReadWord(benchmark::State& state, std::string name, bool native, const char* library_timer) {
    if (!start_modelled_usb(state, native, library_timer)) return;
    uint16_t word = 0;
    for (auto _ : state)
        if (!KespSMBusReadWord(0x4E, 0xA0, &word)) state.SkipWithError("read failed");
    count_chip_state(state, name);
    leave_modelled_usb();
}

// A bare D2XX client on the same model: write, spin on the queue count until
// the whole reply is in, read. The chip is set as given.
void BM_ModelledFloor(benchmark::State& state, const uint8_t* cmd, uint32_t n, uint32_t reply, uint8_t timer_ms,
                      bool event_char) {
    model_device();
    void* h = nullptr;
    if (FT_Open(0, &h) != 0) {
        state.SkipWithError("cannot open");
        leave_modelled_usb();
        return;
    }
    FT_SetBaudRate(h, 115200);
    FT_SetTimeouts(h, 300, 300);
    FT_SetLatencyTimer(h, timer_ms);
    FT_SetChars(h, 0xB0, event_char ? 1 : 0, 0, 0);
    uint8_t buf[64];
    for (auto _ : state) {
        uint32_t done = 0, rx = 0, tx, ev;
        FT_Write(h, const_cast<uint8_t*>(cmd), n, &done);
        while (FT_GetStatus(h, &rx, &tx, &ev) == 0 && rx < reply) {
        }
        FT_Read(h, buf, reply, &done);
        if (done != reply) state.SkipWithError("short reply");
    }
    FT_Close(h);
    leave_modelled_usb();
}

// The all-combinations register test of rd_TH1 with `mask`, its printout dropped.
void register_test_quietly(uint16_t mask) {
    std::ostringstream sink;
    std::streambuf* saved = std::cout.rdbuf(sink.rdbuf());
    Test_Register_Memory_All_Combinations("rd_TH1", 0xA0, 0x20, mask, 0xEA, 0xF200);
    std::cout.rdbuf(saved);
}

// The all-combinations register test with mask 0x003F (63 of the 65,535 values
// of mask 0xFFFF, three exchanges each) on the modelled USB link.
constexpr double kAllCombinationsScale = 65535.0 / 63.0;

void BM_ModelledAllCombinations(benchmark::State& state, std::string name, bool native, const char* library_timer) {
    if (!start_modelled_usb(state, native, library_timer)) return;
    for (auto _ : state) register_test_quietly(0x003F);
    count_chip_state(state, name);
    leave_modelled_usb();
}

void BM_AllCombinations(benchmark::State& state) {
    if (!connect_usb()) {
        state.SkipWithError("cannot connect");
        return;
    }
    bKespUseNativeSMBusCommands = false;
    for (auto _ : state) register_test_quietly(0xFFFF);
    state.counters["exchanges_per_s"] =
        benchmark::Counter(196605.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The pty round trips vary from run to run; the ratios compare medians of five runs.
void repeat_for_ratio(benchmark::internal::Benchmark* b) { b->Repetitions(5)->ReportAggregatesOnly(true); }

// Keeps each benchmark's time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> seconds;
    std::map<std::string, double> thread_cpu_per_wall;  // of the runs that count it
    // Benchmarks run several times keep their median; the others their one run.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (const auto c = r.counters.find("thread_cpu_per_wall"); c != r.counters.end())
                thread_cpu_per_wall[r.run_name.function_name] = c->second;
            const double s = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                seconds[r.run_name.function_name] = s;
            else if (r.run_type == Run::RT_Iteration && r.repetitions <= 1 && r.iterations > 0)
                seconds[r.run_name.function_name] = s;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

void print_ratio(RatioReporter& r, const char* label, const std::string& over, const std::string& under) {
    if (r.seconds.count(over) && r.seconds.count(under) && r.seconds[under] > 0)
        std::printf("%-58s %6.2f\n", label, r.seconds[over] / r.seconds[under]);
}

}  // namespace

int main(int argc, char** argv) {
    setenv("KESPCOMM_D2XX_LIBRARY", KESPSIM_D2XX_PATH, 1);
    gnDELAY_HOLDING_RESET_msec = 10;
    gnDELAY_VERSION_STRING_msec = 10;
    const std::vector<std::string> wire = {"--realistic", "--rates=115200"};
    if (!raw_sim.start({}) || !raw_slow_sim.start({"--reply-delay-us=2000"}) || !link_sim.start({}) ||
        !link_slow_sim.start({"--reply-delay-us=2000"}) || !raw_wire_sim.start(wire) || !link_wire_sim.start(wire)) {
        std::fprintf(stderr, "cannot start kespsim\n");
        return 1;
    }
    if (!raw_client.open_terminal(raw_sim.path) || !raw_slow_client.open_terminal(raw_slow_sim.path) ||
        !raw_wire_client.open_terminal(raw_wire_sim.path)) {
        std::fprintf(stderr, "cannot open the simulated board's terminal\n");
        return 1;
    }

    benchmark::RegisterBenchmark("raw/portable_16_10", BM_Raw, &raw_client, kPortableReadWord, 16, 10)
        ->Apply(repeat_for_ratio);
    benchmark::RegisterBenchmark("raw/native_6_3", BM_Raw, &raw_client, kNativeReadWord, 6, 3)->Apply(repeat_for_ratio);
    benchmark::RegisterBenchmark("serial/portable", BM_ReadWord, Link::Serial, false, false)->Apply(repeat_for_ratio);
    benchmark::RegisterBenchmark("serial/native", BM_ReadWord, Link::Serial, true, false)->Apply(repeat_for_ratio);
    benchmark::RegisterBenchmark("serial/portable_listing", BM_ReadWord, Link::Serial, false, true)
        ->Apply(repeat_for_ratio);
    benchmark::RegisterBenchmark("serial/native_listing", BM_ReadWord, Link::Serial, true, true)
        ->Apply(repeat_for_ratio);
    benchmark::RegisterBenchmark("usb/portable", BM_ReadWord, Link::Usb, false, false);
    benchmark::RegisterBenchmark("usb/native", BM_ReadWord, Link::Usb, true, false);
    benchmark::RegisterBenchmark("usb/portable_listing", BM_ReadWord, Link::Usb, false, true);
    benchmark::RegisterBenchmark("usb/native_listing", BM_ReadWord, Link::Usb, true, true);
    benchmark::RegisterBenchmark("raw_2ms_board/native_6_3", BM_Raw, &raw_slow_client, kNativeReadWord, 6, 3);
    benchmark::RegisterBenchmark("serial_2ms_board/native", BM_ReadWord, Link::SerialSlow, true, false);
    benchmark::RegisterBenchmark("usb_2ms_board/native", BM_ReadWord, Link::UsbSlow, true, false);
    benchmark::RegisterBenchmark("usb_mute_board/read_that_times_out", BM_UsbReadThatTimesOut)
        ->Iterations(10)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("usb/all_combinations_0xFFFF", BM_AllCombinations)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);

    // The modelled wire. These wait far more than they compute: timed and run by the wall clock.
    benchmark::RegisterBenchmark("wire_raw/portable_16_10", BM_Raw, &raw_wire_client, kPortableReadWord, 16, 10)
        ->Apply(repeat_for_ratio)
        ->UseRealTime();
    benchmark::RegisterBenchmark("wire_raw/native_6_3", BM_Raw, &raw_wire_client, kNativeReadWord, 6, 3)
        ->Apply(repeat_for_ratio)
        ->UseRealTime();
    benchmark::RegisterBenchmark("wire_serial/portable", BM_ReadWord, Link::SerialWire, false, false)
        ->Apply(repeat_for_ratio)
        ->UseRealTime();
    benchmark::RegisterBenchmark("wire_serial/native", BM_ReadWord, Link::SerialWire, true, false)
        ->Apply(repeat_for_ratio)
        ->UseRealTime();
    const auto ms = benchmark::kMillisecond;
    for (bool native : {false, true}) {
        for (uint8_t timer : {16, 2}) {
            for (bool event : {false, true}) {
                std::string name = floor_name(native, {timer, event, 0xB0, false});
                benchmark::RegisterBenchmark(name.c_str(), BM_ModelledFloor,
                                             native ? kNativeReadWord : kPortableReadWord, native ? 6u : 16u,
                                             native ? 3u : 10u, timer, event)
                    ->Unit(ms)
                    ->UseRealTime();
            }
        }
    }
    // The chip's own latency timer ("0": left alone) or the library's default.
    const char* const usb_timers[] = {"0", nullptr};
    auto usb_variant = [](bool native, const char* timer) {
        return std::string(native ? "native" : "portable") + (timer ? "_chip_default" : "_library_default");
    };
    for (bool native : {false, true}) {
        for (const char* timer : usb_timers) {
            std::string name = "wire_usb/" + usb_variant(native, timer);
            benchmark::RegisterBenchmark(name.c_str(), BM_ModelledReadWord, name, native, timer)
                ->Unit(ms)
                ->UseRealTime();
        }
    }
    for (bool native : {false, true}) {
        for (const char* timer : usb_timers) {
            std::string name = "wire_usb/all_combinations_0x003F_" + usb_variant(native, timer);
            benchmark::RegisterBenchmark(name.c_str(), BM_ModelledAllCombinations, name, native, timer)
                ->Iterations(1)
                ->Unit(ms)
                ->UseRealTime();
        }
    }

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nRatios to the raw round trip of the same bytes (goal: at most 1.2, 1.5 with the listing on)\n");
    print_ratio(reporter, "serial portable read-word / raw 16+10", "serial/portable", "raw/portable_16_10");
    print_ratio(reporter, "serial native read-word / raw 6+3", "serial/native", "raw/native_6_3");
    print_ratio(reporter, "serial portable read-word, listing on / raw 16+10", "serial/portable_listing",
                "raw/portable_16_10");
    print_ratio(reporter, "serial native read-word, listing on / raw 6+3", "serial/native_listing", "raw/native_6_3");
    auto& s = reporter.seconds;
    if (s.count("serial_2ms_board/native") && s.count("raw_2ms_board/native_6_3"))
        std::printf("%-58s %6.3f ms\n", "extra latency over a raw client, 2 ms board",
                    (s["serial_2ms_board/native"] - s["raw_2ms_board/native_6_3"]) * 1e3);
    // The stand-in makes the reply due exactly 2 ms after the command.
    if (s.count("usb_2ms_board/native"))
        std::printf("%-58s %6.3f ms\n", "USB: reply taken after it became due, 2 ms board",
                    (s["usb_2ms_board/native"] - 2e-3) * 1e3);

    int result = 0;
    if (reporter.thread_cpu_per_wall.count("usb_mute_board/read_that_times_out")) {
        const double cpu = reporter.thread_cpu_per_wall["usb_mute_board/read_that_times_out"];
        std::printf("%-58s %6.3f (bound %.2f)%s\n", "USB read that times out: processor time / wall time", cpu,
                    kTimeoutReadCpuBound, cpu > kTimeoutReadCpuBound ? "  OVER THE BOUND" : "");
        if (cpu > kTimeoutReadCpuBound) result = 1;
    }

    std::printf("\nThe modelled wire at 115200 (kespsim --realistic; on USB the chip's packets, timer and frames)\n");
    print_ratio(reporter, "pty: serial portable read-word / raw 16+10 (goal 1.2)", "wire_serial/portable",
                "wire_raw/portable_16_10");
    print_ratio(reporter, "pty: serial native read-word / raw 6+3 (goal 1.2)", "wire_serial/native",
                "wire_raw/native_6_3");
    struct UsbRow {
        const char* label;
        const char* run;
        bool native;
    };
    const UsbRow rows[] = {
        {"USB portable, chip's timer left at 16 ms (library setting 0)", "wire_usb/portable_chip_default", false},
        {"USB native, chip's timer left at 16 ms (library setting 0)", "wire_usb/native_chip_default", true},
        {"USB portable, library default (goal 4.8 ms)", "wire_usb/portable_library_default", false},
        {"USB native, library default (goal 1.2 ms)", "wire_usb/native_library_default", true},
    };
    std::printf("%-62s %6s %7s %6s  %s\n", "read-word", "ms", "floor", "ratio", "chip as the library left it");
    for (const UsbRow& row : rows) {
        if (!s.count(row.run) || !chip_after.count(row.run)) continue;
        const kespsim::standin::ChipState chip = chip_after[row.run];
        const std::string floor = floor_name(row.native, chip);
        if (!s.count(floor)) continue;
        std::printf("%-62s %6.2f %7.2f %6.2f  timer %u ms, event character %s\n", row.label, s[row.run] * 1e3,
                    s[floor] * 1e3, s[row.run] / s[floor], chip.latency_ms, chip.event_char_on ? "0xB0" : "off");
    }
    std::printf("Projected all-combinations register test, mask 0xFFFF (196,605 exchanges), modelled USB:\n");
    for (const char* form : {"portable", "native"}) {
        for (const char* timer : {"chip_default", "library_default"}) {
            std::string name = std::string("wire_usb/all_combinations_0x003F_") + form + "_" + timer;
            if (s.count(name))
                std::printf("  %-8s %-16s %8.1f minutes\n", form, timer, s[name] * kAllCombinationsScale / 60.0);
        }
    }
    KespBoardDisconnect();
    return result;
}
