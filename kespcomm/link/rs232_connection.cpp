// The serial-port link.
#include "link/rs232_connection.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "link/link_debug.h"
#include "platform/clock.h"
#include "platform/serial_errors.h"
#include "platform/serial_port_list.h"

// Tried from left to right. The 0 is no rate but the end mark on which the search in
// Try_Open_Named stops, so a rate added here goes before it, and the array size changes here and
// in the header.
const int RS232_Connection::baud_rates[5] = {115200, 57600, 19200, 9600, 0};

int serial_port_count() { return static_cast<int>(serial_port_search_list().size()); }

// Reads the port list anew at each call, so an index holds only for the list as it stands then.
// The empty string for an index outside the list is what Try_Open_Named takes as a port that does
// not exist.
std::string serial_port_name(int index) {
    std::vector<std::string> ports = serial_port_search_list();
    if (index < 0 || static_cast<size_t>(index) >= ports.size()) return "";
    return ports[static_cast<size_t>(index)];
}

RS232_Connection::RS232_Connection() : Connection(ct_KESP232) {}

// Close is called here because virtual calls no longer reach this class once the base destructor
// runs. A failed opening leaves connected false and has already closed its port in Try_Open_Named.
RS232_Connection::~RS232_Connection() {
    if (connected) Close();
}

static void debug_handle_line(Link_Log& log, const SerialPort& port) {
    log.debug("\nkespcomm.dll RS232_Connection::hCommPort=%d", port.handle());
}

bool RS232_Connection::Try_Open_Port(int index) { return Try_Open_Named(index, serial_port_name(index)); }

// Opens the port, purges both directions and then looks for a rate at which the board's banner is
// valid. Each failure after the opening closes the port again, so false leaves no port open, and
// the outcome calls record how far the attempt came.
bool RS232_Connection::Try_Open_Named(int index, const std::string& path) {
    port_index = index;
    log().debug("\nkespcomm.dll.RS232_Connection::Try_Open_Port(%d)...", index);

    // A path longer than szPortName is cut here, with its end mark kept. The opening below uses
    // the whole path.
    std::snprintf(szPortName, sizeof szPortName, "%s", path.c_str());
    outcome_begin(path);
    // Closing instead of opening makes the is_open test below fail, so a missing list entry takes
    // the same failure path as a port that cannot be opened, and a port open from before is not
    // mistaken for the new one.
    if (path.empty())
        hCommPort.close();
    else
        hCommPort.open(path.c_str());
    debug_handle_line(log(), hCommPort);
    if (!hCommPort.is_open()) {
        log().debug("\nkespcomm.dll Try_Open_Port(%d) CreateFile failed.", index);
        if (path.empty())
            log().debug("\n\tno serial port number %d in the port list", index + 1);
        else
            log().debug("\n\t%s: Error %d: %s", path.c_str(), hCommPort.last_error(),
                        hCommPort.last_error_text().c_str());
        outcome_open_failed(serial_open_failure_text(path.c_str(), hCommPort.last_error()));
        return false;
    }

    // A USB-serial adapter's driver would otherwise hold received bytes back
    // for its latency timer (16 ms): each short reply would wait that long.
    if (hCommPort.set_low_latency())
        log().debug("\nkespcomm.dll Try_Open_Port(%d) low latency set.", index);
    else
        log().debug("\nkespcomm.dll Try_Open_Port(%d) %s has no low-latency setting (Error %d: %s); used as it is.",
                    index, path.c_str(), hCommPort.last_error(), hCommPort.last_error_text().c_str());

    // Reads return at once by the port's own settings (non-blocking, no
    // minimum count), and the driver keeps its own queues, so the time-out
    // and queue-size steps have nothing to do here.
    if (!hCommPort.purge_tx()) {
        log().debug("\nkespcomm.dll Try_Open_Port(%d) PurgeComm(PURGE_TXABORT) failed.", index);
        Close();
        return false;
    }
    if (!hCommPort.purge_rx()) {
        log().debug("\nkespcomm.dll Try_Open_Port(%d) PurgeComm(PURGE_RXABORT) failed.", index);
        Close();
        return false;
    }

    // One attempt at one rate: set the line, reset the board so that it sends its banner, and
    // judge the banner. The banner is the test of the rate, as it arrives garbled when the rates
    // differ, so each rate needs a reset of its own.
    auto try_rate = [&](int rate) {
        outcome_rate(rate);
        if (!Set_BaudRate(rate)) {
            log().debug("\nkespcomm.dll SetBaudRate() failed");
            return false;
        }
        if (!Reset()) {
            log().debug("\nkespcomm.dll Try_Open_Port(%d) Reset failed.", index);
            return false;
        }
        return Valid_Firmware_Banner();
    };

    bool found = false;
    if (settings().auto_baud) {
        // Stops at the first rate that works and leaves the port set to it. A board at 19200 fails
        // at 115200 and 57600, sets found at 19200 and is never tried at 9600; Get_BaudRate then
        // gives 19200.
        for (const int* rate = baud_rates; *rate != 0 && !found; ++rate) {
            log().debug("\nkespcomm.dll Try_Open_Port(%d) try %d baud", index, *rate);
            found = try_rate(*rate);
        }
    } else {
        log().debug("\nkespcomm.dll Try_Open_Port(%d) use %d baud", index, settings().forced_baud_rate);
        // A forced rate gets a single attempt, with no fall back to the list.
        found = try_rate(settings().forced_baud_rate);
    }
    if (found) {
        log().debug("\nkespcomm.dll Try_Open_Port(%d) connected = true, success.", index);
        // Set only after a valid banner; the destructor relies on it to know that there is a link
        // to close.
        connected = true;
        return true;
    }
    log().debug("\nkespcomm.dll Try_Open_Port(%d) failed.", index);
    // The port is still open after a search without a banner, and with connected false the
    // destructor would pass it over.
    Close();
    return false;
}

