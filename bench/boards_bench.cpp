// Several boards and the network link, timed: (1) read words on the modelled
// USB link (the stand-in's realistic link at 921,600 baud), one board alone
// and two boards each on its own thread, and the ratio of their exchanges per
// second (goal: at least 1.8); (2) a read word over a pty and over RFC 2217
// through ser2net on loopback in front of the same pty, and their ratio (goal:
// at most 1.3; ser2net's own wait for more characters, chardelay, is off). Prints a table. Argument: seconds per
// measurement (default 2).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "bench/modelled_usb.h"
#include "kespcomm/kespcomm.h"
#include "sim/d2xx_standin.h"
#include "sim/pty_server.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kQv6204 = 0x4E;

// Read words on the calling thread's board for `seconds`: how many per second.
double words_per_second(double seconds) {
    const Clock::time_point end =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    long count = 0;
    uint16_t word = 0;
    const Clock::time_point start = Clock::now();
    while (Clock::now() < end)
        if (KespSMBusReadWord(kQv6204, 0xA0, &word)) ++count;
    return static_cast<double>(count) / std::chrono::duration<double>(Clock::now() - start).count();
}

void modelled_usb(double seconds) {
    setenv("KESPCOMM_D2XX_LIBRARY", KESPSIM_D2XX_PATH, 1);
    setenv("KESPCOMM_SERIAL_PORTS", "", 1);
    plug_modelled_device(921600);
    kespsim::standin::set_device_count(2);  // device 1 takes device 0's settings
    KespBoardAutoBaud(0);
    KespBoardSetBaud(921600);
    if (KespBoardConnectByName("usb:KSIM1000") != 1) {
        std::printf("modelled USB: cannot connect\n");
        return;
    }
    KespSupportsNativeSMBusCommands();
    const double one = words_per_second(seconds);
    KespBoard* second = KespBoardOpen("usb:KSIM1001");
    if (second == nullptr) {
        std::printf("modelled USB: cannot open the second board\n");
        return;
    }
    double rates[2] = {};
    std::thread other([&] {
        KespBoardSelect(second);
        rates[1] = words_per_second(seconds);
    });
    rates[0] = words_per_second(seconds);
    other.join();
    KespBoardClose(second);
    KespBoardDisconnect();
    KespBoardAutoBaud(1);
    std::printf(
        "modelled USB link, read word       one board %8.0f/s   two boards %8.0f/s (%.0f + %.0f)   "
        "ratio %.2f (goal >= 1.8)\n",
        one, rates[0] + rates[1], rates[0], rates[1], (rates[0] + rates[1]) / one);
}

// Seconds per read word on the board `name` names.
double seconds_per_word(const std::string& name, double seconds) {
    if (KespBoardConnectByName(name.c_str()) != 1) return 0;
    KespSupportsNativeSMBusCommands();
    const double rate = words_per_second(seconds);
    KespBoardDisconnect();
    return 1 / rate;
}

void network_link(double seconds) {
    const char* ser2net = access("/usr/sbin/ser2net", X_OK) == 0 ? "/usr/sbin/ser2net" : nullptr;
    if (ser2net == nullptr) {
        std::printf("RFC 2217: ser2net is not installed\n");
        return;
    }
    kespsim::PtyServer board;
    if (!board.start()) return;
    const unsigned port = 20000 + static_cast<unsigned>(getpid() % 20000);
    const std::string config = "/tmp/boards_bench_ser2net_" + std::to_string(getpid()) + ".yaml";
    std::ofstream(config) << "connection: &board\n  accepter: telnet(rfc2217),tcp,127.0.0.1," << port
                          << "\n  connector: serialdev," << board.slave_path()
                          << ",115200n81,local\n  options:\n    chardelay: false\n";
    const pid_t pid = fork();
    if (pid == 0) {
        execl(ser2net, ser2net, "-n", "-d", "-u", "-c", config.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    usleep(300000);
    gnDELAY_HOLDING_RESET_msec = 50;  // ser2net's own purges reset the pty's board too
    const double pty = seconds_per_word(board.slave_path(), seconds);
    const double network = seconds_per_word("rfc2217://127.0.0.1:" + std::to_string(port), seconds);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    std::remove(config.c_str());
    if (pty == 0 || network == 0) {
        std::printf("RFC 2217: cannot connect\n");
        return;
    }
    std::printf("read word over the pty %7.1f us   over RFC 2217 through ser2net %7.1f us   ratio %.2f (goal <= 1.3)\n",
                pty * 1e6, network * 1e6, network / pty);
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    gnDELAY_HOLDING_RESET_msec = 10;
    gnDELAY_VERSION_STRING_msec = 50;
    modelled_usb(seconds);
    network_link(seconds);
    return 0;
}
