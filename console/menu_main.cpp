// The main menu, the debug-messages menu, the timing menu and the connected-board menu.
#include <cctype>
#include <cstdio>
#include <iostream>
#include <string>

#include "console/board_state.h"
#include "console/input.h"
#include "console/menus.h"
#include "console/menu_qv6204.h"
#include "kespcomm/kespcomm.h"

namespace {
// Room for 39 characters and the terminator that printing it as a C string needs.
char board_banner_buffer[40];
// Holds the log comment that menu_timing formats. The longest, gnGROSS_READSTRING_TIMEOUT_msec
// with a ten-digit value, takes 44 characters and a terminator.
char strbuf[100];

// Folds the case, so the switches and timing_settings need to hold just the upper-case keys. The
// inner cast keeps a negative char away from toupper, which is not defined for it.
char read_upper_key() { return static_cast<char>(std::toupper(static_cast<unsigned char>(read_key()))); }

// The search report's lines, indented under the line that they explain.
void print_search_report() {
    // The call without a buffer serves to get the report's length; the one added to it leaves room
    // for a terminator.
    std::string text(KespBoardSearchReport(nullptr, 0) + 1, '\0');
    // The second call fills the string, and its result cuts the string back to the report itself,
    // without the spare character.
    text.resize(KespBoardSearchReport(text.data(), static_cast<unsigned>(text.size())));
    for (size_t begin = 0; begin < text.size();) {
        // A last line without a newline gives npos: substr then takes the rest of the text, and
        // begin moves to the end. A report of "ab", a newline and "cd" prints two indented lines;
        // an empty report prints none.
        const size_t end = text.find('\n', begin);
        std::cout << "  " << text.substr(begin, end - begin) << std::endl;
        begin = end == std::string::npos ? text.size() : end + 1;
    }
}

}  // namespace

bool connect_serial_ports_only = false;
// Both listing toggles use this name, the one in the debug-messages menu and the one in the log
// menu.
std::string listing_file_name = "Test_KespLogListing.lst";
std::string capture_file_name = "Test_KespBusCapture.vcd";
// Must not be null, since connect_and_run reads its first character. A name that is not empty
// takes precedence over connect_serial_ports_only.
const char* connect_board_name = "";

namespace {

// Holds the connection for one visit to menu_connected: it connects, runs that menu until it
// returns, then disconnects.
void connect_and_run() {
    if (*connect_board_name != '\0')
        KespBoardConnectByName(connect_board_name);
    else if (connect_serial_ports_only)
        KespBoardConnectAnyRS232();
    else
        KespBoardConnect();
    // Success is asked for after the call, not taken from the connect functions, so the three ways
    // of connecting share one failure path.
    if (!KespBoardConnected()) {
        std::cout << std::endl << std::endl << "Unable to connect to any KESP board." << std::endl;
        print_search_report();
        std::cout << std::endl;
        return;
    }
    if (KespSupportsNativeSMBusCommands())
        std::cout << "Hardware supports optimized native SMBus commands." << std::endl;
    menu_connected();
    KespBoardDisconnect();
    std::cout << std::endl << "Disconnected from KESP board." << std::endl << std::endl;
}

// The labels follow the present state, so the same key switches a thing on and off. One key is
// handled per visit.
void menu_debug_messages() {
    std::cout << std::endl << "Debug messages" << std::endl;
    std::cout << (opt_KespComm_LogConsole ? " C) Disable console debug_printf() messages"
                                          : " C) Enable console debug_printf() messages")
              << std::endl;
    std::cout << (CommLogListingFile_IsOpen() ? " L) Close Comm Log Listing File " : " L) Open Comm Log Listing File ")
              << listing_file_name << std::endl;
    std::cout << (KespCaptureIsOpen() ? " B) Close Bus Capture File " : " B) Open Bus Capture File ")
              << capture_file_name << std::endl;
    std::cout << " .) Exit this menu" << std::endl;
    switch (read_upper_key()) {
    case 'C': opt_KespComm_LogConsole = !opt_KespComm_LogConsole; break;
    case 'L':
        if (CommLogListingFile_IsOpen())
            CommLogListingFile_Close();
        else
            CommLogListingFile_Open(listing_file_name.c_str());
        break;
    // Unlike the listing above, a capture that fails to open is reported at once.
    case 'B':
        if (KespCaptureIsOpen())
            KespCaptureClose();
        else if (!KespCaptureOpen(capture_file_name.c_str()))
            std::cout << "The capture file " << capture_file_name << " could not be made." << std::endl;
        break;
    default: break;
    }
}

// One row of the timing menu. A new row is enough to give a parameter its menu line, key, input
// and log comment, because menu_timing works from the table alone.
struct TimingSetting {
    char key;
    const char* label;
    // Points to the parameter itself, so the menu shows the value in force and a new one takes its
    // place directly.
    unsigned int* value;
    // A printf format with exactly one %u, to match the single unsigned value that menu_timing
    // passes.
    const char* comment_format;
};

// Keys must be upper case, because the typed key is folded before the comparison, and must differ
// from one another, because the first match ends the search.
const TimingSetting timing_settings[] = {
    {'R', " R) gnDELAY_HOLDING_RESET_msec (", &gnDELAY_HOLDING_RESET_msec, "gnDELAY_HOLDING_RESET_msec = %u"},
    {'V', " V) gnDELAY_VERSION_STRING_msec (", &gnDELAY_VERSION_STRING_msec, "gnDELAY_VERSION_STRING_msec = %u"},
    {'I', " I) gnREAD_IDLE_TIMEOUT_msec (", &gnREAD_IDLE_TIMEOUT_msec, "gnREAD_IDLE_TIMEOUT_msec = %u"},
    {'G', " G) gnGROSS_READSTRING_TIMEOUT_msec (", &gnGROSS_READSTRING_TIMEOUT_msec,
     "gnGROSS_READSTRING_TIMEOUT_msec = %u"},
};
}  // namespace

