// Library-wide objects and internal helpers shared by the library's modules.
#ifndef KESPCOMM_LIBRARY_H
#define KESPCOMM_LIBRARY_H

#include <atomic>
#include <mutex>

#include "kespcomm.h"
#include "observe/capture.h"
#include "link/connection.h"
#include "observe/logfile.h"
#include "link/rfc2217_connection.h"
#include "link/rs232_connection.h"
#include "link/server_connection.h"
#include "link/usb_connection.h"
#include "link/ftdi_dll.h"
#include "search_report.h"

// What the links are given, where the library keeps it: the settings of
// kespcomm.h as they are at each ask, the debug output and the traffic
// listing (listing.cpp). While it exists it is also the log of a link that
// was given none.
class Library_Link_Log : public Link_Log {
public:
    Library_Link_Log() { set_default_link_log(this); }
    ~Library_Link_Log() override { set_default_link_log(nullptr); }
    Library_Link_Log(const Library_Link_Log&) = delete;
    Library_Link_Log& operator=(const Library_Link_Log&) = delete;
    Link_Settings settings() const override;
    bool debug_enabled() const override;
    void listing_comment(bool stamped, const std::string& text) override;
    void listing_exchange(unsigned sent_count, const uint8_t* sent, unsigned reply_count,
                          const uint8_t* reply) override;

protected:
    void debug_text(const char* text) override;
    void debug_dump(const char* text, uint32_t count, const uint8_t* bytes) override;
};

// One board's own state: its links (each with its reply buffer), the link in
// use, its native capabilities, its SPI mode and the configuration last told
// it, and the lock that takes calls on it one at a time. The default board
// (the one the flat connect functions open) keeps its capabilities and SPI
// mode in the settings of kespcomm.h; a board from KespBoardOpen keeps its own.
struct KespBoard {
    explicit KespBoard(Link_Log& log);
    // The default board: its capabilities are the settings of kespcomm.h.
    struct UsesSettings {};
    KespBoard(Link_Log& log, UsesSettings);
    KespBoard(const KespBoard&) = delete;
    KespBoard& operator=(const KespBoard&) = delete;

    Null_Connection null_link;
    RS232_Connection rs232_link;
    USB_Connection usb_link;
    RFC2217_Connection network_link;       // rfc2217:// names
    Server_Connection server_link;         // kespd names: a board the board server serves
    Connection* active_link = &null_link;  // the link in use
    int spi_config = 0;                    // the SPI configuration KespSpiTransfer last told the board
    capture::State capture;                // this board's bus capture and the bus settings it draws with
    std::recursive_mutex lock;             // held while a call works on the board
    std::atomic<bool> link_lost{false};    // the link went away (KESP_FAULT_BOARD_GONE until a reconnection)

    // The mask the board last answered the capability query with (0: not
    // yet): the trailer's answer must be it (the mask setting may be narrowed by hand).
    uint16_t reported_mask = 0;
    uint16_t own_native_mask = 0;
    bool own_supports_native = false, own_use_native = false;
    uint16_t* native_mask = &own_native_mask;
    bool* supports_native = &own_supports_native;
    bool* use_native = &own_use_native;
    // The SPI mode wanted on this board (KespSpiConfigCpolCpha, KespSpiConfigMSBFirst).
    int own_spi_cpol = 0, own_spi_cpha = 0;
    bool own_spi_msb_first = true;
    int* spi_cpol = &own_spi_cpol;
    int* spi_cpha = &own_spi_cpha;
    bool* spi_msb_first = &own_spi_msb_first;

    // Whether native commands are in use on this board: asked for and present.
    bool native_in_use() const { return *use_native && *supports_native; }

private:
    void use_log(Link_Log& log);
};

// The library's run-time state, all of it in one object (lifecycle.cpp owns
// it): built before main in the order of its members, destroyed after the
// exit routine in the reverse order, built anew by restore_initial_state.
// The settings of kespcomm.h are API and stay plain globals.
struct LibraryState {
    LibraryState() = default;
    LibraryState(const LibraryState&) = delete;
    LibraryState& operator=(const LibraryState&) = delete;

