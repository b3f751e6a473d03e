/*
 * Turns the command line into an Options record and prints the board and port listing.
 * parse_options walks the arguments once, answers help and version on the spot and stops at the
 * first error. The environment's board is looked at only after the walk, so an explicit --board
 * wins over it. The result steers the caller: -1 means go on with the filled options, 0 that help
 * or version was printed, 2 that the command line was wrong. print_board_list works from the
 * filled options, because ports given there replace the usual search list.
 */
#include "console/options.h"

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "kespcomm/host.h"
#include "kespcomm/kespcomm.h"

namespace {

// Ends with the Environment heading because usage() appends the text of environment_help() right
// behind it.
const char* const kUsage =
    "Usage: demo6204 [options]\n"
    "The console test program for Kesp boards and the QV6204.\n"
    "\n"
    "Options:\n"
    "  --simulate      use the simulated board next to this program as the USB board\n"
    "  --port PATH     key C searches this serial port only (no USB devices); may be given\n"
    "                  more than once, the ports are searched in the order given\n"
    "  --board NAME    key C connects to this board only: usb:SERIAL (the USB device with\n"
    "                  that serial number), usb:#N (USB device N), usb: (the first USB board),\n"
    "                  rfc2217://HOST:PORT (a serial port served over the network), or a\n"
    "                  serial device path\n"
    "  --list          list the USB devices the D2XX library sees, the serial ports present\n"
    "                  and the serial ports key C searches, then exit\n"
    "  --listing FILE  start with the traffic listing on, written to FILE\n"
    "  --capture FILE  capture every bus transaction into FILE: FILE.vcd (a waveform for\n"
    "                  PulseView and sigrok-cli) or FILE.pcap (I2C messages for Wireshark)\n"
    "  --servo-trace FILE\n"
    "                  the servo run writes a trace of its passes (CSV) to FILE\n"
    "  --version       print the program's and the library's version and exit\n"
    "  --help          print this text and exit\n"
    "\n"
    "Environment:\n";

// The variables, with this system's defaults.
std::string environment_help() {
    // Built at run time from the same functions the port search uses, so the help shows the
    // defaults and the separator of the system it runs on.
    const std::string ports = serial_port_list_text(default_serial_ports());
    const char* list = serial_port_list_separator() == ':' ? "colon-separated serial device paths"
                                                           : "semicolon-separated serial port names";
    return std::string("  KESPCOMM_D2XX_LIBRARY  file name or path of the D2XX library (default ") +
           kD2xxDefaultLibraryName +
           ")\n"
           "  KESPCOMM_SERIAL_PORTS  " +
           list +
           " searched in order\n"
           "                         (default " +
           ports +
           "; --port replaces it)\n"
           "  KESPCOMM_USB_LATENCY_MS the USB chip's latency timer in ms, set when a device is opened\n"
           "                         (default 2; 0 leaves the chip's own timer)\n"
           "  KESPCOMM_BOARD         the board key C connects to, as --board (which replaces it)\n"
           "  KESPSIM_*              settings of the simulated board, with --simulate (sim/README.md)\n";
}

std::string usage() { return kUsage + environment_help(); }

// Writes to standard error, apart from the help text that was asked for, and returns 2 so that
// parse_options can report and leave in one statement.
int usage_error(const std::string& message) {
    std::cerr << "demo6204: " << message << "\n\n" << usage();
    return 2;
}

// "--name VALUE" or "--name=VALUE": true with value set when argv[i] is that option.
bool option_with_value(const char* name, int argc, char** argv, int& i, std::string& value, bool& missing) {
    const size_t n = std::strlen(name);
    // A matching prefix is not enough; the character after it decides. "--port=X" and "--port"
    // match, while "--portable" falls through to false and ends up as an unknown option.
    if (std::strncmp(argv[i], name, n) != 0) return false;
    if (argv[i][n] == '=') {
        value = argv[i] + n + 1;
    } else if (argv[i][n] != '\0') {
        return false;
    } else if (i + 1 < argc) {
        // Moves the caller's loop index on, so the value is not parsed again as an argument. It is
        // taken as it stands, even when it begins with a dash.
        value = argv[++i];
    } else {
        missing = true;
    }
    // An empty value, as in "--port=", counts as missing. The result is still true, so the caller
    // can name the option in its message instead of calling it unknown.
    missing = missing || value.empty();
    return true;
}

// Ports from the command line come first and replace the library's list entirely. source receives
// a string literal, so the pointer stays valid after the return.
std::vector<std::string> searched_ports(const Options& options, const char*& source) {
    if (!options.ports.empty()) {
        source = "--port";
        return options.ports;
    }
    // Only whether the variable is set decides the name shown; the list itself comes from
    // serial_port_search_list().
    source = std::getenv("KESPCOMM_SERIAL_PORTS") == nullptr ? "the default list" : "KESPCOMM_SERIAL_PORTS";
    return serial_port_search_list();
}

}  // namespace

