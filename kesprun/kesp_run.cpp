// kesp-run: starts a command with the preloaded library that serves
// /dev/i2c-N and /dev/spidevB.C from a Kesp board.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kespcomm/kespcomm.h"

namespace {

// Bounds the --board options and the KESPRUN_BOARD_n variables cleared in main. The error text for
// --board repeats the number, so both change together.
constexpr size_t kMaxServedBoards = 16;  // as the preloaded library serves

const char kHelp[] =
    "Usage: kesp-run [options] [--] COMMAND [ARGS...]\n"
    "Runs COMMAND with /dev/i2c-N and /dev/spidevB.C served by a Kesp board, so\n"
    "i2c-tools, smbus2 and spidev scripts, spi-pipe and other programs written\n"
    "for the kernel's i2c-dev and spidev drivers work unchanged.\n"
    "\n"
    "Options:\n"
    "  --simulate       use the simulated board (the D2XX stand-in next to kesp-run)\n"
    "  --board NAME     the board to use: usb:SERIAL (the USB device with that serial\n"
    "                   number), usb:#N (USB device N), usb: (the first USB board),\n"
    "                   rfc2217://HOST:PORT, kespd or kespd:NAME (a board the board server\n"
    "                   serves), or a serial device path; sets KESPCOMM_BOARD.\n"
    "                   Given again, each further board serves the next bus numbers:\n"
    "                   /dev/i2c-(N+1) and /dev/spidev(B+1).C, ... (i2cdetect -l lists them)\n"
    "  --i2c-bus N      the board's I2C bus is /dev/i2c-N (default 0)\n"
    "  --spi B.C        the board's SPI master is /dev/spidevB.C (default 0.0)\n"
    "  --i2c-speed HZ   set the board's I2C clock to HZ hertz (or the fastest clock\n"
    "                   it has below; said when it differs) on connecting\n"
    "  --listing FILE   append the traffic listing of everything COMMAND does to FILE\n"
    "  --capture FILE   capture the bus transactions into FILE (.vcd for PulseView and\n"
    "                   sigrok-cli, .pcap for Wireshark); each further process that\n"
    "                   opens the served files writes FILE with -PID before its ending\n"
    "  --version        print kesp-run's and the library's version and exit\n"
    "  --help           this text\n"
    "\n"
    "Environment:\n"
    "  KESPCOMM_BOARD         the board to use, as --board (which sets it)\n"
    "  KESPCOMM_SERIAL_PORTS  colon-separated serial device paths searched after USB\n"
    "  KESPCOMM_D2XX_LIBRARY  the D2XX library (--simulate sets it)\n"
    "  KESPCOMM_SERVER        the board server's socket (default $XDG_RUNTIME_DIR/kespd.sock);\n"
    "                         none: never use the server\n"
    "  KESPRUN_TIMING         hold,banner,idle,gross: the library's reset and read times in ms\n"
    "\n"
    "The board (KESPCOMM_BOARD, else found as the library finds it: USB first, then\n"
    "the serial ports named in KESPCOMM_SERIAL_PORTS) is connected when COMMAND first\n"
    "opens one of the files, and\n"
    "disconnected when the last one is closed or COMMAND ends. Child processes\n"
    "inherit the served files (each process connects on its own).\n"
    "While the board server kespd runs and serves the board asked for (any board\n"
    "when none is named), kesp-run uses the board through it: no reset and no\n"
    "wait on connecting, and other programs may use the board at the same time.\n"
    "\n"
    "Works: I2C_FUNCS, I2C_SLAVE, I2C_SLAVE_FORCE, I2C_PEC, I2C_RETRIES, I2C_TIMEOUT,\n"
    "I2C_RDWR (up to 42 messages of up to 8192 bytes, repeated starts, I2C_M_STOP,\n"
    "I2C_M_RECV_LEN), I2C_SMBUS quick, byte, byte data, word data, process call,\n"
    "block data, block process call and I2C block data, with PEC; read/write of the\n"
    "selected address. Faults give the library's errno (ENODEV: the board is gone).\n"
    "SPI_IOC_MESSAGE(n), SPI_IOC_RD/WR_MODE, MODE32, LSB_FIRST, BITS_PER_WORD (8),\n"
    "MAX_SPEED_HZ (reads back the clock the board really runs); read/write.\n"
    "Not supported: ten-bit addresses (I2C_TENBIT, I2C_M_TEN), SMBus host notify,\n"
    "I2C_M_RECV_LEN with a PEC byte, I2C_M_NOSTART and the other protocol-mangling\n"
    "flags, SPI modes with CS_HIGH, 3WIRE, LOOP or READY, word sizes other than 8 bits;\n"
    "programs linked statically or set-user-ID (no preloading for them).\n"
    "\n"
    "Examples:\n"
    "  kesp-run --simulate i2cdetect -y 0\n"
    "  kesp-run i2cdump -y 0 0x27 w\n"
    "  KESPCOMM_SERIAL_PORTS=/dev/ttyUSB0 kesp-run python3 my_smbus2_script.py\n";

// The directory this program's file lies in, whatever the current directory or argv[0] say:
// /usr/bin/kesp-run gives /usr/bin. readlink writes no terminating null, so the string is built
// from the returned length. When the link cannot be read, the result is the current directory.
std::string program_directory() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    std::string exe(path, static_cast<size_t>(n));
    size_t slash = exe.rfind('/');
    return slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
}

