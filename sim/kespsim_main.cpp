// kespsim: serves a simulated Kesp board on a pseudo-terminal, or with
// --rfc2217 on a loopback TCP port, until killed. Prints the slave's path (or
// the board's rfc2217:// name) as the first line of standard output.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "sim/pty_server.h"
#include "sim/rfc2217_server.h"

namespace {

void print_usage() {
    std::printf(
        "usage: kespsim [--name=value | --flag] ...\n"
        "Serves a simulated Kesp board on a pseudo-terminal; the first line of output is its path.\n"
        "Settings (also taken from KESPSIM_<NAME> environment variables; options win):\n");
    // Two spaces, two dashes, 18 padded columns and a space put the help text at column 23, in
    // line with the fixed rows below.
    for (const auto& option : kespsim::option_names()) std::printf("  --%-18s %s\n", option.name, option.help);
    std::printf(
        "  --rfc2217=PORT       serve the board with RFC 2217 (Telnet) on 127.0.0.1:PORT instead of a pty\n"
        "                       (0: a free port); the first line of output is then rfc2217://127.0.0.1:PORT\n"
        "  --version            print kespsim's version and exit\n"
        "  --help, -h           list the settings and exit\n"
        "Environment:\n"
        "  KESPSIM_<NAME>       each setting above (upper case, _ for -), for example KESPSIM_QV6204_ADDR=none\n"
        "  KESPSIM_USB_DEVICES  D2XX stand-in: number of USB devices (default 1)\n"
        "  KESPSIM_USB_NO_BOARD D2XX stand-in: comma-separated indices of devices without a board\n");
}

// A TCP port number, or -1.
long port_number(const std::string& text) {
    char* end = nullptr;
    const long port = std::strtol(text.c_str(), &end, 10);
    // Empty text needs its own test, because strtol then leaves end on the terminating 0 and
    // returns 0, a valid port. Trailing characters, as in "80x", leave end on the x and give -1.
    return !text.empty() && *end == '\0' && port >= 0 && port <= 65535 ? port : -1;
}

}  // namespace

// Exit status is 0 after help, version or a signal, 1 when the server can't start, and 2 for a bad
// argument. Arguments are handled in order, so a bad one before --help wins.
int main(int argc, char** argv) {
    kespsim::BoardSettings settings;
    // Applied before the options are parsed, so that an option overwrites the same setting from
    // the environment.
    kespsim::apply_board_environment(settings);
    long rfc2217_port = -1;  // -1: serve on a pty
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            print_usage();
            return 0;
        }
        if (arg == "--version") {
            std::printf("kespsim %s\n", KESPSIM_VERSION);
            return 0;
        }
        if (arg == "--rfc2217" || arg.rfind("--rfc2217=", 0) == 0) {
            // A length over 9 means the form with "=", whose value starts at index 10. Otherwise
            // the next argument is consumed as the value. A missing value becomes empty text,
            // which port_number() rejects.
            std::string value = arg.size() > 9 ? arg.substr(10) : (i + 1 < argc ? argv[++i] : "");
            rfc2217_port = port_number(value);
            if (rfc2217_port < 0) {
                std::fprintf(stderr, "kespsim: --rfc2217 needs a port number (0 to 65535), not '%s'\n", value.c_str());
                return 2;
            }
            continue;
        }
        if (arg.rfind("--", 0) != 0) {
            std::fprintf(stderr, "kespsim: unexpected argument %s\n", arg.c_str());
            return 2;
        }
        size_t eq = arg.find('=');
        // For "--abc=5", eq is 5, so the name is the 3 characters from index 2 and the value is
        // "5". A flag without "=" passes an empty value.
        std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        std::string value = eq == std::string::npos ? "" : arg.substr(eq + 1);
        std::string error;
        if (!kespsim::apply_board_option(settings, name, value, &error)) {
            std::fprintf(stderr, "kespsim: %s\n", error.c_str());
            return 2;
        }
    }

    // The server thread inherits this mask; the main thread waits for the signals.
    sigset_t signals;
    sigemptyset(&signals);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, sig);
    // Has to precede start(), since a thread created earlier would keep these signals unblocked
    // and their default action would end the process before sigwait() returns.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    std::string error, name;
    std::unique_ptr<kespsim::PtyServer> pty;
    std::unique_ptr<kespsim::Rfc2217Server> network;
    if (rfc2217_port >= 0) {
        network = std::make_unique<kespsim::Rfc2217Server>(settings);
        if (network->start(static_cast<unsigned>(rfc2217_port), &error)) name = network->address();
    } else {
        pty = std::make_unique<kespsim::PtyServer>(settings);
        if (pty->start(&error)) name = pty->slave_path();
    }
    // The name is set only after a successful start, so an empty one also means failure.
    if (name.empty()) {
        std::fprintf(stderr, "kespsim: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s\n", name.c_str());
    // Output to a pipe is fully buffered, so without the flush a reader would wait for the name
    // while this process sits in sigwait().
    std::fflush(stdout);

    int sig = 0;
    sigwait(&signals, &sig);
    return 0;
}
