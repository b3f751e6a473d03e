/** @file kespcomm.h
 * @brief kespcomm: the Kesp board interface library.
 *
 * A flat API of plain functions and settings, callable by name: every
 * function and setting below has C linkage, so a program may also dlopen
 * libkespcomm.so and dlsym any of them, except three that are C++ only
 * (KespPeriodToString, KespFrequencyToString and KespLogCallback, at the end;
 * KespPeriodToText and KespFrequencyToText are the C forms of the first two).
 *
 * Failures are reported by a false or zero result; output arguments are
 * written only on success, except where a function says otherwise. Every
 * call that talks to the board also records why it failed (KespLastFault). Nothing is
 * retried and no exception leaves the library. Every function that may touch
 * the board, the link or the log files initialises the library on first use
 * (_Init_KespComm, with _Exit_KespComm registered to run at exit); those that
 * do not say so.
 *
 * The library's settings are globals, shared by every thread. Calls on one
 * board are taken one at a time: a bus operation called from several threads
 * at once runs whole, one after the other, each with its own result; calls on
 * different boards (KespBoardOpen, KespBoardSelect) run at the same time.
 * What a call leaves behind for later calls (KespCommResultChar and the
 * other results of the last exchange) is the board's, and another thread's
 * call on the same board replaces it. Every call that talks to the board blocks until the board has
 * answered or the read time-outs (gnREAD_IDLE_TIMEOUT_msec,
 * gnGROSS_READSTRING_TIMEOUT_msec) have passed. Every bus operation leaves
 * its trace in the traffic listing (CommLogListingFile_Open).
 *
 * Addresses: the older SMBus and I2C calls (KespSMBusQuick ...
 * KespSMBusReadBlockPEC, KespI2CWriteAndReadBytes and the batch SMBus calls)
 * take 8-bit addresses (the 7-bit I2C address shifted left by one); the
 * library derives the write address (bit 0 clear) and the read address (bit 0
 * set). The newer calls (KespI2CTransfer through KespI2CMessage.addr, and
 * KespSMBusTransfer) take 7-bit addresses. The I2C and SMBus group says which
 * each call takes. SMBus words travel low byte first.
 *
 * Link forms: each SMBus transaction and the I2C write-and-read exist as a
 * dispatcher (no suffix), a _portable form built from the board's I2C
 * primitives (start, send, receive, stop; every board has them) and a _native
 * form that hands the whole transaction to the board in one command. The
 * dispatcher runs the native form when bKespUseNativeSMBusCommands is set (on
 * a board from KespBoardOpen: its own copy), else the portable one; a native
 * form whose command the board lacks (per nKespNativeSMBusCommandsBitmask, or
 * the board's own copy) runs the portable form. All three take the same
 * arguments and give the same results.
 *
 * The declarations are grouped by topic, each group opening with its
 * contract: the library's lifecycle, boards and connection, faults, the
 * command channel, clock-rate descriptors and bus clocks, I2C and SMBus,
 * SPI, pins and the parallel bus, batches, captures and logs, settings.
 */
#ifndef KESPCOMM_KESPCOMM_H
#define KESPCOMM_KESPCOMM_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

/** Marks what the library exports: every function and setting below, and
 * nothing else (the library is built with hidden visibility). On Windows it is
 * dllexport while kespcomm.dll is built (KESPCOMM_BUILDING) and dllimport for
 * its users; a program that links the library statically defines
 * KESPCOMM_STATIC, which leaves the declarations plain (MinGW's import library
 * serves such references too). */
#if defined(_WIN32)
#if defined(KESPCOMM_BUILDING)
#define KESPCOMM_API __declspec(dllexport)
#elif defined(KESPCOMM_STATIC)
#define KESPCOMM_API
#else
#define KESPCOMM_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define KESPCOMM_API __attribute__((visibility("default")))
#else
#define KESPCOMM_API
#endif