// A library next to the program (build tree) or in the package's library
// directory (installed), found from the program's own place.
std::string find_library(const std::string& dir, const char* name) {
    // The program's own directory is tried first, so a build tree uses its own library. realpath
    // makes the result absolute, so it still holds when the command changes directory. An empty
    // string means that neither place has a readable file.
    for (std::string candidate : {dir + "/" + name, dir + "/" KESPRUN_LIBS_FROM_BINDIR "/" + name}) {
        if (access(candidate.c_str(), R_OK) == 0) {
            char real[PATH_MAX];
            return realpath(candidate.c_str(), real) ? std::string(real) : candidate;
        }
    }
    return "";
}

[[noreturn]] void usage_error(const char* text, const char* arg = "") {
    std::fprintf(stderr, "kesp-run: %s%s\nTry 'kesp-run --help'.\n", text, arg);
    std::exit(2);
}

// Takes a whole decimal number up to 1000000 and leaves value alone on failure. The minus sign is
// tested because strtoul accepts it and wraps the value; *end catches trailing text, so 12x is
// refused. A null text, which main passes for a missing argument, is refused too.
bool number(const char* text, unsigned& value) {
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    unsigned long v = std::strtoul(text, &end, 10);
    if (errno || *end || text[0] == '-' || v > 1000000) return false;
    value = static_cast<unsigned>(v);
    return true;
}

// Only checks the text; main passes it on as it was typed. The range is 1 to 4294967295, the
// nonzero values of 32 unsigned bits.
bool hertz(const char* text) {
    if (!text || !*text || text[0] == '-') return false;
    char* end = nullptr;
    errno = 0;
    unsigned long v = std::strtoul(text, &end, 10);
    return !errno && !*end && v >= 1 && v <= 0xFFFFFFFFul;
}

// Splits at the first dot: 1.2 gives bus 1 and chip select 2, while 1.2.3 fails because 2.3 is no
// whole number.
bool spi_name(const char* text, unsigned& bus, unsigned& cs) {
    const char* dot = text ? std::strchr(text, '.') : nullptr;
    if (!dot) return false;
    std::string b(text, dot);
    return number(b.c_str(), bus) && number(dot + 1, cs);
}

// Listing and capture names are fixed to kesp-run's current directory here, since the command may
// change directory before the file is opened. If getcwd fails, the name stays as given.
std::string absolute(const char* path) {
    if (path[0] == '/') return path;
    char cwd[PATH_MAX];
    return getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" + path : std::string(path);
}

}  // namespace

