// demo6204: the console test program for Kesp boards and the QV6204.
//   demo6204             connect to real boards (USB through libftd2xx.so or ftd2xx.dll, then serial ports)
//   demo6204 --simulate  use the simulated board next to this program instead of USB hardware
#include <cstring>
#include <iostream>
#include <string>

#include "console/input.h"
#include "console/menus.h"
#include "console/platform/program.h"

namespace {
void use_simulated_board(const char* argv0) {
    set_environment("KESPCOMM_D2XX_LIBRARY", simulated_d2xx_path(argv0).c_str());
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