#ifdef __cplusplus
#include <string>
extern "C" {
#endif

/** @defgroup kesp_lifecycle Library lifecycle and versions
 * The library initialises itself on the first call that needs it and exits
 * at the program's exit, so a program need not call _Init_KespComm,
 * _Exit_KespComm or DllMain; they stay for callers that call them by name.
 * KespLibraryVersion tells which library is loaded, KESPCOMM_REVISION which
 * header a program was built with. The window functions are inert. None of
 * these talks to a board.
 * @{
 */

/** The library's revision number. */
#define KESPCOMM_REVISION 0x10148

/** The version of the library that is loaded, as text ("1.0.0"): the
 * version the library was built as, which is also its package's version and
 * the one pkg-config and the CMake package give. Does not initialise the
 * library.
 * @return a zero-terminated text that lives as long as the library. */
KESPCOMM_API const char* KespLibraryVersion(void);

/** Initialises the library: raises the reference count and loads the D2XX
 * library (a D2XX library that cannot be loaded is no failure: USB searches
 * then find nothing). Called by the first API call; a program need not call
 * it. */
KESPCOMM_API void _Init_KespComm(void);
/** Drops one reference (a count of 0 stays 0) and closes the three log files.
 * Registered with atexit by the first API call. */
KESPCOMM_API void _Exit_KespComm(void);
/** The dynamic-library entry point, kept for callers that call it by name.
 * @param hInst ignored.
 * @param reason 1 process attach (_Init_KespComm), 0 process detach
 *        (_Exit_KespComm), 2 thread attach, 3 thread detach (debug messages
 *        only); other values do nothing.
 * @param reserved ignored.
 * @return always 1. Not run on load: lazy initialisation does that. */
KESPCOMM_API int DllMain(void* hInst, uint32_t reason, void* reserved);

/** @name Window functions */
///@{
/** Inert: the library has no window. Each does nothing, ignores its argument,
 * does not initialise the library and returns false. */
KESPCOMM_API bool KespGUIShow(void);
KESPCOMM_API bool KespGUIHide(void);
KESPCOMM_API bool KespGUIVisible(void);
KESPCOMM_API bool KespGUIShowCom(uint32_t ignored);
KESPCOMM_API bool KespGUIShowGPIO(uint32_t ignored);
KESPCOMM_API bool KespGUIShow2wire(uint32_t ignored);
KESPCOMM_API bool KespGUIShowSPI(uint32_t ignored);
KESPCOMM_API bool KespGUIShowP8Bus(uint32_t ignored);
KESPCOMM_API bool KespGUIShowLog(uint32_t ignored);
KESPCOMM_API bool KespGUIShowScript(uint32_t ignored);
///@}

/** @} */

/** @defgroup kesp_boards Boards and connection
 * Finding, connecting, naming and resetting boards. The flat functions work
 * on the calling thread's board (KespBoardSelect; every thread starts on the
 * default board), and so do the bus calls of the other groups. KespBoardOpen
 * opens further boards, each with its own link, reply buffer, native SMBus
 * capabilities, SPI mode, capture and lock; calls on different boards run at
 * the same time, calls on one board one at a time.
 *
 * Results are 1 or 0, or true or false, as each call says. A text goes into
 * the caller's buffer, cut to buffer_size - 1 characters and a terminator
 * unless the call says otherwise. A connection that fails leaves KespLastFault
 * at KESP_FAULT_NO_BOARD (KESP_FAULT_BUSY when a place tried is held by
 * another program, KESP_FAULT_INVALID for a text that is no board name) and
 * says in KespBoardSearchReport what happened at each place tried. Line rates
 * are in baud; the delays and time-outs of a connection are settings, in
 * milliseconds.
 * @{
 */

/** Connects to a board: with bAutoPortFlag set, tries the USB devices first,
 * then the serial ports (KESPCOMM_SERIAL_PORTS), resetting each board and
 * checking its banner; with it clear, re-opens the active link's port.
 * @return 1 connected (also when a board was connected already), 0 no board
 * answered (the active link stays as it was; KespLastFault is
 * KESP_FAULT_BUSY when a place tried is held by another program, else
 * KESP_FAULT_NO_BOARD). */
KESPCOMM_API int KespBoardConnect(void); /* USB devices first, then serial ports; 1 connected */
/** As KespBoardConnect, searching the USB devices only. @return 1 / 0. */
KESPCOMM_API int KespBoardConnectAnyUSB(void);
/** As KespBoardConnect, searching the serial ports only. @return 1 / 0. */
KESPCOMM_API int KespBoardConnectAnyRS232(void);
/** Connects to the board a name gives, trying that place only:
 * "usb:SERIAL" (the USB device with that serial number, wherever it is
 * plugged in), "usb:#N" (USB device index N, 0-based), "usb:" (the first USB
 * device with a board), "rfc2217://HOST:PORT" (a serial port served over TCP
 * with RFC 2217), "kespd" (the board server's first board), "kespd:NAME"
 * (the server's board opened as NAME), or else a serial device path
 * ("/dev/ttyUSB0", "COM3").
 * The prefixes are taken in any case. A board connected already under that
 * same name (KespBoardGetName) stays connected; another one is disconnected
 * first. The flat API then works on the board connected, as after
 * KespBoardConnect.
 * @return 1 connected, 0 not (KespBoardSearchReport says why: a name that is
 * none, a serial number no device has, the serial numbers seen, ...). */
KESPCOMM_API int KespBoardConnectByName(const char* name);
/** Connects to a board through the board server when it serves it, else
 * directly: with the server running (its socket KESPCOMM_SERVER, else
 * $XDG_RUNTIME_DIR/kespd.sock; KESPCOMM_SERVER=none turns this off) and
 * serving the board `name` names (null or "": its first board), as
 * KespBoardConnectByName("kespd:NAME") (or "kespd"); otherwise as
 * KespBoardConnectByName(name), or KespBoardConnect for no name. A board
 * reached through the server is connected already: no reset, no banner wait.
 * @return 1 connected, 0 not (as the direct connection says). */
KESPCOMM_API int KespBoardConnectShared(const char* name);
/** Copies the connected board's name, as KespBoardConnectByName takes it,
 * into buffer (cut to buffer_size - 1 characters and a terminator):
 * "usb:SERIAL" for a USB board ("usb:#N" when its device has no serial
 * number), the device path for a serial port, "rfc2217://HOST:PORT",
 * "kespd" or "kespd:NAME" for a board reached through the board server.
 * @return true when at least one character was stored; false (buffer
 * untouched) when no board is connected or buffer_size is 0. */
KESPCOMM_API bool KespBoardGetName(char* buffer, unsigned buffer_size);
/** One open board of several (KespBoardOpen); the flat API works on the
 * board the calling thread selected with KespBoardSelect. */
typedef struct KespBoard KespBoard;
/** Opens the board a name gives (as KespBoardConnectByName takes it) as a
 * board of its own, beside the default board and any others open: its own
 * link, reply buffer, native SMBus capabilities (asked on opening) and lock.
 * Calls on different boards from different threads run at the same time;
 * calls on one board from several threads are taken one at a time.
 * @return the board, or null when no board answered there (KespBoardSearchReport
 * says why; a board open already cannot be
 * opened twice). */
KESPCOMM_API KespBoard* KespBoardOpen(const char* name);
/** As KespBoardOpen, through the board server when it runs and serves the
 * board `name` names (null or "": its first board), else directly (null or
 * "": "usb:"); see KespBoardConnectShared. @return the board, or null. */
KESPCOMM_API KespBoard* KespBoardOpenShared(const char* name);
/** Disconnects and frees a board from KespBoardOpen (null does nothing). A
 * thread that had it selected is back on the default board; no other thread
 * may be using it or have it selected. */
KESPCOMM_API void KespBoardClose(KespBoard* board);
/** Makes board the board of the calling thread's flat API calls (null: the
 * default board, the one the flat connect functions open; every thread
 * starts on it). The native SMBus settings (bKespUseNativeSMBusCommands and
 * its two neighbours) are the default board's; the other boards keep their own.
 * @return the board selected before (null: the default board). */
KESPCOMM_API KespBoard* KespBoardSelect(KespBoard* board);
/** Closes the active link; it stays the active link, so KespBoardGetPort
 * still names its port and a later connect without search re-opens it. */
KESPCOMM_API void KespBoardDisconnect(void);
/** @return 1 when the active link is connected, else 0. Asks the link, which
 * notices an unplugged USB device. */
KESPCOMM_API int KespBoardConnected(void); /* asks the active link, which notices an unplugged USB device */
/** Sets bAutoPortFlag from AutoPortFlag (its low byte not 0). @return always 1. */
KESPCOMM_API int KespBoardAutoPort(int AutoPortFlag); /* always 1 */
/** Does nothing (no port is selected by number). @return always 0. */
KESPCOMM_API int KespBoardSetPort(int PortNumber); /* does nothing, always 0 */
/** @return the index of the port the active link last tried or opened (0
 * before any connection). */
KESPCOMM_API int KespBoardGetPort(void); /* index of the port last tried or opened */
/** Copies the active link's port name (a device path for serial ports) into
 * buffer, cut to buffer_size - 1 characters and a terminator.
 * @return true when at least one character was stored; false (buffer
 * untouched) when no board is connected or buffer_size is 0. */
KESPCOMM_API bool KespBoardGetPortName(char* buffer, unsigned buffer_size);
/** Does nothing but its debug messages. */
KESPCOMM_API void KespBoardPortListUpdate(void);
/** Sets gAutoBaudFlag from AutoBaudFlag (its low byte not 0). @return always 1. */
KESPCOMM_API int KespBoardAutoBaud(int AutoBaudFlag); /* always 1 */
/** @return gAutoBaudFlag. Does not initialise the library. */
KESPCOMM_API int KespBoardGetAutoBaud(void);
/** Sets gForcedBaudRate and the active serial or USB link's line rate.
 * @return always 0. */
KESPCOMM_API int KespBoardSetBaud(int BaudRate); /* always 0 */
/** @return the active serial or USB link's line rate, else gForcedBaudRate. */
KESPCOMM_API int KespBoardGetBaud(void);
/** Copies the connected board's firmware banner into buffer, cut to
 * buffer_size - 1 characters and a terminator.
 * @return true when at least one character was stored; false (buffer
 * untouched) when no board is connected or buffer_size is 0. */
KESPCOMM_API bool KespBoardGetBanner(char* buffer, unsigned buffer_size);
/** Resets the board on the active link (the banner is not checked again). */
KESPCOMM_API void KespBoardReset(void);
/** Sets szRequiredBannerPrefix (at most 32 characters; 32 or more fill it
 * without a terminator). "" switches the banner check off. Does not
 * initialise the library, so it may come before any other call. */
KESPCOMM_API void KespBoardBannerRequiresPrefix(const char* BoardBannerPrefix); /* "" switches the check off */
/** Copies szRequiredBannerPrefix into buffer, at most buffer_size characters,
 * padded with zeros; no terminator is added when the prefix fills the buffer.
 * Does not initialise the library. */
KESPCOMM_API void KespBoardBanner_GetRequiredPrefix(char* buffer, unsigned buffer_size);

/** @name Finding a board by hand */
///@{
/** What the last connection search (or re-open) did at each place it tried,
 * one line each ending in '\n': the D2XX library (loaded, or the loader's
 * message), each USB device, each serial port, with what happened there
 * ("/dev/ttyS1: no such device", "... in use by another program",
 * "... no banner at 115200, 57600, 19200, 9600 baud", ...); at most 64 places,
 * then a line counting the rest. Copies what fits into buffer (cut, and
 * terminated when buffer_size is not 0); buffer may be null when buffer_size
 * is 0. Does not initialise the library.
 * @return the length of the whole text, so a call with buffer_size 0 asks
 * for the size; 0 before any search. */
KESPCOMM_API unsigned KespBoardSearchReport(char* buffer, unsigned buffer_size);
/** The D2XX library (or why it is not loaded) and the USB devices it lists,
 * one line each ending in '\n', with each device's description, serial
 * number and USB IDs (each device is opened and closed for that; one in use
 * says it cannot be opened). Buffer as KespBoardSearchReport.
 * @return the length of the whole text. */
KESPCOMM_API unsigned KespBoardListUSB(char* buffer, unsigned buffer_size);
///@}

/** @} */

/** @defgroup kesp_faults Faults
 * A call's result says whether it failed (false, 0, a null pointer); the
 * fault says why. Every call that talks to a board records its fault per
 * thread, KESP_FAULT_NONE when it succeeded, so KespLastFault is read on the
 * thread that made the call, before its next call to a board. KespFaultText
 * and KespFaultErrno translate a fault; none of the three initialises the
 * library.
 * @{
 */

/** @name Fault codes
 * Why the last call that talks to a board failed, per thread (like errno):
 * every such call (the command channel and everything built on it) sets it,
 * to KESP_FAULT_NONE when it succeeded. KespFaultErrno gives each code's
 * Linux I2C fault code:
 *
 * | fault                   | errno      | meaning                                        |
 * |-------------------------|------------|------------------------------------------------|
 * | KESP_FAULT_NONE         | 0          | no fault                                       |
 * | KESP_FAULT_NO_BOARD     | ENODEV     | no board connected                             |
 * | KESP_FAULT_BOARD_GONE   | ENODEV     | the board went away (link closed or failing)   |
 * | KESP_FAULT_TIMEOUT      | ETIMEDOUT  | no reply in time                               |
 * | KESP_FAULT_BAD_REPLY    | EPROTO     | reply short, long or malformed                 |
 * | KESP_FAULT_ADDRESS_NACK | ENXIO      | no acknowledge on the address                  |
 * | KESP_FAULT_DATA_NACK    | EIO        | no acknowledge on data                         |
 * | KESP_FAULT_BAD_STATUS   | EPROTO     | a status byte the command cannot answer with   |
 * | KESP_FAULT_PEC          | EBADMSG    | PEC mismatch                                   |
 * | KESP_FAULT_UNSUPPORTED  | EOPNOTSUPP | not supported by this board                    |
 * | KESP_FAULT_INVALID      | EINVAL     | invalid argument                               |
 * | KESP_FAULT_BUSY         | EBUSY      | the port is held by another program            |
 * | KESP_FAULT_CAPTURE      | EIO        | the capture file could not be made or written  |
 *
 * Every function that takes a buffer refuses a null one for a count that is
 * not 0 (and every result pointer a null one), with KESP_FAULT_INVALID and no
 * bus traffic.
 *
 * A board's native command that fails answers only that it failed, not
 * which byte went unacknowledged: that gives KESP_FAULT_ADDRESS_NACK. The
 * portable form tells the address from the data.
 */
///@{
/** The fault codes. */
enum {
    KESP_FAULT_NONE = 0,         /**< no fault: errno 0 */
    KESP_FAULT_NO_BOARD = 1,     /**< no board connected: ENODEV */
    KESP_FAULT_BOARD_GONE = 2,   /**< the board went away, its link closed or failing: ENODEV */
    KESP_FAULT_TIMEOUT = 3,      /**< no reply in time: ETIMEDOUT */
    KESP_FAULT_BAD_REPLY = 4,    /**< reply short, long or malformed: EPROTO */
    KESP_FAULT_ADDRESS_NACK = 5, /**< no acknowledge on the address: ENXIO */
    KESP_FAULT_DATA_NACK = 6,    /**< no acknowledge on data: EIO */
    KESP_FAULT_BAD_STATUS = 7,   /**< a status byte the command cannot answer with: EPROTO */
    KESP_FAULT_PEC = 8,          /**< PEC mismatch: EBADMSG */
    KESP_FAULT_UNSUPPORTED = 9,  /**< not supported by this board: EOPNOTSUPP */
    KESP_FAULT_INVALID = 10,     /**< invalid argument: EINVAL */
    KESP_FAULT_BUSY = 11,        /**< the port is held by another program: EBUSY */
    KESP_FAULT_CAPTURE = 12      /**< the capture file could not be made or written: EIO */
};
///@}
/** @return the fault of the last call on this thread that talks to a board
 * (KESP_FAULT_NONE before any). Does not initialise the library. */
KESPCOMM_API int KespLastFault(void);
/** @return a short English text of fault ("no acknowledge on the address"),
 * "unknown fault" for a value not in the table. Does not initialise the
 * library. */
KESPCOMM_API const char* KespFaultText(int fault);
/** @return the Linux I2C fault code (errno value) of fault, as in the table
 * above; EINVAL for a value not in the table. Does not initialise the
 * library. */
KESPCOMM_API int KespFaultErrno(int fault);

/** @} */

/** @defgroup kesp_channel Command channel and raw commands
 * Raw exchanges with the calling thread's board: a command string of the
 * board's own bytes and the number of reply bytes awaited, at most 199 (the
 * reply buffer). Every exchange is listed. The reply stays readable
 * (KespCommResultChar, KespCommResultCharCount) until the board's next
 * exchange, also one another thread makes on that board. The channel checks
 * the reply's length and shape against the commands it knows, and when they do
 * not match the next exchange first resynchronises the link; the reply's bytes
 * are the caller's to judge. Results say whether the link accepted the write,
 * as each call says; KespLastFault says what came of the exchange.
 * @{
 */

/** Sends the two bytes Byte1, Byte2 (low 8 bits of each) to the board, then
 * collects the low 8 bits of bytecount_rx reply bytes (0: none). Both are
 * listed in the traffic listing.
 * @return whether the link accepted the write; the reply (possibly short) is
 * read with KespCommResultCharCount and KespCommResultChar. */
KESPCOMM_API bool KespComm2ByteWrite(int Byte1, int Byte2, unsigned bytecount_rx);
/** Sends bytecount_tx bytes of str to the board in one write, then collects
 * bytecount_rx reply bytes (0: none; at most 199 fit the reply buffer).
 * @return whether the link accepted the write (false when no board is
 * connected); see KespComm2ByteWrite for the reply. */
KESPCOMM_API bool KespCommStringWrite(const uint8_t* str, unsigned bytecount_tx, unsigned bytecount_rx);
/** Collects up to requested_count more reply bytes without writing, within
 * the read time-outs; timeout_msec is only reported.
 * @return the reply buffer (valid until the next exchange; its length is
 * KespCommResultCharCount, the bytes need not end in a terminator). */
KESPCOMM_API const char* KespCommStringRead(int requested_count, int timeout_msec);
/** @return reply byte n of the last exchange; 0 when n is not below the
 * reply count. */
KESPCOMM_API uint8_t KespCommResultChar(int n); /* 0 when n is not below the count */
/** @return the number of reply bytes of the last exchange. */
KESPCOMM_API unsigned KespCommResultCharCount(void);
/** Runs a script stored on the board: sends KESP_scriptExec, ScriptOffset,
 * RepeatCount, flags (low 8 bits of each) and expects 3 reply bytes.
 * @return true when the write succeeded and at least 3 bytes came back (their
 * values are not examined). */
KESPCOMM_API bool KespScriptExecEx(int ScriptOffset, int RepeatCount, int flags);

#define KESP_scriptRecord 0xA7 /**< board command: record a script (the library sends none) */
#define KESP_scriptList 0xA8   /**< board command: list the scripts (the library sends none) */
#define KESP_scriptExec 0xA9   /**< board command: run a script (KespScriptExecEx) */
#define OK_scriptExec 0xB9     /**< status byte of a script run that succeeded */

/** @} */

/** @defgroup kesp_clocks Clock-rate descriptors and bus clocks
 * A clock-rate descriptor is one byte that gives a clock period: a decade
 * exponent in bits 6-4 and a multiplier code in bits 3-0 (defined for codes 0
 * to 9). The board takes descriptors for the I2C SCL clock, the SPI clock and
 * the parallel bus's cycle time, and answers with the descriptor it then has in
 * force, which may differ from the one asked for. The conversions (periods in
 * microseconds, frequencies in MHz or hertz, the texts) ask the board nothing;
 * the calls that set or read a bus clock work on the calling thread's board
 * and set KespLastFault.
 * @{
 */

/** The clock-rate descriptor nearest to a period: bits 6-4 a decade exponent
 * (units of 0.01, 0.1, 1, 10 ... 100000 us), bits 3-0 a multiplier code
 * (1.00, 1.25, 1.6, 2.0, 2.5, 3.2, 4.0, 5.0, 6.25, 8.0). Does not initialise
 * the library; writes a listing comment.
 * @param cycle_time_usec the clock period in microseconds; 0 or less gives 0x00.
 * @return the descriptor byte. */
KESPCOMM_API uint8_t KESP_Frequency_Descriptor_of_usec(double cycle_time_usec);
/** The descriptor of the period 1 / freq_MHz (see
 * KESP_Frequency_Descriptor_of_usec). @return the descriptor; 0x7F
 * ("slowest") for a frequency of 0. */
KESPCOMM_API uint8_t KESP_Frequency_Descriptor_of_MHz(double freq_MHz);
/** Room for every descriptor text with its terminator. */
#define KESP_DESCRIPTOR_TEXT_SIZE 16
/** The period text of a descriptor (low 8 bits used), for example
 * "(1.00 x 0.01ms)", or "(undefined)"; the C form of KespPeriodToString.
 * Does not initialise the library.
 * @param kespFreq_descriptor the descriptor.
 * @param buffer receives the text and its terminator.
 * @param buffer_size room in buffer; KESP_DESCRIPTOR_TEXT_SIZE always suffices.
 * @return true when the whole text fitted; false (buffer untouched) when
 * buffer is null or too small. */
KESPCOMM_API bool KespPeriodToText(int kespFreq_descriptor, char* buffer, unsigned buffer_size);
/** The frequency text of a descriptor (low 8 bits used), for example
 * "(100KHz)" or "(4.0 x 100KHz)", or "(undefined)"; the C form of
 * KespFrequencyToString. Arguments and result as KespPeriodToText. */
KESPCOMM_API bool KespFrequencyToText(int kespFreq_descriptor, char* buffer, unsigned buffer_size);
/** @name Descriptors with a meaning of their own (for KespClockCommand) */
///@{
#define KESP_DESCRIPTOR_FASTEST 0x00 /**< the fastest clock: 100 MHz (0.01 us) */
#define KESP_DESCRIPTOR_SLOWEST 0x79 /**< the slowest clock: 1.25 Hz (8.0 x 100000 us) */
#define KESP_DESCRIPTOR_100KHZ 0x30  /**< 100 kHz (10 us): standard-mode I2C */
#define KESP_DESCRIPTOR_400KHZ 0x24  /**< 400 kHz (2.5 us): fast-mode I2C */
#define KESP_DESCRIPTOR_QUERY 0x80   /**< not a clock: asks for the descriptor in force, changing nothing */
///@}

/** The clock frequency of a descriptor (see KESP_Frequency_Descriptor_of_usec),
 * rounded to the nearest hertz: 0x30 is 100000, 0x24 400000, 0x00 100000000.
 * Does not initialise the library.
 * @return 0 for an undefined descriptor (multiplier code above 9, or a value
 * outside 0x00 to 0x7F). */
KESPCOMM_API uint32_t KespDescriptorToHz(int descriptor);
/** The descriptor of the fastest clock not above hz. Does not initialise the
 * library. @return the descriptor; -1 when hz is below the slowest clock
 * (1.25 Hz; so for 0 and 1). */
KESPCOMM_API int KespDescriptorForHz(uint32_t hz);
/** Sets the board's I2C SCL clock to the fastest descriptor not above hz.
 * @param hz the wanted clock in hertz.
 * @param actual_hz receives the clock the board reports in force (which may
 * differ from the request), or null.
 * @return true when the board answered with a clock in force (also one other
 * than requested: see *actual_hz); false with KespLastFault telling why
 * (KESP_FAULT_INVALID for hz below the slowest clock). */
KESPCOMM_API bool KespI2CSetClockHz(uint32_t hz, uint32_t* actual_hz);
/** Reads the board's I2C SCL clock in force.
 * @param hz receives it in hertz.
 * @return true when the board answered; false with KespLastFault telling why. */
KESPCOMM_API bool KespI2CGetClockHz(uint32_t* hz);
/** As KespI2CSetClockHz, for the SPI clock. */
KESPCOMM_API bool KespSpiSetClockHz(uint32_t hz, uint32_t* actual_hz);
/** As KespI2CGetClockHz, for the SPI clock. */
KESPCOMM_API bool KespSpiGetClockHz(uint32_t* hz);
/** @name Which clock KespClockCommand sets, and what came of it */
///@{
#define KESP_CLOCK_I2C_SCL 0   /**< the I2C bus clock (SCL) */
#define KESP_CLOCK_SPI 1       /**< the SPI clock (SCLK) */
#define KESP_CLOCK_IN_FORCE 0  /**< the board answered with the descriptor in force */
#define KESP_CLOCK_NOT_SENT 1  /**< the exchange failed as KespCommStringWrite fails */
#define KESP_CLOCK_BAD_REPLY 2 /**< the board's reply was not the command's */
///@}
/** Sends a bus clock's command with one descriptor (or KESP_DESCRIPTOR_QUERY,
 * which changes nothing) and reads the descriptor the board then has in
 * force; a descriptor the board does not take leaves it at another, which
 * is reported. Two bytes go out, two are awaited: the descriptor in force and
 * the command's status. The listing shows the exchange alone (no comment),
 * as KespCommStringWrite lists it.
 * @param clock KESP_CLOCK_I2C_SCL or KESP_CLOCK_SPI.
 * @param descriptor a clock-rate descriptor (0x00 to 0x7F, see
 * KESP_Frequency_Descriptor_of_usec and KESP_DESCRIPTOR_*) or
 * KESP_DESCRIPTOR_QUERY; 0x00 to 0xFF are sent as given.
 * @param in_force receives the descriptor in force on KESP_CLOCK_IN_FORCE,
 * else is left as it was; may be null.
 * @return KESP_CLOCK_IN_FORCE; KESP_CLOCK_NOT_SENT when the command channel
 * refused the exchange (no board, the write failed, or a reply longer than
 * the command answers with), or for another clock or a descriptor outside
 * 0x00 to 0xFF (KESP_FAULT_INVALID, nothing sent); KESP_CLOCK_BAD_REPLY for a
 * reply short of two bytes or with another status byte. KespLastFault tells
 * why. */
KESPCOMM_API int KespClockCommand(int clock, int descriptor, uint8_t* in_force);

/** @} */

/** @defgroup kesp_i2c I2C and SMBus
 * Transactions on the I2C bus of the calling thread's board. Each returns true
 * when the transaction completed and every status byte was right, and writes
 * its outputs only then unless it says otherwise; on failure KespLastFault
 * tells why (KESP_FAULT_ADDRESS_NACK, KESP_FAULT_DATA_NACK,
 * KESP_FAULT_TIMEOUT, ...). SMBus words travel low byte first; counts are in
 * bytes, and the board's reply buffer holds 199 of them.
 *
 * Addresses: the older calls take 8-bit addresses, the newer ones 7-bit.
 * - 8-bit (DeviceAddr8: the 7-bit address shifted left by one): the SMBus
 *   transactions KespSMBusQuick ... KespSMBusReadBlockPEC in all three forms,
 *   KespSMBusWriteToHost (the notifying device's address, sent as the command
 *   byte), KespI2CWriteAndReadBytes in all three forms, and the batch SMBus
 *   calls (KespBatchSMBusQuick ...). The library derives the write address
 *   (bit 0 clear) and the read address (bit 0 set) from it; only
 *   KespSMBusQuick sends the address as given, bit 0 its read/write bit.
 * - 7-bit (0x00 to 0x7F; the library adds the read bit): KespI2CTransfer and
 *   KespBatchI2CTransfer (KespI2CMessage.addr), KespSMBusTransfer (address7).
 *
 * Native or portable: the dispatchers and the newer calls use the board's
 * native commands where they are in use on that board and it has the
 * command, else the I2C primitives (see the link forms at the top). The
 * native settings are the board's own: for the default board
 * bKespUseNativeSMBusCommands and its two neighbours, for a board from
 * KespBoardOpen its own copies, asked when it is opened.
 * @{
 */

/** Asks the board which native commands it has: sets
 * nKespNativeSMBusCommandsBitmask, bKespSupportsNativeSMBusCommands and
 * bKespUseNativeSMBusCommands (a board that does not answer the query gets
 * the mask 0x0003 and no support). Run it after each connection.
 * @return bKespSupportsNativeSMBusCommands; false with the three globals
 * unchanged when the query could not be sent. */
KESPCOMM_API bool KespSupportsNativeSMBusCommands(void);

/* The SMBus transactions. Every one returns true when the transaction
 * completed and every status byte was right, and writes its output only then.
 * DeviceAddr8 and byte data use their low 8 bits, word data its low 16; a
 * cmd outside 0 to 255 (which would name another register) and a null result
 * pointer are refused with KESP_FAULT_INVALID before any bus traffic. */
/** SMBus Quick Command: the address alone, exactly as given (bit 0 is the
 * read/write bit). @return true when the device acknowledged. */
KESPCOMM_API bool KespSMBusQuick(int DeviceAddr8);
/** SMBus Send Byte: writes cmd.
 * @return true when the transaction completed and every status byte was right. */
KESPCOMM_API bool KespSMBusSendByte(int DeviceAddr8, int cmd);
/** SMBus Receive Byte: reads one byte into *databuf.
 * @return true when the transaction completed and every status byte was right;
 * *databuf is written only then. */
KESPCOMM_API bool KespSMBusReceiveByte(int DeviceAddr8, uint8_t* databuf);
/** SMBus Write Byte: writes cmd, then data.
 * @return true when the transaction completed and every status byte was right. */
KESPCOMM_API bool KespSMBusWriteByte(int DeviceAddr8, int cmd, int data);
/** SMBus Write Word: writes cmd, then data low byte first.
 * @return true when the transaction completed and every status byte was right. */
KESPCOMM_API bool KespSMBusWriteWord(int DeviceAddr8, int cmd, int data);
/** SMBus Read Byte: writes cmd, reads one byte into *databuf.
 * @return true when the transaction completed and every status byte was right;
 * *databuf is written only then. */
KESPCOMM_API bool KespSMBusReadByte(int DeviceAddr8, int cmd, uint8_t* databuf);
/** SMBus Read Word: writes cmd, reads a word (low byte first) into *buf.
 * @return true when the transaction completed and every status byte was right;
 * *buf is written only then. */
KESPCOMM_API bool KespSMBusReadWord(int DeviceAddr8, int cmd, uint16_t* buf);
/** SMBus Process Call: writes cmd and data (low byte first), reads a word
 * into *buf.
 * @return true when the transaction completed and every status byte was right;
 * *buf is written only then. */
KESPCOMM_API bool KespSMBusProcessCall(int DeviceAddr8, int cmd, int data, uint16_t* buf);
/** Receive Byte from the SMBus Alert Response Address (8-bit 0x18) into
 * *AddrByteBuf: the alerting device's address. Runs the dispatcher
 * KespSMBusReceiveByte. @return true when a device answered; *AddrByteBuf is
 * written only then. */
KESPCOMM_API bool KespSMBusAlertResponse(uint8_t* AddrByteBuf);
/** SMBus Host Notify: Write Word to the host address (8-bit 0x10) with the
 * notifying device's address DeviceAddr8 as command and data as word. Runs
 * the dispatcher KespSMBusWriteWord. @return true when the host acknowledged
 * every byte. */
KESPCOMM_API bool KespSMBusWriteToHost(int DeviceAddr8, int data);

/** @name Portable SMBus forms */
///@{
/** The forms of KespSMBusQuick ... KespSMBusProcessCall built from the board's
 * I2C primitives, sent as one command; arguments, results and outputs as the
 * dispatcher of the same name. */
KESPCOMM_API bool KespSMBusQuick_portable(int DeviceAddr8);
KESPCOMM_API bool KespSMBusSendByte_portable(int DeviceAddr8, int cmd);
KESPCOMM_API bool KespSMBusReceiveByte_portable(int DeviceAddr8, uint8_t* databuf);
KESPCOMM_API bool KespSMBusWriteByte_portable(int DeviceAddr8, int cmd, int data);
KESPCOMM_API bool KespSMBusWriteWord_portable(int DeviceAddr8, int cmd, int data);
KESPCOMM_API bool KespSMBusReadByte_portable(int DeviceAddr8, int cmd, uint8_t* databuf);
KESPCOMM_API bool KespSMBusReadWord_portable(int DeviceAddr8, int cmd, uint16_t* buf);
KESPCOMM_API bool KespSMBusProcessCall_portable(int DeviceAddr8, int cmd, int data, uint16_t* buf);
///@}

/** @name Native SMBus forms */
///@{
/** The forms of KespSMBusQuick ... KespSMBusProcessCall that use the board's
 * native commands (quick: mask bit 0x0008, the others write-then-read: 0x0020)
 * and run the portable form when the board lacks them; arguments, results and
 * outputs as the dispatcher of the same name. */
KESPCOMM_API bool KespSMBusQuick_native(int DeviceAddr8);
KESPCOMM_API bool KespSMBusSendByte_native(int DeviceAddr8, int cmd);
KESPCOMM_API bool KespSMBusReceiveByte_native(int DeviceAddr8, uint8_t* databuf);
KESPCOMM_API bool KespSMBusWriteByte_native(int DeviceAddr8, int cmd, int data);
KESPCOMM_API bool KespSMBusWriteWord_native(int DeviceAddr8, int cmd, int data);
KESPCOMM_API bool KespSMBusReadByte_native(int DeviceAddr8, int cmd, uint8_t* databuf);
KESPCOMM_API bool KespSMBusReadWord_native(int DeviceAddr8, int cmd, uint16_t* buf);
KESPCOMM_API bool KespSMBusProcessCall_native(int DeviceAddr8, int cmd, int data, uint16_t* buf);
///@}

/** @name SMBus Block Write */
///@{
/** Writes cmd, the count byte (low 8 bits of count) and count bytes of databuf.
 * Dispatcher, _portable and _native forms. The portable form takes at most
 * 194 bytes; the native form takes 1 to 256 with the board's block write
 * (0 also meaning 256), else 1 to 253 through write-then-read, else it runs
 * the portable form. @return true when every byte was acknowledged. */
KESPCOMM_API bool KespSMBusWriteBlock(int DeviceAddr8, int cmd, unsigned int count, const uint8_t* databuf);
KESPCOMM_API bool KespSMBusWriteBlock_portable(int DeviceAddr8, int cmd, unsigned int count, const uint8_t* databuf);
KESPCOMM_API bool KespSMBusWriteBlock_native(int DeviceAddr8, int cmd, unsigned int count, const uint8_t* databuf);
///@}
/** @name SMBus Block Read */
///@{
/** Writes cmd and reads a block: *countptr receives the device's count byte
 * (0 means 256) and databuf the data bytes, at most bufsize of them (the rest
 * is not stored; *countptr still shows the device's count). Dispatcher,
 * _portable and _native forms (the native form needs mask bit 0x0080).
 * @return true when the whole block came back. On failure databuf is not
 * written, and neither is *countptr by the portable form; the native form
 * (not its portable fall-back) sets *countptr to 0 on failure. */
KESPCOMM_API bool KespSMBusReadBlock(int DeviceAddr8, int cmd, uint8_t* countptr, uint8_t* databuf,
                                     unsigned int bufsize);
KESPCOMM_API bool KespSMBusReadBlock_portable(int DeviceAddr8, int cmd, uint8_t* countptr, uint8_t* databuf,
                                              unsigned int bufsize);
KESPCOMM_API bool KespSMBusReadBlock_native(int DeviceAddr8, int cmd, uint8_t* countptr, uint8_t* databuf,
                                            unsigned int bufsize);
///@}
/** @name SMBus Block Read with PEC */
///@{
/** As the block read, checking the packet error code (PEC_crc8 over the write
 * address, cmd, the read address, the count byte and the data). Needs the
 * board's native command (mask bit 0x0100): the _portable form, and the
 * native form without it, return false with no bus traffic.
 * @return true when the block came back and its PEC matched. On a PEC
 * mismatch databuf and *countptr are written all the same, with the data as
 * received, for the caller to inspect; on other failures neither is written. */
KESPCOMM_API bool KespSMBusReadBlockPEC(int DeviceAddr8, int cmd, uint8_t* countptr, uint8_t* databuf,
                                        unsigned int bufsize);
KESPCOMM_API bool KespSMBusReadBlockPEC_portable(int DeviceAddr8, int cmd, uint8_t* countptr, uint8_t* databuf,
                                                 unsigned int bufsize);
KESPCOMM_API bool KespSMBusReadBlockPEC_native(int DeviceAddr8, int cmd, uint8_t* countptr, uint8_t* databuf,
                                               unsigned int bufsize);
///@}
/** SMBus CRC-8 (polynomial 0x07, most significant bit first, no reflection,
 * no final XOR) of nBytes bytes of message, starting from initial_remainder
 * (low 8 bits). Does not initialise the library.
 * @return the CRC; initial_remainder for 0 bytes. */
KESPCOMM_API uint8_t PEC_crc8(const uint8_t* message, unsigned int nBytes, int initial_remainder);

/** @name I2C write-and-read */
///@{
/** One I2C transaction: writes I2C_nWrite bytes of I2C_WriteBuf to the device
 * at DeviceAddr8 (low 8 bits), then, when requested_data_count is not 0, a
 * repeated start and requested_data_count bytes read into received_data (the
 * last not acknowledged). Both counts 0: an address-only transaction.
 * Dispatcher, _portable and _native forms (see the link forms above); the
 * native form carries each count in one byte (at most 255, and reads of more
 * than 198 bytes cannot succeed).
 * @param DeviceAddr8 the device's 8-bit address.
 * @param I2C_nWrite number of bytes to write.
 * @param requested_data_count number of bytes to read.
 * @param I2C_WriteBuf the bytes to write.
 * @param received_data room for requested_data_count bytes.
 * @param pReceived_data_count receives the number of bytes read, or null.
 * @return true when the device acknowledged and every byte came back. On
 * failure *pReceived_data_count and received_data hold what was read before
 * it (portable form) or 0 bytes (native form). */
KESPCOMM_API bool KespI2CWriteAndReadBytes(int DeviceAddr8, unsigned int I2C_nWrite, unsigned int requested_data_count,
                                           const uint8_t* I2C_WriteBuf, uint8_t* received_data,
                                           unsigned int* pReceived_data_count);
KESPCOMM_API bool KespI2CWriteAndReadBytes_portable(int DeviceAddr8, unsigned int I2C_nWrite,
                                                    unsigned int requested_data_count, const uint8_t* I2C_WriteBuf,
                                                    uint8_t* received_data, unsigned int* pReceived_data_count);
KESPCOMM_API bool KespI2CWriteAndReadBytes_native(int DeviceAddr8, unsigned int I2C_nWrite,
                                                  unsigned int requested_data_count, const uint8_t* I2C_WriteBuf,
                                                  uint8_t* received_data, unsigned int* pReceived_data_count);
///@}

/** One message of an I2C transfer, laid out as Linux's struct i2c_msg. */
typedef struct {
    uint16_t addr;  /**< the 7-bit address (0x00 to 0x7F) */
    uint16_t flags; /**< KESP_I2C_M_RD, KESP_I2C_M_RECV_LEN */
    uint16_t len;   /**< bytes to write or read; see KESP_I2C_M_RECV_LEN */
    uint8_t* buf;   /**< the bytes to write, or room for those read */
} KespI2CMessage;
#define KESP_I2C_M_RD 0x0001       /**< the message reads */
#define KESP_I2C_M_RECV_LEN 0x0400 /**< with KESP_I2C_M_RD: the first byte read is the count of bytes that follow */
/** The maximum count byte of a KESP_I2C_M_RECV_LEN read (an SMBus block). */
#define KESP_I2C_RECV_LEN_MAX 32

/** Carries out count I2C messages as one transaction, as Linux's I2C_RDWR
 * does: a start, each message (its address with the read bit, then its
 * bytes; the last byte of a read is not acknowledged), a repeated start
 * between messages and one stop at the end. A write, a read, or a write and a
 * read at one address go to the board as its native write-then-read where the
 * board has it (bKespUseNativeSMBusCommands and mask bit 0x0020), a one-byte
 * write and a KESP_I2C_M_RECV_LEN read as its native block read (0x0080);
 * everything else as I2C primitives, in one command string where the replies
 * fit the reply buffer (199 bytes), otherwise in as few as it takes (and
 * always one ending at a count byte).
 *
 * KESP_I2C_M_RECV_LEN: on entry len is the room of buf (at least 1); the
 * first byte read is the count N (1 to KESP_I2C_RECV_LEN_MAX, else
 * KESP_FAULT_BAD_REPLY), N bytes follow; on return len is N + 1 and buf holds
 * the count byte and the N bytes (N + 1 more than len: KESP_FAULT_BAD_REPLY).
 * A read of len 0 reads one byte and drops it.
 *
 * @param messages count messages; read messages receive their bytes.
 * @param count 1 to 64 messages.
 * @return true when every byte was acknowledged and every reply was right;
 * false with KespLastFault telling why (KESP_FAULT_INVALID, with no bus
 * traffic, for a null or empty list, an address above 0x7F, other flags, a
 * null buf with len not 0, or KESP_I2C_M_RECV_LEN without KESP_I2C_M_RD or
 * with len 0). Read buffers hold unspecified bytes after a failure. */
KESPCOMM_API bool KespI2CTransfer(KespI2CMessage* messages, unsigned count);
/** @name What the I2C bus can do, as Linux's I2C_FUNCS reports it (the
 * kernel's I2C_FUNC_* values) */
///@{
#define KESP_I2C_FUNC_I2C 0x00000001u                   /**< plain I2C message lists (KespI2CTransfer) */
#define KESP_I2C_FUNC_SMBUS_PEC 0x00000008u             /**< SMBus packet error codes */
#define KESP_I2C_FUNC_SMBUS_BLOCK_PROC_CALL 0x00008000u /**< block process call */
#define KESP_I2C_FUNC_SMBUS_QUICK 0x00010000u
#define KESP_I2C_FUNC_SMBUS_READ_BYTE 0x00020000u
#define KESP_I2C_FUNC_SMBUS_WRITE_BYTE 0x00040000u
#define KESP_I2C_FUNC_SMBUS_READ_BYTE_DATA 0x00080000u
#define KESP_I2C_FUNC_SMBUS_WRITE_BYTE_DATA 0x00100000u
#define KESP_I2C_FUNC_SMBUS_READ_WORD_DATA 0x00200000u
#define KESP_I2C_FUNC_SMBUS_WRITE_WORD_DATA 0x00400000u
#define KESP_I2C_FUNC_SMBUS_PROC_CALL 0x00800000u
#define KESP_I2C_FUNC_SMBUS_READ_BLOCK_DATA 0x01000000u
#define KESP_I2C_FUNC_SMBUS_WRITE_BLOCK_DATA 0x02000000u
#define KESP_I2C_FUNC_SMBUS_READ_I2C_BLOCK 0x04000000u
#define KESP_I2C_FUNC_SMBUS_WRITE_I2C_BLOCK 0x08000000u
///@}
/** What KespI2CTransfer and KespSMBusTransfer carry out on this board, as a
 * mask of KESP_I2C_FUNC_* bits (Linux's I2C_FUNCS): plain I2C, PEC, and
 * every SMBus transaction but host notify. A board with native SMBus
 * commands and one without give the same mask, since every transaction has
 * a portable form made of I2C primitives; 10-bit addresses, messages without
 * a start and protocol mangling are not offered. Does not initialise the
 * library and sends nothing.
 * @return the mask. */
KESPCOMM_API uint32_t KespI2CFunctionality(void);

/** The data of an SMBus transfer, laid out as Linux's union i2c_smbus_data. */
typedef union {
    uint8_t byte;      /**< byte and byte data */
    uint16_t word;     /**< word data and process call */
    uint8_t block[34]; /**< block[0] is the count (1 to 32), the bytes follow (and room for a PEC) */
} KespSMBusData;
/** @name SMBus transfer directions and sizes (values as linux/i2c.h) */
///@{
#define KESP_SMBUS_WRITE 0
#define KESP_SMBUS_READ 1
#define KESP_SMBUS_QUICK 0
#define KESP_SMBUS_BYTE 1
#define KESP_SMBUS_BYTE_DATA 2
#define KESP_SMBUS_WORD_DATA 3
#define KESP_SMBUS_PROC_CALL 4
#define KESP_SMBUS_BLOCK_DATA 5
#define KESP_SMBUS_BLOCK_PROC_CALL 7
#define KESP_SMBUS_I2C_BLOCK_DATA 8
/** The largest SMBus block. */
#define KESP_SMBUS_BLOCK_MAX 32
///@}
/** One SMBus transaction with Linux's semantics (i2c_smbus_xfer): the
 * transaction is built as I2C messages and carried out by KespI2CTransfer's
 * code, so the board's native commands are used where it has them and the
 * primitives otherwise.
 *
 * | size                       | write                         | read (into data)                  |
 * |----------------------------|-------------------------------|-----------------------------------|
 * | KESP_SMBUS_QUICK           | the address, write bit        | the address, read bit             |
 * | KESP_SMBUS_BYTE            | command                       | byte                              |
 * | KESP_SMBUS_BYTE_DATA       | command, byte                 | command; byte                     |
 * | KESP_SMBUS_WORD_DATA       | command, word (low first)     | command; word                     |
 * | KESP_SMBUS_PROC_CALL       | command, word (either direction) | then a word      |
 * | KESP_SMBUS_BLOCK_DATA      | command, block[0], the block  | command; block[0] and the block   |
 * | KESP_SMBUS_BLOCK_PROC_CALL | command, block[0], the block (either direction) | then a block |
 * | KESP_SMBUS_I2C_BLOCK_DATA  | command, the block, no count  | command; block[0] bytes (1 to 32) |
 *
 * With pec, the packet error code (PEC_crc8 over every address byte and
 * every byte of the transaction) is added to a write and checked on a read,
 * for every size but KESP_SMBUS_QUICK and KESP_SMBUS_I2C_BLOCK_DATA, which
 * have none (as in Linux).
 * @param address7 the 7-bit address (0x00 to 0x7F).
 * @param read_write KESP_SMBUS_WRITE or KESP_SMBUS_READ.
 * @param command the command byte (0 to 255, else KESP_FAULT_INVALID); not sent by quick and byte read.
 * @param size one of the sizes above; others give KESP_FAULT_UNSUPPORTED.
 * @param data the data written or read; may be null for quick and byte write.
 * @param pec add and check the PEC.
 * @return true when the transaction completed, every status was right and
 * the PEC matched; data is written only then. False with KespLastFault
 * telling why (KESP_FAULT_INVALID, with no bus traffic, for an address above
 * 0x7F, another read_write, a missing data or a block count outside 1 to 32;
 * KESP_FAULT_PEC for a PEC mismatch). */
KESPCOMM_API bool KespSMBusTransfer(int address7, int read_write, int command, int size, KespSMBusData* data, bool pec);

/** @} */

/** @defgroup kesp_spi SPI
 * The SPI master of the calling thread's board. The pin settings
 * (KespSpiConfigSCKPin ...) are only stored. The mode (clock polarity and
 * phase, bit order) is the board's own, for the default board gSPI_cpol,
 * gSPI_cpha and gSPI_msb_first, for a board from KespBoardOpen its own; the
 * mode calls set it on the board at once, and a transfer first tells the board
 * a mode it has not been told. Chip select moves only with KespSpiCsAssert and
 * KespSpiCsNegate. One command carries at most 99 bytes (two reply bytes each
 * in the 199-byte reply buffer); KespSpiTransferLong takes any length.
 * KespSpiConfigSCKSpeedKhz takes kilohertz (KespSpiSetClockHz, with the bus
 * clocks, hertz). Failures set KespLastFault.
 * @{
 */

/** @name SPI pins */
///@{
/** Each stores its pin number in SPI_clock_pin, SPI_mosi_data_pin,
 * SPI_miso_data_pin or SPI_cs_pin and updates using_high_speed_SPI; the board
 * is not told. @return always true. */
KESPCOMM_API bool KespSpiConfigSCKPin(int _SPI_clock_pin);
KESPCOMM_API bool KespSpiConfigMOSIPin(int _SPI_mosi_data_pin);
KESPCOMM_API bool KespSpiConfigMISOPin(int _SPI_miso_data_pin);
KESPCOMM_API bool KespSpiConfigCSPin(int _SPI_cs_pin);
///@}
/** Sets the board's SPI clock polarity and phase (each zero or non-zero),
 * keeping the other bits of its configuration; on a write the board's mode
 * takes the new values (for the default board gSPI_cpol and gSPI_cpha; a
 * board from KespBoardOpen keeps its own). @return whether the board now
 * holds the requested mode; false (mode unchanged) when a query or write
 * failed. */
KESPCOMM_API bool KespSpiConfigCpolCpha(int SPI_cpol, int SPI_cpha);
/** Sets the board's SPI bit order (non-zero: most significant bit first);
 * on a write the board's mode takes it (for the default board
 * gSPI_msb_first). @return as KespSpiConfigCpolCpha. */
KESPCOMM_API bool KespSpiConfigMSBFirst(int SPI_msb_first);
/** The SPI mode the calling thread's board holds for its transfers: clock
 * polarity and phase (0 or 1) and the bit order; any pointer may be null.
 * Asks the board nothing. @return always true. */
KESPCOMM_API bool KespSpiGetMode(int* cpol, int* cpha, bool* msb_first);
/** Stores the flag in SPI_cs_pin_active_high (it has no effect).
 * @return always false. */
KESPCOMM_API bool KespSpiConfigCSPinActiveHigh(int _SPI_cs_pin_active_high); /* always false */
/** Sets the SPI clock to the descriptor nearest SPI_speed_khz kilohertz; the
 * listing shows the speed the board took. @return true when the board took
 * exactly that descriptor. */
KESPCOMM_API bool KespSpiConfigSCKSpeedKhz(int SPI_speed_khz);
/** Exchanges one byte (low 8 bits of mosi) without moving chip select.
 * @return the byte received; 0x00 (0xFF with SPI_invert_miso) on any
 * failure. */
KESPCOMM_API uint8_t KespSpiByte(int mosi);
/** Exchanges byte_count bytes in one command (chip select is not moved:
 * bracket with KespSpiCsAssert and KespSpiCsNegate), after a mode update when
 * the board's SPI mode (KespSpiGetMode) differs from what it was last told.
 * @param byte_count number of bytes.
 * @param mosi byte_count bytes to send.
 * @param miso_buf room for byte_count received bytes.
 * @return true on a reply of full length (bytes after the first bad status
 * are left as they were); false on a failed write (nothing stored) or a short
 * or long reply, when the bytes that did arrive are stored. At most 99 bytes
 * fit one reply. With using_high_speed_SPI clear nothing is sent, miso_buf
 * gets byte_count bytes 0x00 (0xFF with SPI_invert_miso) and the result is
 * true. */
KESPCOMM_API bool KespSpiTransfer(unsigned int byte_count, const uint8_t* mosi, uint8_t* miso_buf);
/** Exchanges byte_count bytes of any length, as KespSpiTransfer does, in as
 * many of its commands as the reply buffer needs (99 bytes each, in order,
 * one after another; chip select is not moved, so a bracket with
 * KespSpiCsAssert and KespSpiCsNegate holds it asserted throughout). The
 * listing shows each command's own KespSpiTransfer lines, nothing more
 * ("KespSpiTransfer(99 bytes)", ...). With using_high_speed_SPI clear it is one
 * KespSpiTransfer of all the bytes (nothing is sent).
 * @param byte_count number of bytes; 0 sends nothing and succeeds.
 * @param mosi byte_count bytes to send (may be null when byte_count is 0).
 * @param miso_buf room for byte_count received bytes (likewise).
 * @return true when every byte came back with its status; false with
 * KespLastFault telling why (KESP_FAULT_INVALID for a null buffer with
 * byte_count not 0, nothing sent; KESP_FAULT_BAD_STATUS for a reply of full
 * length with a status byte other than the exchange's; the channel's fault
 * otherwise). It stops at the first command that fails: the bytes before
 * it are stored, those of the failed command as KespSpiTransfer stores
 * them, the rest of miso_buf is left as it was. */
KESPCOMM_API bool KespSpiTransferLong(unsigned int byte_count, const uint8_t* mosi, uint8_t* miso_buf);
/** Drives SPI_cs_pin low. @return whether the command was written. */
KESPCOMM_API bool KespSpiCsAssert(void);
/** Drives SPI_cs_pin high. @return whether the command was written. */
KESPCOMM_API bool KespSpiCsNegate(void);

/** @} */

/** @defgroup kesp_pins Pins and the 8-bit parallel bus
 * The GPIO pins (PinID 0 to 15; level 0 low, 1 high) and the 8-bit parallel
 * bus (P8Bus: an address byte and a data byte; its cycle time a clock-rate
 * descriptor) of the calling thread's board. KespPinWrite and KespP8BusWrite
 * return nothing: a failure shows in the debug output, the listing and
 * KespLastFault. The reads
 * give 0 on failure, which is also a level or byte they may read, so
 * KespLastFault tells the two apart.
 * @{
 */

/** Sets pin PinID (low 4 bits: 0 to 15) to value (low 8 bits sent; 0 low,
 * 1 high). Failures show only in the debug output and the listing. */
KESPCOMM_API void KespPinWrite(int PinID, int value);
/** Reads pin PinID (low 4 bits). @return 1 high; 0 low or failed. */
KESPCOMM_API int KespPinRead(int PinID); /* 1 high; 0 low or failed */
/** Sets the parallel bus cycle time to the period descriptor config.
 * @return whether the command was written. */
KESPCOMM_API bool KespP8BusConfigure(uint8_t config);
/** Writes data to parallel-bus address addr. Failures show only in the debug
 * output and the listing. */
KESPCOMM_API void KespP8BusWrite(uint8_t addr, uint8_t data);
/** Reads parallel-bus address addr. @return the byte; 0 when the command was
 * not sent or no byte came back. */
KESPCOMM_API uint8_t KespP8BusRead(uint8_t addr); /* 0 when not sent */

/** @} */

/** @defgroup kesp_batches Batches
 * Transactions queued in a batch and carried out together by KespBatchRun on
 * the calling thread's board at the time of the run; the run holds that board
 * throughout, so no other thread's exchange comes between its strings. A
 * batch belongs to one thread at a time. The queue calls take the arguments
 * of the single calls, so the SMBus ones take 8-bit addresses and
 * KespBatchI2CTransfer 7-bit ones (KespI2CMessage.addr). Whether strings are
 * packed (bKespBatchesOn) and how long one may be
 * (gnKespBatchMaxCommandBytes) are library-wide settings; the native or
 * portable form is the board's own, as for its single calls.
 * @{
 */

/** @name Batches
 * SMBus byte and word transactions, pin and P8Bus writes and raw command
 * strings queued, then sent together: KespBatchRun
 * packs consecutive transactions into as few command strings as the board
 * takes (each string's reply within the 199-byte reply buffer, its command
 * within gnKespBatchMaxCommandBytes), in order, each in the form its
 * dispatcher would use now, and checks each one's slice of the reply as the
 * single call does. While native commands are in use each string ends with
 * the capability query, whose reply ends in 0xB0, the USB chip's event
 * character. The listing shows each transaction's call comment and one
 * command and one reply line per string. With bKespBatchesOn false every
 * transaction runs as its own dispatcher call, exactly as the program would
 * call it.
 *
 * Faults (KespBatchFault): the KESP_FAULT_* codes as the single call gives
 * them; a link fault before a transaction's reply was whole gives
 * KESP_FAULT_BOARD_GONE (or KESP_FAULT_NO_BOARD) or KESP_FAULT_TIMEOUT (no
 * reply), and nothing after it is sent; KESP_FAULT_INVALID for an index not
 * in the batch or a reply that cannot fit the reply buffer; -1 not run (yet).
 * After KespBatchRun, KespLastFault is the first transaction's fault, or
 * KESP_FAULT_NONE. A failed transaction does not keep the others from
 * running: a batch's writes after a failed one still reach the device. */
///@{
/** An opaque queue of transactions. */
typedef struct KespBatch KespBatch;
/** @return a new empty batch, or null when out of memory. */
KESPCOMM_API KespBatch* KespBatchCreate(void);
/** Frees the batch (null is allowed). */
KESPCOMM_API void KespBatchDestroy(KespBatch* batch);
/** Empties the batch for reuse (its results go too). */
KESPCOMM_API void KespBatchClear(KespBatch* batch);
/** @return the number of queued transactions (0 for null). */
KESPCOMM_API unsigned KespBatchCount(const KespBatch* batch);
/** Queue a transaction; arguments as the single call (KespSMBusQuick, ...).
 * @return its index in the batch, or -1 (null batch, out of memory). */
KESPCOMM_API int KespBatchSMBusQuick(KespBatch* batch, int DeviceAddr8);
/** @copydoc KespBatchSMBusQuick */
KESPCOMM_API int KespBatchSMBusSendByte(KespBatch* batch, int DeviceAddr8, int cmd);
/** @copydoc KespBatchSMBusQuick */
KESPCOMM_API int KespBatchSMBusReceiveByte(KespBatch* batch, int DeviceAddr8);
/** @copydoc KespBatchSMBusQuick */
KESPCOMM_API int KespBatchSMBusWriteByte(KespBatch* batch, int DeviceAddr8, int cmd, int data);
/** @copydoc KespBatchSMBusQuick */
KESPCOMM_API int KespBatchSMBusWriteWord(KespBatch* batch, int DeviceAddr8, int cmd, int data);
/** @copydoc KespBatchSMBusQuick */
KESPCOMM_API int KespBatchSMBusReadByte(KespBatch* batch, int DeviceAddr8, int cmd);
/** @copydoc KespBatchSMBusQuick */
KESPCOMM_API int KespBatchSMBusReadWord(KespBatch* batch, int DeviceAddr8, int cmd);
/** @copydoc KespBatchSMBusQuick */
KESPCOMM_API int KespBatchSMBusProcessCall(KespBatch* batch, int DeviceAddr8, int cmd, int data);
/** Queue a pin write, as KespPinWrite; its result (KespBatchResult) is
 * the pin's new level. @return its index, or -1. */
KESPCOMM_API int KespBatchPinWrite(KespBatch* batch, int PinID, int value);
/** Queue a P8Bus write, as KespP8BusWrite; fault 7 when the board does not
 * answer with its status. @return its index, or -1. */
KESPCOMM_API int KespBatchP8BusWrite(KespBatch* batch, uint8_t addr, uint8_t data);
/** Queue a raw command string, as KespCommStringWrite: bytecount_tx bytes
 * of str (copied), whose reply is exactly bytecount_rx bytes (a string that
 * answers otherwise puts the replies of the transactions after it out of
 * place). Its reply is read with KespBatchReply. @return its index, or -1. */
KESPCOMM_API int KespBatchCommandString(KespBatch* batch, const uint8_t* str, unsigned bytecount_tx,
                                        unsigned bytecount_rx);
/** Copies the reply of raw command string `index` (at most room bytes) to
 * buffer; *count (when not null) receives the number copied.
 * @return true when the string ran, succeeded and its whole reply fitted. */
KESPCOMM_API bool KespBatchReply(const KespBatch* batch, unsigned index, uint8_t* buffer, unsigned room,
                                 unsigned* count);
/** With stop true, KespBatchRun sends no string after one that held a
 * failed transaction (with batches off: runs nothing after it); those left
 * out stay not run (fault -1). KespBatchRun keeps the next string on its way
 * while a reply comes back, so the one string already sent when the failure
 * shows is carried out and its transactions reported as they ran. Off for a
 * new batch. */
KESPCOMM_API void KespBatchStopAtFailure(KespBatch* batch, bool stop);
/** Runs every queued transaction (again, when run before).
 * @return true when every one succeeded; false for a null batch. */
KESPCOMM_API bool KespBatchRun(KespBatch* batch);
/** @param batch the batch, after KespBatchRun.
 * @param index the transaction's index (as its queue call returned).
 * @param value receives the byte or word read (0 for a transaction that
 * reads nothing), or null.
 * @return true when transaction `index` ran and succeeded; *value is written
 * only then. */
KESPCOMM_API bool KespBatchResult(const KespBatch* batch, unsigned index, uint16_t* value);
/** @return the fault of transaction `index` (see above); 10 for an index not
 * in the batch. */
KESPCOMM_API int KespBatchFault(const KespBatch* batch, unsigned index);
///@}
/** Batches (see KespBatchRun): queue an I2C message list, as
 * KespI2CTransfer. The messages are copied; their buffers stay the caller's and must stay valid
 * until the run, which fills the read messages' buffers. A list the board
 * carries in one native command or as primitives goes into a string with
 * the others; one with a KESP_I2C_M_RECV_LEN message, or too long for one
 * string, runs on its own at its place, as KespI2CTransfer (the count of a
 * counted read is its buffer's first byte: the caller's len stays).
 * @return its index, or -1 (no messages, more than 64). */
KESPCOMM_API int KespBatchI2CTransfer(KespBatch* batch, KespI2CMessage* messages, unsigned count);

/** @} */

/** @defgroup kesp_observe Captures, logs and the listing
 * What the library shows of its work. The traffic listing (every exchange
 * with a board, and each call's comment), the debug output and the user log
 * are library-wide, one of each for all boards and threads; listing lines
 * come whole, and while boards from KespBoardOpen are open each exchange
 * names its board. A capture is a board's own: KespCaptureOpen starts one on
 * the calling thread's board. The listing's observers (KespLogCallbackC, and
 * KespLogCallback in C++) are called on the thread whose call wrote the line,
 * while the listing is held for it, so an observer must not wait for another
 * thread's call. The debug log's and the listing's switches do not initialise
 * the library.
 * @{
 */

/** Starts a capture of every bus transaction into the file path (created or
 * emptied), in the format its name ends in (case ignored): ".vcd", a
 * waveform of the signals scl, sda, sck, mosi, miso and cs in the scope
 * "kesp", or "kesp_" and the connected board's name (KespBoardGetName, each
 * character but letters, digits and '_' made '_') when one is (I2C at the SCL
 * clock in force, SPI at the SPI clock, timescale 100 ns, time 0 at the
 * open, transactions at the host time they were sent); ".pcap", one record
 * per I2C message in link type LINKTYPE_I2C_LINUX (209) with its time stamp
 * in microseconds. What is drawn is what the board answered: a byte not
 * acknowledged is drawn so, a command with no reply is left out and counted
 * (a VCD comment; for pcap a debug line). The traffic listing is not
 * changed. An open capture is closed first.
 * The first write that fails (a full disk) closes the capture at once: what
 * was written stays, KespCaptureIsOpen is false, KespCaptureFailure says why
 * and the next KespCaptureClose returns false.
 * @return false when the name ends otherwise (KESP_FAULT_INVALID) or the
 * file cannot be made (KESP_FAULT_CAPTURE; KespCaptureFailure says why). */
KESPCOMM_API bool KespCaptureOpen(const char* path);
/** Ends the capture and closes its file. @return false (KESP_FAULT_CAPTURE)
 * when writing it failed, also when that closed it before; true otherwise,
 * also when none was open. */
KESPCOMM_API bool KespCaptureClose(void);
/** @return whether a capture is open. */
KESPCOMM_API bool KespCaptureIsOpen(void);
/** Why the capture last failed, since the last KespCaptureOpen: "cannot
 * create PATH (REASON)", "the name ends neither in .vcd nor in .pcap", or
 * "writing PATH failed (REASON); the capture is closed"; "" when it did not.
 * Copied into buffer (buffer_size bytes with the terminator; null or 0: not
 * copied). @return the text's length. */
KESPCOMM_API unsigned KespCaptureFailure(char* buffer, unsigned buffer_size);

/** Formats a debug message (printf style, at most 511 characters) and writes
 * it to the console when opt_KespComm_LogConsole is set and to the debug log
 * when opt_KespComm_Log is set. */
KESPCOMM_API void debug_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
/** A debug message (format with the arguments after hexbuf) followed by a
 * dump of count bytes at hexbuf, four to a row. */
KESPCOMM_API void debug_printf_n_hexbuf(const char* format, uint32_t count, const uint8_t* hexbuf, ...);
/** @return the local time as "Wed Dec 23 03:52:41 2026\n", in a static buffer
 * valid until the next call. Does not initialise the library. */
KESPCOMM_API const char* CurrentTimeStampString(void);

/** @name Debug log file */
///@{
/** The debug log file's switches; they do not initialise the library.
 * CommDebugLogFile_Open(filename) opens it for appending (an open one is
 * closed first) and then, whether or not the open succeeded, clears
 * opt_KespComm_LogConsole and sets opt_KespComm_Log. CommDebugLogFile_Close
 * closes it and leaves the switches. CommDebugLogFile_IsOpen returns whether
 * it is open. */
KESPCOMM_API bool CommDebugLogFile_IsOpen(void);
KESPCOMM_API void CommDebugLogFile_Open(const char* filename);
KESPCOMM_API void CommDebugLogFile_Close(void);
///@}

/** @name Traffic listing file */
///@{
/** The switches of the listing of every board exchange; they do not
 * initialise the library. CommLogListingFile_Open(filename) opens it for
 * appending (an open one is closed first) and then, whether or not the open
 * succeeded, clears opt_KespComm_LogConsole and sets opt_KespComm_Log.
 * CommLogListingFile_Close closes it and leaves the switches.
 * CommLogListingFile_IsOpen returns whether it is open. */
KESPCOMM_API bool CommLogListingFile_IsOpen(void);
KESPCOMM_API void CommLogListingFile_Open(const char* filename);
KESPCOMM_API void CommLogListingFile_Close(void);
///@}

/** Writes one listing line (time stamp padded to 24 characters, tab, data
 * field of dataFlagStr and the first two bytes padded to 14 characters,
 * comment, CR LF) and one continuation line for every further two bytes.
 * The lines also reach the callback of KespLogCallback, whether or not the
 * listing file is open.
 * @param timestampStr time stamp (a final new-line is dropped), or null.
 * @param dataFlagStr prefix of the data field.
 * @param nDataBytes number of bytes.
 * @param DataByteArray nDataBytes bytes (may be null when there are none).
 * @param comment text written as it is. */
KESPCOMM_API void KespLogListing(const char* timestampStr, const char* dataFlagStr, unsigned nDataBytes,
                                 const uint8_t* DataByteArray, const char* comment);

#define KespLogAttempting 1 /**< status code for the user log: an attempt */
#define KespLogSuccess 2    /**< status code for the user log: a success */
#define KespLogFailure 3    /**< status code for the user log: a failure */

/** Writes a new-line and comment to the user log file (when open) and the
 * comment to the traffic listing. status (KespLogAttempting ...) is only
 * reported in the debug output. */
KESPCOMM_API void KespLogComment(int status, const char* comment);
/** Writes num_arg_bytes bytes of arg_bytes with the prefix ">>" and comment
 * to the traffic listing (not to the user log). status as KespLogComment. */
KESPCOMM_API void KespLogData(int status, unsigned num_arg_bytes, const uint8_t* arg_bytes, const char* comment);
/** Opens the user log file FileName for appending (an open one is closed
 * first); the debug switches stay as they are. @return whether it opened. */
KESPCOMM_API bool KespLogFileOpen(const char* FileName);
/** Closes the user log file. @return always true. */
KESPCOMM_API bool KespLogFileClose(void);
/** No filtering takes place. @return always false. */
KESPCOMM_API bool KespLogFilter(const char* FilterString);

/** C observer of every traffic listing line: the line's text (valid during
 * the call only) and the context given to KespLogCallbackC. */
typedef void (*KespLogCallbackC_t)(const char* text, void* context);
/** Installs callback (null: none) with its context as the C observer of
 * every listing line, called whether or not the listing file is open, beside
 * the C++ observer of KespLogCallback. */
KESPCOMM_API void KespLogCallbackC(KespLogCallbackC_t callback, void* context);

/** @} */

/** @defgroup kesp_settings Settings
 * The library's settings: plain globals with C linkage, defaults in
 * brackets, read where they are used, so a change applies from the next use
 * on. They take no lock: change them while no call that uses them runs on
 * another thread. Times are in milliseconds, rates in baud. They are
 * library-wide, but for the native SMBus settings and the SPI mode
 * (gSPI_cpol, gSPI_cpha, gSPI_msb_first), which are the default board's: a
 * board from KespBoardOpen keeps its own. The batch settings are
 * library-wide.
 * @{
 */

/* clang-format off */

KESPCOMM_API extern bool opt_KespComm_LogConsole;              /**< [false] debug messages to the console; cleared when the listing or debug log file is opened */
KESPCOMM_API extern bool opt_KespComm_Log;                     /**< [false] debug messages to the debug log; set when the listing or debug log file is opened */
KESPCOMM_API extern bool bAutoPortFlag;                        /**< [true] connect searches all ports; false: re-opens the active link's port (KespBoardAutoPort) */
KESPCOMM_API extern unsigned int gnDELAY_HOLDING_RESET_msec;   /**< [100] milliseconds the board is held in reset */
KESPCOMM_API extern unsigned int gnDELAY_VERSION_STRING_msec;  /**< [50] milliseconds of wait after release before the banner is read */
KESPCOMM_API extern unsigned int gnREAD_IDLE_TIMEOUT_msec;     /**< [200] a read ends this many milliseconds after the last byte */
KESPCOMM_API extern unsigned int gnGROSS_READSTRING_TIMEOUT_msec; /**< [500] a read ends this many milliseconds after it began */
KESPCOMM_API extern bool gAutoBaudFlag;                        /**< [true] opening a port tries every rate of the link's table (KespBoardAutoBaud) */
KESPCOMM_API extern int gForcedBaudRate;                       /**< [19200] the one rate tried otherwise (KespBoardSetBaud) */
KESPCOMM_API extern char szRequiredBannerPrefix[32];           /**< ["Tavro"] a valid banner begins with this; empty: any banner (KespBoardBannerRequiresPrefix) */

/* SPI settings: see KespSpi... above. */
KESPCOMM_API extern int SPI_cs_pin;                 /**< [9] pin used as SPI chip select (KespSpiConfigCSPin) */
KESPCOMM_API extern int SPI_clock_pin;              /**< [10] pin used as SCK (KespSpiConfigSCKPin) */
KESPCOMM_API extern int SPI_miso_data_pin;          /**< [11] pin used as MISO (KespSpiConfigMISOPin) */
KESPCOMM_API extern int SPI_mosi_data_pin;          /**< [12] pin used as MOSI (KespSpiConfigMOSIPin) */
KESPCOMM_API extern bool using_high_speed_SPI;      /**< [true] the four pins are the board's SPI pins (9, 10, 11, 12), so transfers use the board's SPI engine; false: transfers send nothing and yield 0x00 bytes */
KESPCOMM_API extern int gSPI_cpol;                  /**< [0] clock polarity in force (non-zero: clock idles high); KespSpiConfigCpolCpha */
KESPCOMM_API extern int gSPI_cpha;                  /**< [0] clock phase in force (non-zero: sample on the second edge); KespSpiConfigCpolCpha */
KESPCOMM_API extern bool gSPI_msb_first;            /**< [true] bytes are shifted most significant bit first; KespSpiConfigMSBFirst */
KESPCOMM_API extern bool SPI_invert_mosi;           /**< [false] every byte is inverted before it is sent */
KESPCOMM_API extern bool SPI_invert_miso;           /**< [false] every received byte is inverted before it is returned */
KESPCOMM_API extern bool SPI_cs_pin_active_high;    /**< [false] stored only: chip select is always driven low to assert */

/* Native SMBus support, learned by KespSupportsNativeSMBusCommands. */
KESPCOMM_API extern uint16_t nKespNativeSMBusCommandsBitmask;  /**< [0] bit n = the board has native sub-command n (0x0008 quick, 0x0020 write-then-read, 0x0040 block write, 0x0080 block read, 0x0100 block read with PEC) */
KESPCOMM_API extern bool bKespSupportsNativeSMBusCommands;     /**< [false] the board answered the capability query with a usable mask */
KESPCOMM_API extern bool bKespUseNativeSMBusCommands;          /**< [false] dispatchers use the native form; set to bKespSupportsNativeSMBusCommands by the query, and may be changed by the program */

/* USB link: the chip's latency timer, set when a device is opened, in ms (the
   chip takes 2 to 255); 0 leaves the chip's own timer (16 ms when plugged in).
   The environment variable KESPCOMM_USB_LATENCY_MS overrides it. */
KESPCOMM_API extern unsigned int gnUSB_LATENCY_TIMER_msec;     /**< [2] the USB chip's latency timer in ms (2 to 255; 0: the chip's own) */

/* Batches (KespBatchRun). */
KESPCOMM_API extern bool bKespBatchesOn;                  /**< [true] a batch packs its transactions into few command strings; false (or KESPCOMM_BATCHES=0 in the environment): each one runs as its own call */
KESPCOMM_API extern unsigned int gnKespBatchMaxCommandBytes; /**< [1024] the longest command string a batch sends (the board's input buffer); a longer transaction goes alone */
/* clang-format on */

/** @} */

#ifdef __cplusplus
} /* extern "C" */

/** @addtogroup kesp_clocks
 * @{
 */
/** C++ only. Replaces str by the period text of a descriptor (low 8 bits),
 * for example "(1.00 x 0.01ms)", or "(undefined)". C: KespPeriodToText. */
KESPCOMM_API void KespPeriodToString(int kespFreq_descriptor, std::string& str);
/** C++ only. Replaces str by the frequency text of a descriptor (low 8
 * bits), for example "(100KHz)", or "(undefined)". C: KespFrequencyToText. */
KESPCOMM_API void KespFrequencyToString(int kespFreq_descriptor, std::string& str);
/** @} */

/** @addtogroup kesp_observe
 * @{
 */
/** Observer of every traffic listing line; it receives the line's text. */
typedef void (*KespLogCallback_t)(std::string text);
/** C++ only. Installs MyCallBack (null: none) as the observer of every
 * listing line, called whether or not the listing file is open.
 * @return the callback it replaces (null at first). */
KESPCOMM_API KespLogCallback_t KespLogCallback(KespLogCallback_t MyCallBack);
/** @} */
#endif

#endif /* KESPCOMM_KESPCOMM_H */
