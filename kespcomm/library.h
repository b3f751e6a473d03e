// Library-wide objects and internal helpers shared by the library's modules.
#ifndef KESPCOMM_LIBRARY_H
#define KESPCOMM_LIBRARY_H

#include "kespcomm.h"
#include "connection.h"
#include "logfile.h"
#include "rs232_connection.h"
#include "usb_connection.h"
#include "ftdi_dll.h"

extern LogFile UserLogFile;
extern LogFile CommLogListingFile;
extern LogFile DebugLogFile;
extern Null_Connection The_Null_Connection;
extern RS232_Connection The_RS232_Connection;
extern USB_Connection The_USB_Connection;

extern FTDI_DLL* TheFTDIdll;          // created by _Init_KespComm
extern Connection* Active_Connection; // the link in use
extern unsigned reference_count;      // > 0: initialised
extern int saved_spiConfig;           // the SPI configuration KespSpiTransfer last told the board

// The lazy initialisation rule: initialise once, register the exit routine.
void kespcomm_lazy_init();

// Back to the state the library had when it was loaded: both links closed
// and the null link active, the three files closed and their observers
// dropped, the USB reset polarity unlearned, every setting global at its
// initial value, and not initialised (the next call loads the D2XX library
// again, by the environment of that moment). For a program that runs
// independent sessions one after another in one process (the test programs).
void restore_initial_state();

// One exchange in the listing: the command line (time-stamped, prefix ">",
// comment "; ") and the reply line (prefix "< "), written together.
void listing_exchange(unsigned sent_count, const uint8_t* sent, unsigned reply_count, const uint8_t* reply);
// A comment group in the listing: "\r\n" then a line with no bytes.
// stamped: with the current time stamp, else with a blank time stamp column.
void listing_comment(bool stamped, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Whether a debug message would reach the console, the debug log or its
// observer; lets a hot path skip work done only for its messages.
bool debug_output_enabled();

// Whether a listing line would reach the listing file or its observer; when
// not, building the line (and its time stamp) is skipped.
bool listing_enabled();

#endif
