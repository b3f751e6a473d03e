// Library-wide objects and internal helpers shared by the library's modules.
#ifndef KESPCOMM_LIBRARY_H
#define KESPCOMM_LIBRARY_H

#include <atomic>
#include <mutex>

#include "kespcomm.h"
#include "connection.h"
#include "logfile.h"
#include "rfc2217_connection.h"
#include "rs232_connection.h"
#include "usb_connection.h"
#include "ftdi_dll.h"
#include "search_report.h"

// What the links record, where the library keeps it: the debug switches
// and the traffic listing (listing.cpp).
class Library_Link_Log : public Link_Log {
public:
    bool debug_enabled() const override;
    void listing_comment(bool stamped, const std::string& text) override;
    void listing_exchange(unsigned sent_count, const uint8_t* sent, unsigned reply_count,
                          const uint8_t* reply) override;
};

// The library's run-time state, all of it in one object (lifecycle.cpp owns
// it): built before main in the order of its members, destroyed after the
// exit routine in the reverse order, built anew by restore_initial_state.
// The settings of kespcomm.h are API and stay plain globals.
struct LibraryState {
    LibraryState() {
        for (Connection* link : {static_cast<Connection*>(&null_link), static_cast<Connection*>(&rs232_link),
                                 static_cast<Connection*>(&usb_link), static_cast<Connection*>(&network_link)})
            link->Use_Log(link_log);
    }
    LibraryState(const LibraryState&) = delete;
    LibraryState& operator=(const LibraryState&) = delete;

    // Declared before the library-wide objects so that they outlive them: a link that
    // is still open closes itself when destroyed, through the binding.
    FTDI_DLL* ftdi_binding = nullptr;      // created by _Init_KespComm; not freed at exit
    unsigned reference_count = 0;          // > 0: initialised
    std::mutex lifecycle;                  // held while the library initialises or exits
    std::atomic<bool> initialised{false};  // reference_count > 0, read without the lock
    int spi_config = 0;                    // the SPI configuration KespSpiTransfer last told the board
    search_report::Record search;          // KespBoardSearchReport's lines
    char time_stamp[30] = {};              // the text CurrentTimeStampString returns
    bool reporting_log_failure = false;    // report_log_failure is at work

    // The library-wide objects, in their order of construction.
    LogFile user_log;
    LogFile listing_log;
    LogFile debug_log;
    Library_Link_Log link_log;  // given to each link
    Null_Connection null_link;
    RS232_Connection rs232_link;
    USB_Connection usb_link;
    RFC2217_Connection network_link;       // rfc2217:// names
    Connection* active_link = &null_link;  // the link in use
};
extern LibraryState library_state;

// The names the library's code (and its tests) give the parts of its state.
inline constinit LogFile& UserLogFile = library_state.user_log;
inline constinit LogFile& CommLogListingFile = library_state.listing_log;
inline constinit LogFile& DebugLogFile = library_state.debug_log;
inline constinit Null_Connection& The_Null_Connection = library_state.null_link;
inline constinit RS232_Connection& The_RS232_Connection = library_state.rs232_link;
inline constinit USB_Connection& The_USB_Connection = library_state.usb_link;
inline constinit RFC2217_Connection& The_RFC2217_Connection = library_state.network_link;
inline constinit FTDI_DLL*& TheFTDIdll = library_state.ftdi_binding;
inline constinit Connection*& Active_Connection = library_state.active_link;
inline constinit unsigned& reference_count = library_state.reference_count;

// Makes `binding` the D2XX binding (of the library and its USB link) and
// returns the one it replaces.
FTDI_DLL* replace_d2xx_binding(FTDI_DLL* binding);

// The line on the D2XX library of the search report and the USB list: not
// loaded (and why), unable to count its devices (`listed`, its status), or
// the `count` devices it lists.
std::string usb_library_line(const FTDI_DLL& d2xx, FT_STATUS listed, uint32_t count);

// The lazy initialisation rule: a call made while the reference count is 0
// initialises the library and registers the exit routine (once a process); a
// call made meanwhile on another thread waits for it. Otherwise nothing.
void kespcomm_lazy_init();

// What DllMain does when a program calls it (kespcomm.h).
extern "C" int kespcomm_DllMain(void* hInst, uint32_t reason, void* reserved);

// Back to the state the library had when it was loaded: its state object
// built anew (both links closed and the null link active, the three files
// closed and their observers dropped, the USB reset polarity unlearned, the
// search report empty, the D2XX binding freed), every setting global at its
// initial value, and not initialised (the next call loads the D2XX library
// again, by the environment of that moment). For a program that runs
// independent sessions one after another in one process (the test programs).
void restore_initial_state();

// One exchange in the listing: the command line (time-stamped, prefix ">",
// comment "; ") and the reply line (prefix "< "), written together.
void listing_exchange(unsigned sent_count, const uint8_t* sent, unsigned reply_count, const uint8_t* reply);
// Text written to the listing as it is (and to its observer).
void listing_write(const char* text);
// A comment group in the listing: "\r\n" then a line with no bytes.
// stamped: with the current time stamp, else with a blank time stamp column.
void listing_comment(bool stamped, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Reports what `file` failed at (LogFile::TakeFailure) as a debug message, if
// anything. The message may itself go to a file that fails (the debug log):
// a failure made while one is being reported is dropped.
void report_log_failure(LogFile& file);

// Whether a debug message would reach the console, the debug log or its
// observer; lets a hot path skip work done only for its messages.
bool debug_output_enabled();

// Whether a listing line would reach the listing file or its observer; when
// not, building the line (and its time stamp) is skipped.
bool listing_enabled();

#endif
