// demo6204: the console test program for Kesp boards and the QV6204.
//   demo6204             connect to real boards (USB through libftd2xx.so or ftd2xx.dll, then serial ports)
//   demo6204 --simulate  use the simulated board next to this program instead of USB hardware
//   demo6204 --help      the other options
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "console/input.h"
#include "console/menu_qv6204.h"
#include "console/menus.h"
#include "console/options.h"
#include "console/platform/program.h"
#include "kespcomm/kespcomm.h"
#include "kespcomm/host.h"

namespace {
void use_simulated_board(const char* argv0) {
    set_environment("KESPCOMM_D2XX_LIBRARY", simulated_d2xx_path(argv0).c_str());
}

// The search list of --port (whose names hold no separator).
void use_serial_ports(const std::vector<std::string>& ports) {
    set_environment("KESPCOMM_SERIAL_PORTS", serial_port_list_text(ports).c_str());
    connect_serial_ports_only = true;
}

std::string capture_failure() {
    std::string text(KespCaptureFailure(nullptr, 0) + 1, '\0');
    text.resize(KespCaptureFailure(&text[0], static_cast<unsigned>(text.size())));
    return text;
}

// The capture asked for on the command line, once a write failed: said on
// stderr at once (before the next key), and the program's status is 1.
bool capture_asked = false;
bool capture_failed = false;
void check_capture() {
    if (!capture_asked || capture_failed || KespCaptureIsOpen()) return;
    const std::string why = capture_failure();
    if (why.rfind("writing ", 0) != 0) return;  // closed from the menu, or a later open refused
    capture_failed = true;
    std::cerr << "demo6204: " << why << std::endl;
}

void end_capture() {
    check_capture();
    if (capture_asked && KespCaptureIsOpen() && !KespCaptureClose()) {
        capture_failed = true;
        std::cerr << "demo6204: " << capture_failure() << std::endl;
    }
}

// "cannot create NAME (REASON)": the reason.
std::string reason_of(const std::string& failure) {
    const size_t open = failure.rfind(" (");
    return open == std::string::npos ? failure : failure.substr(open + 2, failure.size() - open - 3);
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
    connect_board_name = options.board.c_str();
    if (options.list) {
        print_board_list(options);
        return 0;
    }
    if (!options.listing.empty()) {
        listing_file_name = options.listing;
        CommLogListingFile_Open(options.listing.c_str());
        if (!CommLogListingFile_IsOpen()) {
            // Asked for on the command line: a session without it would be a session lost.
            std::cout << "The listing file " << options.listing << " could not be opened." << std::endl;
            return 1;
        }
    }
    if (!options.capture.empty()) {
        capture_file_name = options.capture;
        if (!KespCaptureOpen(options.capture.c_str())) {
            std::cout << "The capture file " << options.capture << " could not be made ("
                      << (KespLastFault() == KESP_FAULT_INVALID ? std::string("its name ends in .vcd or .pcap")
                                                                : reason_of(capture_failure()))
                      << ")." << std::endl;
            return 1;
        }
        capture_asked = true;
        before_each_key(check_capture);
    }
    if (!options.servo_trace.empty()) ServoTraceFile = options.servo_trace;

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
    end_capture();
    return capture_failed ? 1 : 0;
}
