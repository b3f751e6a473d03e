// kespsim: serves a simulated Kesp board on a pseudo-terminal until killed.
// Prints the slave's path as the first line of standard output.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "sim/pty_server.h"

namespace {

void print_usage() {
    std::printf(
        "usage: kespsim [--name=value | --flag] ...\n"
        "Serves a simulated Kesp board on a pseudo-terminal; the first line of output is its path.\n"
        "Settings (also taken from KESPSIM_<NAME> environment variables; options win):\n");
    for (const auto& option : kespsim::option_names()) std::printf("  --%-18s %s\n", option.name, option.help);
    std::printf(
        "  --help, -h           list the settings and exit\n"
        "Environment:\n"
        "  KESPSIM_<NAME>       each setting above (upper case, _ for -), for example KESPSIM_QV6204_ADDR=none\n"
        "  KESPSIM_USB_DEVICES  D2XX stand-in: number of USB devices (default 1)\n"
        "  KESPSIM_USB_NO_BOARD D2XX stand-in: comma-separated indices of devices without a board\n");
}

}  // namespace

int main(int argc, char** argv) {
    kespsim::BoardSettings settings;
    kespsim::apply_board_environment(settings);
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            print_usage();
            return 0;
        }
        if (arg.rfind("--", 0) != 0) {
            std::fprintf(stderr, "kespsim: unexpected argument %s\n", arg.c_str());
            return 2;
        }
        size_t eq = arg.find('=');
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
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    kespsim::PtyServer server(settings);
    std::string error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "kespsim: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s\n", server.slave_path().c_str());
    std::fflush(stdout);

    int sig = 0;
    sigwait(&signals, &sig);
    server.stop();
    return 0;
}