    // Declared before the library-wide objects so that they outlive them: a link that
    // is still open closes itself when destroyed, through the binding.
    FTDI_DLL* ftdi_binding = nullptr;      // created by _Init_KespComm; not freed at exit
    unsigned reference_count = 0;          // > 0: initialised
    std::mutex lifecycle;                  // held while the library initialises or exits
    std::atomic<bool> initialised{false};  // reference_count > 0, read without the lock
    search_report::Record search;          // KespBoardSearchReport's lines
    bool reporting_log_failure = false;    // report_log_failure is at work
    std::atomic<unsigned> boards_open{0};  // boards from KespBoardOpen not closed yet
    std::recursive_mutex output;           // held while a line goes to the listing

    // The library-wide objects, in their order of construction.
    LogFile user_log;
    LogFile listing_log;
    LogFile debug_log;
    Library_Link_Log link_log;  // given to each link
    KespBoard default_board{link_log, KespBoard::UsesSettings{}};
};
extern LibraryState library_state;

// The board the calling thread's flat API calls work on (KespBoardSelect):
// the default board unless one was selected.
KespBoard& current_board();

// The link in use on the calling thread's board.
#define Active_Connection (current_board().active_link)

// The names the library's code (and its tests) give the parts of its state.
inline constinit LogFile& UserLogFile = library_state.user_log;
inline constinit LogFile& CommLogListingFile = library_state.listing_log;
inline constinit LogFile& DebugLogFile = library_state.debug_log;
inline constinit Null_Connection& The_Null_Connection = library_state.default_board.null_link;
inline constinit RS232_Connection& The_RS232_Connection = library_state.default_board.rs232_link;
inline constinit USB_Connection& The_USB_Connection = library_state.default_board.usb_link;
inline constinit RFC2217_Connection& The_RFC2217_Connection = library_state.default_board.network_link;
inline constinit FTDI_DLL*& TheFTDIdll = library_state.ftdi_binding;
inline constinit unsigned& reference_count = library_state.reference_count;

// A call that works on the calling thread's board: the lazy initialisation,
// then the board's lock until the call returns (calls within calls take it
// again). Through the board server, the board is the call's alone from its
// first exchange until it returns.
class BoardCall {
public:
    BoardCall();
    ~BoardCall();
    BoardCall(const BoardCall&) = delete;
    BoardCall& operator=(const BoardCall&) = delete;

protected:
    struct NoInit {};
    explicit BoardCall(NoInit);

private:
    KespBoard& board_;
};
// The same without the lazy initialisation, for calls that do not initialise.
class BoardLock : public BoardCall {
public:
    BoardLock() : BoardCall(NoInit{}) {}
};

// One exchange on `board`'s link, the command channel's every exchange
// goes through: writes the command string, reads its reply (bytecount_rx
// bytes, allowed the time its commands take together), checks the reply's
// shape against the commands, records the fault, and writes the listing
// and the capture. True when the command was sent and its reply is not
// longer than its commands' (the reply is then in the link's buffer).
// `caller` names the API function in the debug output.
bool channel_exchange(KespBoard& board, const char* caller, const uint8_t* str, unsigned bytecount_tx,
                      unsigned bytecount_rx);

// The same exchange in two halves, so that the next string can be on its
// way while a reply comes back: the write (without reading), then the read
// of its reply, after the replies of the strings sent before it (followed:
// another string's reply comes after it). channel_receive then does what
// channel_exchange does after its read.
struct SentAhead {
    bool open = false;  // the link was open before the write
    bool sent = false;  // the string went out whole
    uint64_t sent_us = 0;
};
SentAhead channel_send_ahead(KespBoard& board, const uint8_t* str, unsigned bytecount_tx);
bool channel_receive(KespBoard& board, const char* caller, const uint8_t* str, unsigned bytecount_tx,
                     unsigned bytecount_rx, const SentAhead& ahead, bool followed);

// The debug lines KespComm2ByteWrite writes before its exchange.
void channel_debug_two_byte_write(uint8_t byte1, uint8_t byte2, unsigned bytecount_rx);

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
