// demo6204: the console test program for Kesp boards and the QV6204.
//   demo6204             connect to real boards (USB through libftd2xx.so, then serial ports)
//   demo6204 --simulate  use the simulated board next to this program instead of USB hardware
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "console/input.h"
#include "console/menus.h"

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

void wait_for_number() {
    int any = 0;
    std::cin >> any;
}
}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--simulate") == 0) use_simulated_board(argv[0]);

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
