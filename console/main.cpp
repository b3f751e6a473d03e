// demo6204: the console test program for Kesp boards and the QV6204.
//   demo6204             connect to real boards (USB through libftd2xx.so, then serial ports)
//   demo6204 --simulate  use the simulated board next to this program instead of USB hardware
//   demo6204 --help      the other options
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "console/input.h"
#include "console/menus.h"
#include "console/options.h"
#include "kespcomm/kespcomm.h"

namespace {
// The directory this program was started from.
std::string program_directory(const char* argv0) {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string exe = n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string(argv0);
    size_t slash = exe.rfind('/');
    return slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
}

// The stand-in next to the program (the build tree), else where it is installed.
void use_simulated_board(const char* argv0) {
    std::string directory = program_directory(argv0);
    std::string standin = directory + "/libkespsim_d2xx.so";
    if (access(standin.c_str(), F_OK) != 0) standin = directory + "/" KESPSIM_D2XX_FROM_BINDIR "/libkespsim_d2xx.so";
    setenv("KESPCOMM_D2XX_LIBRARY", standin.c_str(), 1);
}

// The search list of --port (whose paths hold no ':').
void use_serial_ports(const std::vector<std::string>& ports) {
    std::string list;
    for (const std::string& port : ports) list += (list.empty() ? "" : ":") + port;
    setenv("KESPCOMM_SERIAL_PORTS", list.c_str(), 1);
    connect_serial_ports_only = true;
}

void wait_for_number() {
    int any = 0;
    std::cin >> any;
}
}  // namespace

int main(int argc, char** argv) {
    Options options;
    const int status = parse_options(argc, argv, options);
    if (status >= 0) return status;
    if (options.simulate) use_simulated_board(argv[0]);
    if (!options.ports.empty()) use_serial_ports(options.ports);
    if (options.list) {
        print_board_list(options);
        return 0;
    }
    if (!options.listing.empty()) {
        CommLogListingFile_Open(options.listing.c_str());
        if (!CommLogListingFile_IsOpen())
            std::cout << "The listing file " << options.listing << " could not be opened." << std::endl;
    }

    try {
        menu_main();
    } catch (const InputEnded&) {
        // Standard input has ended: nothing more can be asked, so end cleanly.
    } catch (const char* text) {
        std::cout << std::endl << "*** Unhandled exception const char*" << std::endl;
        std::cout << text << std::endl << " 0) exit" << std::endl;
        wait_for_number();
    } catch (...) {
        std::cout << std::endl << "*** Unhandled exception; unknown type" << std::endl;
        std::cout << " 0) exit" << std::endl;
        wait_for_number();
    }
    return 0;
}
