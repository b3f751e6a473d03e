// The log menu: the listing file toggle and the user log API.
#include <cctype>
#include <cstdint>
#include <iostream>

#include "console/input.h"
#include "console/menus.h"
#include "kespcomm/kespcomm.h"

namespace {

// Shared by the commands that take text: read_text fills it, then the calling command passes it to
// the API and echoes it. A second read_text would replace the first text.
char szBuf[256];
// Room for 256 bytes, which is also the limit that log_data gives to read_count.
uint8_t DataBuf[256];

void print_menu() {
    std::cout << std::endl;
    if (CommLogListingFile_IsOpen())
        std::cout << " L) Close Comm Log Listing File " << listing_file_name << std::endl;
    else
        std::cout << " L) Open Comm Log Listing File " << listing_file_name << std::endl;
    std::cout << "   O) KespLogFileOpen" << std::endl;
    std::cout << "   F) KespLogFilter" << std::endl;
    std::cout << "   C) KespLogComment" << std::endl;
    std::cout << "   D) KespLogData" << std::endl;
    std::cout << "   X) KespLogFileClose" << std::endl;
    std::cout << "   .) Exit this menu" << std::endl;
}

// The text inputs take a whole line: what is left of the line typed before is
// dropped first.
void read_text(const char* prompt) {
    // The drop comes before the prompt, so text typed after a number on the same line is lost:
    // with "2 done" at the status prompt, "done" does not become the comment.
    discard_line();
    std::cout << prompt;
    read_line(szBuf, sizeof szBuf);
}

bool read_status(int& status) {
    std::cout << " status(1=KespLogAttempting,2=KespLogSuccess,3=KespLogFailure):";
    return read_int(status, "a decimal number, 1, 2 or 3");
}

// The result of the open is not looked at here; print_menu asks CommLogListingFile_IsOpen again on
// the next visit and so shows what came of it.
void toggle_listing() {
    if (CommLogListingFile_IsOpen())
        CommLogListingFile_Close();
    else
        CommLogListingFile_Open(listing_file_name.c_str());
}

void log_file_open() {
    read_text(" filename:");
    const bool result = KespLogFileOpen(szBuf);
    std::cout << std::endl << "KespLogFileOpen(filename=\"" << szBuf << "\") result = " << result << std::endl;
}

void log_filter() {
    read_text(" filter string:");
    const bool result = KespLogFilter(szBuf);
    std::cout << std::endl << "KespLogFilter(\"" << szBuf << "\") result = " << result << std::endl;
}

void log_comment() {
    int status = 0;
    // A status that could not be read ends the command before the text is asked for, and nothing
    // is logged.
    if (!read_status(status)) return;
    read_text(" comment string:");
    KespLogComment(status, szBuf);
    std::cout << std::endl << "KespLogComment(status=" << status << ", comment=\"" << szBuf << "\")" << std::endl;
}

bool read_data_bytes(int count) {
    for (int i = 0; i < count; ++i) {
        std::cout << "\n\tDataBuf[" << i << "] (hex):";
        unsigned value = 0;
        if (!read_hex(value)) return false;
        // The cast keeps the low 8 bits: a typed 1A5 is stored as A5.
        DataBuf[i] = static_cast<uint8_t>(value);
    }
    return true;
}

void log_data() {
    int status = 0;
    if (!read_status(status)) return;
    std::cout << "\nNumber of data bytes to log:" << std::endl;
    int byte_count = 0;
    // The buffer's size goes in as the limit because read_data_bytes has no bound of its own.
    if (!read_count(byte_count, sizeof DataBuf)) return;
    // A bad byte part way through leaves the earlier ones in DataBuf, but ends the command before
    // anything is logged.
    if (!read_data_bytes(byte_count)) return;
    read_text(" comment string:");
    KespLogData(status, static_cast<unsigned>(byte_count), DataBuf, szBuf);
    std::cout << std::endl
              << "KespLogData(status=" << status << ", byte_count=" << byte_count << ", comment=\"" << szBuf << "\")"
              << std::endl;
}

void log_file_close() {
    KespLogFileClose();
    std::cout << std::endl << "KespLogFileClose()" << std::endl;
}

}  // namespace

void menu_KespLog() {
    print_menu();
    // A plain char may be negative, which toupper does not accept, hence the cast. One command
    // runs per visit; the calling menu's loop then shows its own menu again.
    switch (std::toupper(static_cast<unsigned char>(read_key()))) {
    case 'L': toggle_listing(); break;
    case 'O': log_file_open(); break;
    case 'F': log_filter(); break;
    case 'C': log_comment(); break;
    case 'D': log_data(); break;
    case 'X': log_file_close(); break;
    default: break;
    }
}