// Reads the options, finds the preloaded library, puts the settings into environment variables and
// then becomes the command. The settings travel in the environment, so they must be in place
// before execvp.
int main(int argc, char** argv) {
    bool simulate = false;
    unsigned i2c_bus = 0, spi_bus = 0, spi_cs = 0;
    const char* listing = nullptr;
    const char* capture = nullptr;
    const char* i2c_speed = nullptr;
    std::vector<const char*> boards;  // --board, in the order given
    int i = 1;
    // Stops at the first argument without a leading dash, so options after the command's name stay
    // the command's: in kesp-run --spi 1.0 i2cdump -y 0 it stops at i2cdump with i at 3.
    for (; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--") == 0) {
            ++i;
            break;
        }
        if (a[0] != '-') break;
        if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (std::strcmp(a, "--version") == 0) {
            std::printf("kesp-run " KESPRUN_VERSION ", kespcomm library %s\n", KespLibraryVersion());
            return 0;
        } else if (std::strcmp(a, "--simulate") == 0) {
            simulate = true;
        } else if (std::strcmp(a, "--i2c-bus") == 0) {
            if (!number(i + 1 < argc ? argv[++i] : nullptr, i2c_bus)) usage_error("--i2c-bus needs a bus number");
        } else if (std::strcmp(a, "--spi") == 0) {
            if (!spi_name(i + 1 < argc ? argv[++i] : nullptr, spi_bus, spi_cs))
                usage_error("--spi needs bus.chipselect, for example 0.0");
        } else if (std::strcmp(a, "--i2c-speed") == 0) {
            i2c_speed = i + 1 < argc ? argv[++i] : nullptr;
            if (!hertz(i2c_speed)) usage_error("--i2c-speed needs a clock in hertz, for example 400000");
        } else if (std::strcmp(a, "--board") == 0) {
            // An empty name is refused because bus_list in preload.cpp takes an empty variable as
            // no name given.
            if (i + 1 >= argc || !*argv[i + 1]) usage_error("--board needs a board name");
            if (boards.size() == kMaxServedBoards) usage_error("--board is given at most 16 times");
            boards.push_back(argv[++i]);
        } else if (std::strcmp(a, "--listing") == 0) {
            if (i + 1 >= argc || !*argv[i + 1]) usage_error("--listing needs a file name");
            listing = argv[++i];
        } else if (std::strcmp(a, "--capture") == 0) {
            if (i + 1 >= argc || !*argv[i + 1]) usage_error("--capture needs a file name");
            capture = argv[++i];
        } else {
            usage_error("unknown option ", a);
        }
    }
    if (i >= argc) usage_error("no command given");

    std::string dir = program_directory();
    // Must be found before going on: the dynamic loader only complains about a preload it cannot
    // open, and the command would then run against the real device paths.
    std::string preload = find_library(dir, "libkesp_preload.so");
    if (preload.empty()) {
        std::fprintf(stderr, "kesp-run: libkesp_preload.so is neither next to %s nor in %s/%s\n", dir.c_str(),
                     dir.c_str(), KESPRUN_LIBS_FROM_BINDIR);
        return 2;
    }
    if (simulate) {
        std::string standin = find_library(dir, "libkespsim_d2xx.so");
        if (standin.empty()) {
            std::fprintf(stderr, "kesp-run: --simulate: the simulated board (libkespsim_d2xx.so) is not installed\n");
            return 2;
        }
        setenv("KESPCOMM_D2XX_LIBRARY", standin.c_str(), 1);
    }
    const char* before = std::getenv("LD_PRELOAD");
    // An LD_PRELOAD already set is kept, behind this library, so this library's open and ioctl are
    // found first.
    std::string preloads = before && *before ? preload + ":" + before : preload;
    // AddressSanitizer wants its runtime first among the loaded libraries, so when the build names
    // one it goes ahead of the preloaded library.
    const std::string sanitizer = KESPRUN_SANITIZER_RUNTIME;
    if (!sanitizer.empty()) {
        // The programs themselves are not ours: their leaks are not reported.
        preloads = sanitizer + ":" + preloads;
        // detect_leaks=0 goes after the user's own options, so that it wins over an earlier
        // setting of the same option.
        const char* options = std::getenv("ASAN_OPTIONS");
        setenv("ASAN_OPTIONS", (std::string(options ? options : "") + ":detect_leaks=0").c_str(), 1);
    }
    setenv("LD_PRELOAD", preloads.c_str(), 1);
    setenv("KESPRUN_I2C_BUS", std::to_string(i2c_bus).c_str(), 1);
    setenv("KESPRUN_SPI", (std::to_string(spi_bus) + "." + std::to_string(spi_cs)).c_str(), 1);
    // Variables for options not given are removed, so values from the shell or an outer kesp-run
    // do not reach the command.
    if (i2c_speed)
        setenv("KESPRUN_I2C_SPEED", i2c_speed, 1);
    else
        unsetenv("KESPRUN_I2C_SPEED");
    // Board i serves /dev/i2c-(N+i) and /dev/spidev(B+i).C.
    if (!boards.empty()) setenv("KESPCOMM_BOARD", boards[0], 1);
    // Without --board one board is still served, the one KESPCOMM_BOARD names or the search finds.
    setenv("KESPRUN_BOARDS", std::to_string(boards.empty() ? 1 : boards.size()).c_str(), 1);
    // Cleared up to the limit before setting: under an outer kesp-run with three boards, an inner
    // one with a single --board must not inherit KESPRUN_BOARD_1 and KESPRUN_BOARD_2.
    for (size_t n = 0; n < kMaxServedBoards; ++n) unsetenv(("KESPRUN_BOARD_" + std::to_string(n)).c_str());
    for (size_t n = 0; n < boards.size(); ++n) setenv(("KESPRUN_BOARD_" + std::to_string(n)).c_str(), boards[n], 1);
    if (listing)
        setenv("KESPRUN_LISTING", absolute(listing).c_str(), 1);
    else
        unsetenv("KESPRUN_LISTING");
    if (capture) {
        // The first process to open a served file writes FILE itself.
        setenv("KESPRUN_CAPTURE", absolute(capture).c_str(), 1);
        // Takes away a capture from an earlier run. The result is not looked at, as a file that
        // does not exist fails here too.
        std::remove(absolute(capture).c_str());
    } else {
        unsetenv("KESPRUN_CAPTURE");
    }

    // execvp looks the command up in PATH and replaces this process, so the lines after it run
    // only on failure. argv ends with a null pointer, so argv + i is a complete argument list.
    execvp(argv[i], argv + i);
    int err = errno;
    std::fprintf(stderr, "kesp-run: %s: %s\n", argv[i], std::strerror(err));
    // The shell's convention: 127 for a command not found, 126 for one that could not be started.
    return err == ENOENT ? 127 : 126;
}