// The rate is stored before the port accepts it, so Get_BaudRate gives the rate last asked for. A
// refusal closes the port and clears connected, which ends a link that was working until then.
bool RS232_Connection::Set_BaudRate(int rate) {
    log().debug("\nkespcomm.dll.RS232_Connection::Set_BaudRate(%d)...", rate);
    commdcb.baud_rate = rate;
    if (hCommPort.set_line(commdcb)) {
        log().debug("\nkespcomm.dll.RS232_Connection::Set_BaudRate(%d) done.", rate);
        return true;
    }
    log().debug("\nkespcomm.dll Set_BaudRate(%d) SetCommState failed.", rate);
    Close();
    return false;
}

int RS232_Connection::Get_BaudRate() const { return commdcb.baud_rate; }

bool RS232_Connection::Hold_Reset() {
    log().debug("\nkespcomm.dll.RS232_Connection::Hold_Reset()...");
    debug_handle_line(log(), hCommPort);
    if (!hCommPort.is_open()) {
        log().debug("\n\tfailure: invalid handle!");
        return false;
    }
    // A port without modem lines (a pseudo-terminal) refuses; that is no failure here.
    hCommPort.set_dtr(false);
    // True means that the port was open and the request was made, not that the line has moved.
    return true;
}

// The purge comes before DTR goes up: the board is still held, so only bytes from before the reset
// are dropped. Purging after the release could take the first bytes of the banner.
bool RS232_Connection::Release_Reset() {
    log().debug("\nkespcomm.dll.RS232_Connection::Release_Reset()...");
    debug_handle_line(log(), hCommPort);
    if (!hCommPort.is_open()) {
        log().debug("\n\tfailure: invalid handle!");
        return false;
    }
    // A failed purge is only logged. Returning here would leave the board held in reset.
    if (!hCommPort.purge_rx())
        log().debug("\nkespcomm.dll.RS232_Connection::Release_Reset: Error %d: PurgeComm failed: %s",
                    hCommPort.last_error(), hCommPort.last_error_text().c_str());
    hCommPort.set_dtr(true);
    return true;
}

// The modem lines feed only this debug message, so Write asks for them only when it goes somewhere.
static void debug_modem_lines(Link_Log& log, SerialPort& port) {
    ModemStatus modem;
    if (port.modem_status(modem))
        log.debug(
            "\nkespcomm.dll.RS232_Connection WriteFile GetCommModemStatus:\n\tMS_CTS_ON=%d MS_DSR_ON=%d "
            "MS_RING_ON=%d MS_RLSD_ON=%d",
            modem.cts, modem.dsr, modem.ring, modem.carrier);
    else
        log.debug("\nkespcomm.dll.RS232_Connection WriteFile GetCommModemStatus:\n\tGetCommModemStatus failed!");
}