void menu_timing() {
    std::cout << std::endl << "Adjust timing parameters:" << std::endl;
    for (const TimingSetting& s : timing_settings) std::cout << s.label << *s.value << " msec)" << std::endl;
    std::cout << " .) Exit this menu" << std::endl;

    char key = read_upper_key();
    // A key without a row, such as '.', runs through the loop and leaves the menu with nothing
    // changed.
    for (const TimingSetting& s : timing_settings) {
        if (s.key != key) continue;
        std::cout << std::endl << "Enter new value:" << std::endl;
        // Read into a local first, so a bad number leaves the parameter as it was.
        unsigned value = 0;
        if (!read_unsigned(value, "a decimal number of milliseconds")) return;
        *s.value = value;
        // The change also goes to the log, for example as "gnREAD_IDLE_TIMEOUT_msec = 250".
        snprintf(strbuf, sizeof strbuf, s.comment_format, value);
        KespLogComment(KespLogSuccess, strbuf);
        return;
    }
}

// Runs until X. The submenus handle one command and come back here, while C stays in
// menu_connected until the user disconnects.
void menu_main() {
    for (;;) {
        std::cout << std::endl << "KespComm test program main menu" << std::endl;
        std::cout << " A) adjust timing parameters" << std::endl;
        std::cout << " L) KespLog... functions" << std::endl;
        std::cout << " C) connect" << std::endl;
        std::cout << " D) Debug Messages" << std::endl;
        std::cout << " X) exit" << std::endl;
        switch (read_upper_key()) {
        case 'A': menu_timing(); break;
        case 'L': menu_KespLog(); break;
        case 'C': connect_and_run(); break;
        case 'D': menu_debug_messages(); break;
        case 'X': std::cout << " exit..." << std::endl; return;
        default: break;
        }
    }
}

// Expects an open connection and leaves it open: D just returns, and connect_and_run does the
// disconnecting.
void menu_connected() {
    std::cout << std::endl << std::endl << "Board connected." << std::endl;
    char name[300];
    if (KespBoardGetName(name, sizeof name)) std::cout << "Board: " << name << std::endl;
    if (KespBoardGetBanner(board_banner_buffer, sizeof board_banner_buffer))
        std::cout << std::endl << "Got board banner: " << board_banner_buffer << std::endl;
    else
        std::cout << std::endl << "No board banner." << std::endl;
    // Runs once per connection and before the loop, so the device has been searched for, and set
    // up if found, before the first command can reach it.
    After_Connected();

    for (;;) {
        std::cout << std::endl;
        std::cout << " T) Test the device" << std::endl;
        std::cout << " 8) KespP8Bus... functions" << std::endl;
        std::cout << " A) adjust timing parameters" << std::endl;
        std::cout << " L) KespLog... functions" << std::endl;
        std::cout << " P) KespPin... functions" << std::endl;
        std::cout << " S) KespSpi... functions" << std::endl;
        std::cout << " M) KespSMBus... functions" << std::endl;
        std::cout << " $) KespCommStringWrite list of hex codes" << std::endl;
        std::cout << " R) KespBoardReset" << std::endl;
        std::cout << " D) Disconnect" << std::endl;
        switch (read_upper_key()) {
        case 'T': menu_Test_QV6204(); break;
        case '8': menu_KespP8Bus(); break;
        case 'A': menu_timing(); break;
        case 'L': menu_KespLog(); break;
        case 'P': menu_KespPin(); break;
        case 'S': menu_KespSpi(); break;
        case 'M': menu_KespSMBus(); break;
        case '$': command_stringwrite(); break;
        case 'R':
            KespBoardReset();
            report_board_not_answering();
            break;
        case 'D': return;
        default: break;
        }
    }
}