int parse_options(int argc, char** argv, Options& options) {
    // Records that --board was on the command line. options.board cannot tell this later, as the
    // environment may fill it too.
    bool board_given = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        std::string value;
        bool missing = false;
        // Acts as soon as it is reached: a mistake further right goes unnoticed, but one further
        // left has already ended the parse.
        if (arg == "--help" || arg == "-h") {
            std::cout << usage();
            return 0;
        }
        if (arg == "--version") {
            std::cout << "demo6204 with kespcomm revision 0x" << std::hex << KESPCOMM_REVISION << std::dec << std::endl;
            std::cout << "demo6204 " DEMO6204_VERSION ", kespcomm library " << KespLibraryVersion() << std::endl;
            return 0;
        }
        if (arg == "--simulate") {
            options.simulate = true;
        } else if (arg == "--list") {
            options.list = true;
        } else if (option_with_value("--port", argc, argv, i, value, missing)) {
            if (missing) return usage_error("option --port needs the path of a serial port");
            const char separator = serial_port_list_separator();
            // Where the separator is ':', "--port a:b" stops here with status 2, since such a path
            // could not be told apart from two entries in a list.
            if (value.find(separator) != std::string::npos)
                return usage_error(std::string("a port path holding '") + separator + "' cannot be searched: " + value);
            // Repeated ports add up in the order given, which is the search order.
            options.ports.push_back(value);
        } else if (option_with_value("--board", argc, argv, i, value, missing)) {
            if (missing) return usage_error("option --board needs a board name");
            if (board_given) return usage_error("option --board is given once: demo6204 works with one board");
            board_given = true;
            options.board = value;
        } else if (option_with_value("--listing", argc, argv, i, value, missing)) {
            if (missing) return usage_error("option --listing needs a file name");
            // Given twice, the last name stands; the capture and trace files behave the same way.
            options.listing = value;
        } else if (option_with_value("--capture", argc, argv, i, value, missing)) {
            if (missing) return usage_error("option --capture needs a file name");
            options.capture = value;
        } else if (option_with_value("--servo-trace", argc, argv, i, value, missing)) {
            if (missing) return usage_error("option --servo-trace needs a file name");
            // Reached only when no known option matched, so "--simulate=1" is reported as unknown.
            // An empty argument has no dash and is reported as unexpected.
            options.servo_trace = value;
        } else if (arg.compare(0, 1, "-") == 0) {
            return usage_error("unknown option " + arg);
        } else {
            return usage_error("unexpected argument " + arg);
        }
    }
    if (!board_given) {
        const char* board = std::getenv("KESPCOMM_BOARD");
        if (board != nullptr) options.board = board;
    }
    // Tests board_given rather than options.board, so a board from the environment together with
    // --port is accepted and both are passed on.
    if (board_given && !options.ports.empty()) return usage_error("options --board and --port exclude each other");
    return -1;
}

void print_board_list(const Options& options) {
    // The first call has no buffer and serves to learn the length; the second fills the string,
    // which is then set to the length that call returns.
    std::string usb(KespBoardListUSB(nullptr, 0) + 1, '\0');
    usb.resize(KespBoardListUSB(usb.data(), static_cast<unsigned>(usb.size())));
    std::cout << usb;

    std::cout << "Serial ports present:" << std::endl;
    const std::vector<PresentSerialPort> present = serial_ports_present();
    for (const PresentSerialPort& port : present)
        std::cout << "  " << port.path << (port.target.empty() ? "" : " -> " + port.target) << std::endl;
    if (present.empty()) std::cout << "  (none found)" << std::endl;

    const char* source = "";
    const std::vector<std::string> searched = searched_ports(options, source);
    std::cout << "Serial ports key C searches (" << source << "):" << std::endl;
    for (const std::string& path : searched) {
        // Ports that do not exist are listed too, with a mark, because this is the list to be
        // searched and not the list of ports present.
        std::cout << "  " << path << (serial_port_exists(path) ? "" : "  (no such device)") << std::endl;
    }
    if (searched.empty()) std::cout << "  (none)" << std::endl;
}