// Sends one command and fails in two ways: a port error closes the link, while a command sent only
// in part returns false with the port still open. The command's head is made into text only when
// debug output is on.
bool RS232_Connection::Write(const char* str, unsigned bytecount_tx, unsigned bytecount_rx) {
    long written = 0;
    const std::string head = debug_enabled() ? command_head_text(str, bytecount_tx) : std::string();
    log().debug("\nkespcomm.dll.RS232_Connection::Write(%d bytes: str=%s)", static_cast<int>(bytecount_tx),
                head.c_str());
    log().debug("\n   str at 0x%4.4x", address_bits(str));
    debug_handle_line(log(), hCommPort);
    if (!hCommPort.is_open()) {
        log().debug("\n\tfailure: invalid handle!");
        return false;
    }

    if (debug_enabled()) debug_modem_lines(log(), hCommPort);

    log().debug("\nkespcomm.dll.RS232_Connection WriteFile(hfile=%d; lpBuffer=0x%4.4x,", hCommPort.handle(),
                address_bits(str));
    log().debug("\n  nNumberOfBytesToWrite=%d, lpNumberOfBytesWritten=%d (%d),", static_cast<int>(bytecount_tx),
                static_cast<int>(address_bits(&written)), static_cast<int>(written));
    log().debug("\n  lpOverlapped=%d)...", 0);
    written = write_command(str, bytecount_tx);
    log().debug("\n  WriteFile returned %d.", written >= 0 ? 1 : 0);

    // A negative count is an error of the port itself. With 5 of 8 bytes written the count is
    // positive, so the test after this one returns false without closing.
    if (written < 0) {
        log().debug("\nkespcomm.dll.RS232_Connection::Write failed Error %d(%s)", hCommPort.last_error(),
                    hCommPort.last_error_text().c_str());
        Close();
        return false;
    }
    // Only a command sent whole counts as sent.
    if (written == 0 || static_cast<unsigned>(written) < bytecount_tx) {
        log().debug("\nkespcomm.dll.RS232_Connection::Write failed.");
        return false;
    }
    // Reached only for a whole command, with the number of reply bytes the caller expects to read
    // next.
    finish_write(bytecount_rx);
    log().debug("\nkespcomm.dll.RS232_Connection::Write(%s) done.", head.c_str());
    return true;
}

// The inherited read_reply does the reading. After a success the reply is in sbReadBuffer with its
// length in dwReadCount; the caller takes it from there.
bool RS232_Connection::Read(unsigned requested_count) {
    log().debug("\nkespcomm.dll.RS232_Connection::Read(min %d bytes)...", static_cast<int>(requested_count));
    debug_handle_line(log(), hCommPort);
    if (!hCommPort.is_open()) {
        log().debug("\n\tfailure: invalid handle!");
        return false;
    }
    if (!read_reply(requested_count)) return false;
    log().debug_hexbuf("\nkespcomm.dll.RS232_Connection::Read returning", dwReadCount,
                       reinterpret_cast<const uint8_t*>(sbReadBuffer));
    return true;
}

// A write stuck for this long (no room in the driver's queue: the line is
// held by flow control, or nothing reads the other end) has failed.
constexpr unsigned kSerialWriteTimeoutMs = 1000;

// One constant table serves all serial links. It is static because a reference to it is returned,
// which must outlive the call.
const Connection::LinkRules& RS232_Connection::link_rules() const {
    static const LinkRules rules = {"RS232_Connection", true, nullptr, nullptr, nullptr, kSerialWriteTimeoutMs};
    return rules;
}

void RS232_Connection::wait_input(unsigned timeout_ms) { hCommPort.wait_readable(timeout_ms); }

// Hands on the port's count unchanged. The error of a negative count is logged here, while
// last_error still belongs to this read.
long RS232_Connection::take_input(char* buffer, unsigned room) {
    long got = hCommPort.read_available(buffer, room);
    if (got < 0)
        log().debug("Error %d: ReadFile failed: %s", hCommPort.last_error(), hCommPort.last_error_text().c_str());
    return got;
}

long RS232_Connection::put_output(const char* data, unsigned len) { return hCommPort.write(data, len); }

void RS232_Connection::wait_output(unsigned timeout_ms) { hCommPort.wait_writable(timeout_ms); }

// Can run twice for one opening: Set_BaudRate closes on a refused rate, and Try_Open_Named closes
// again when the search ends without a banner.
void RS232_Connection::Close() {
    log().debug("\nkespcomm.dll.RS232_Connection::Close()...");
    debug_handle_line(log(), hCommPort);
    hCommPort.close();
    connected = false;
}
