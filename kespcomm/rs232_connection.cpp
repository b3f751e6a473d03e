// The serial-port link.
#include "rs232_connection.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "library.h"
#include "link_debug.h"
#include "platform/clock.h"
#include "platform/serial_errors.h"
#include "search_report.h"

// Tried in this order, fastest first. The 0 ends the loop in Try_Open_Port, so it has to stay the
// last entry.
const int RS232_Connection::baud_rates[5] = {115200, 57600, 19200, 9600, 0};

namespace {

// The port list: KESPCOMM_SERIAL_PORTS (colon-separated paths, empty entries
// skipped), else this platform's names of COM1 and COM2.
std::vector<std::string> serial_port_list() {
    const char* list = std::getenv("KESPCOMM_SERIAL_PORTS");
    // Only an unset variable gives the default names. One that is set but holds no path gives an
    // empty list, and so no serial ports at all.
    if (list == nullptr) return {"/dev/ttyS0", "/dev/ttyS1"};
    std::vector<std::string> ports;
    std::string rest = list;
    size_t begin = 0;
    // "a::b" gives "a" (0 to 1), then an empty piece at 2 that end > begin skips, then "b" (3 to
    // 4); begin is then 5, past the size of 4, and the loop ends.
    while (begin <= rest.size()) {
        size_t end = rest.find(':', begin);
        if (end == std::string::npos) end = rest.size();
        if (end > begin) ports.push_back(rest.substr(begin, end - begin));
        begin = end + 1;
    }
    return ports;
}

}  // namespace

int serial_port_count() { return static_cast<int>(serial_port_list().size()); }

std::string serial_port_name(int index) {
    std::vector<std::string> ports = serial_port_list();
    // The index counts from 0. Out of range gives an empty name, which Try_Open_Port takes to mean
    // that there is no such port. The environment is read again on each call.
    if (index < 0 || static_cast<size_t>(index) >= ports.size()) return "";
    return ports[static_cast<size_t>(index)];
}

RS232_Connection::RS232_Connection() : Connection(ct_KESP232) {}

RS232_Connection::~RS232_Connection() {
    if (connected) Close();
}

static void debug_handle_line(const SerialPort& port) {
    debug_printf("\nkespcomm.dll RS232_Connection::hCommPort=%d", port.handle());
}

// Opens the port, empties both queues, then tries rates until Valid_Firmware_Banner accepts what
// the board sends. Only then does connected become true; the failures after a successful open
// close the port again.
bool RS232_Connection::Try_Open_Port(int index) {
    port_index = index;
    debug_printf("\nkespcomm.dll.RS232_Connection::Try_Open_Port(%d)...", index);

    const std::string path = serial_port_name(index);
    // A path too long for szPortName is cut here, but the open below uses the full path.
    std::snprintf(szPortName, sizeof szPortName, "%s", path.c_str());
    if (!path.empty()) search_report::begin_place(path);
    // Without a path the port is closed, so that one left open by an earlier attempt cannot pass
    // the is_open test below.
    if (path.empty())
        hCommPort.close();
    else
        hCommPort.open(path.c_str());
    debug_handle_line(hCommPort);
    if (!hCommPort.is_open()) {
        debug_printf("\nkespcomm.dll Try_Open_Port(%d) CreateFile failed.", index);
        if (path.empty())
            debug_printf("\n\tno serial port number %d in the port list", index + 1);
        else
            debug_printf("\n\t%s: Error %d: %s", path.c_str(), hCommPort.last_error(),
                         hCommPort.last_error_text().c_str());
        search_report::open_failed(serial_open_failure_text(path.c_str(), hCommPort.last_error()));
        return false;
    }

    // Reads return at once by the port's own settings (non-blocking, no
    // minimum count), and the driver keeps its own queues, so the time-out
    // and queue-size steps have nothing to do here.
    if (!hCommPort.purge_tx()) {
        debug_printf("\nkespcomm.dll Try_Open_Port(%d) PurgeComm(PURGE_TXABORT) failed.", index);
        Close();
        return false;
    }
    if (!hCommPort.purge_rx()) {
        debug_printf("\nkespcomm.dll Try_Open_Port(%d) PurgeComm(PURGE_RXABORT) failed.", index);
        Close();
        return false;
    }

    // One attempt at one rate. The rate comes before the reset because the banner that follows the
    // reset has to be read at that rate.
    auto try_rate = [&](int rate) {
        search_report::rate(rate);
        if (!Set_BaudRate(rate)) {
            debug_printf("\nkespcomm.dll SetBaudRate() failed");
            return false;
        }
        if (!Reset()) {
            debug_printf("\nkespcomm.dll Try_Open_Port(%d) Reset failed.", index);
            return false;
        }
        return Valid_Firmware_Banner();
    };

    bool found = false;
    if (gAutoBaudFlag) {
        // A board at 19200 is found on the third attempt, after 115200 and 57600 have failed;
        // found then stops the loop before 9600.
        for (const int* rate = baud_rates; *rate != 0 && !found; ++rate) {
            debug_printf("\nkespcomm.dll Try_Open_Port(%d) try %d baud", index, *rate);
            found = try_rate(*rate);
        }
    } else {
        // A forced rate gets a single attempt, with no fallback to the list.
        debug_printf("\nkespcomm.dll Try_Open_Port(%d) use %d baud", index, gForcedBaudRate);
        found = try_rate(gForcedBaudRate);
    }
    if (found) {
        debug_printf("\nkespcomm.dll Try_Open_Port(%d) connected = true, success.", index);
        connected = true;
        return true;
    }
    debug_printf("\nkespcomm.dll Try_Open_Port(%d) failed.", index);
    Close();
    return false;
}

bool RS232_Connection::Set_BaudRate(int rate) {
    debug_printf("\nkespcomm.dll.RS232_Connection::Set_BaudRate(%d)...", rate);
    // The rate is stored before the driver accepts it, so Get_BaudRate gives the last rate asked
    // for, even a refused one.
    commdcb.baud_rate = rate;
    if (hCommPort.set_line(commdcb)) {
        debug_printf("\nkespcomm.dll.RS232_Connection::Set_BaudRate(%d) done.", rate);
        return true;
    }
    debug_printf("\nkespcomm.dll Set_BaudRate(%d) SetCommState failed.", rate);
    Close();
    return false;
}

int RS232_Connection::Get_BaudRate() const { return commdcb.baud_rate; }

// Holds the board in reset by dropping DTR; Release_Reset raises it again. Only a closed port
// makes either of them return false.
bool RS232_Connection::Hold_Reset() {
    debug_printf("\nkespcomm.dll.RS232_Connection::Hold_Reset()...");
    debug_handle_line(hCommPort);
    if (!hCommPort.is_open()) {
        debug_printf("\n\tfailure: invalid handle!");
        return false;
    }
    // A port without modem lines (a pseudo-terminal) refuses; that is no failure here.
    hCommPort.set_dtr(false);
    return true;
}

bool RS232_Connection::Release_Reset() {
    debug_printf("\nkespcomm.dll.RS232_Connection::Release_Reset()...");
    debug_handle_line(hCommPort);
    if (!hCommPort.is_open()) {
        debug_printf("\n\tfailure: invalid handle!");
        return false;
    }
    // The purge comes before DTR rises: afterwards it could throw away the start of the banner. A
    // purge that fails is only logged, and the release goes ahead.
    if (!hCommPort.purge_rx())
        debug_printf("\nkespcomm.dll.RS232_Connection::Release_Reset: Error %d: PurgeComm failed: %s",
                     hCommPort.last_error(), hCommPort.last_error_text().c_str());
    hCommPort.set_dtr(true);
    return true;
}

// The modem lines feed only this debug message, so Write asks for them only when it goes somewhere.
static void debug_modem_lines(SerialPort& port) {
    ModemStatus modem;
    if (port.modem_status(modem))
        debug_printf("\nkespcomm.dll.RS232_Connection WriteFile GetCommModemStatus:\n\tMS_CTS_ON=%d MS_DSR_ON=%d "
                     "MS_RING_ON=%d MS_RLSD_ON=%d",
                     modem.cts, modem.dsr, modem.ring, modem.carrier);
    else
        debug_printf("\nkespcomm.dll.RS232_Connection WriteFile GetCommModemStatus:\n\tGetCommModemStatus failed!");
}

// Sends a command and, when bytecount_rx is not 0, reads its reply before returning. The result of
// Read is not passed on: true means that the command was written, and the caller learns from the
// received count whether the reply is complete.
bool RS232_Connection::Write(const char* str, unsigned bytecount_tx, unsigned bytecount_rx) {
    long written = 0;
    const std::string head = debug_output_enabled() ? command_head_text(str, bytecount_tx) : std::string();
    debug_printf("\nkespcomm.dll.RS232_Connection::Write(%d bytes: str=%s)", bytecount_tx, head.c_str());
    debug_printf("\n   str at 0x%4.4x", address_bits(str));
    debug_handle_line(hCommPort);
    if (!hCommPort.is_open()) {
        debug_printf("\n\tfailure: invalid handle!");
        return false;
    }

    if (debug_output_enabled()) debug_modem_lines(hCommPort);

    debug_printf("\nkespcomm.dll.RS232_Connection WriteFile(hfile=%d; lpBuffer=0x%4.4x,", hCommPort.handle(),
                 address_bits(str));
    debug_printf("\n  nNumberOfBytesToWrite=%d, lpNumberOfBytesWritten=%d (%d),", bytecount_tx,
                 address_bits(&written), static_cast<int>(written));
    debug_printf("\n  lpOverlapped=%d)...", 0);
    // Bytes still arriving from an earlier command would otherwise be taken for the start of this
    // reply.
    if (reply_may_be_pending) discard_pending_input();
    written = hCommPort.write(str, bytecount_tx);
    debug_printf("\n  WriteFile returned %d.", written >= 0 ? 1 : 0);

    // An error closes the link, while a write that took no bytes (below) fails the call but leaves
    // the port open.
    if (written < 0) {
        debug_printf("\nkespcomm.dll.RS232_Connection::Write failed Error %d(%s)", hCommPort.last_error(),
                     hCommPort.last_error_text().c_str());
        Close();
        return false;
    }
    if (written == 0) {
        debug_printf("\nkespcomm.dll.RS232_Connection::Write failed.");
        return false;
    }
    if (bytecount_rx != 0)
        Read(bytecount_rx);
    else
        skip_reply();
    debug_printf("\nkespcomm.dll.RS232_Connection::Write(%s) done.", head.c_str());
    return true;
}

// Time left before the earlier of the two read time-outs passes ("more than"
// the setting, hence the + 1). The idle time-out counts only once a byte is in.
static unsigned read_wait_ms(uint32_t now, uint32_t start, uint32_t last_byte, bool have_bytes) {
    // With time-outs of 1000 (whole read) and 100 (idle), 200 ms after the start and 30 ms after
    // the last byte, the wait is min(801, 71) = 71 ms. Read leaves its loop once either limit is
    // passed, so neither subtraction goes below zero, and unsigned tick differences stay right
    // when the counter wraps.
    unsigned wait = gnGROSS_READSTRING_TIMEOUT_msec - (now - start) + 1;
    if (have_bytes) wait = std::min(wait, gnREAD_IDLE_TIMEOUT_msec - (now - last_byte) + 1);
    return wait;
}

// Reads and drops what is in the receive queue now, without waiting. (A purge
// would do, but a terminal purge also means "end of reset" to some boards.)
void RS232_Connection::discard_pending_input() {
    char scrap[256];
    // Ends when the queue is empty and also on a read error, which is not reported here.
    while (hCommPort.read_available(scrap, sizeof scrap) > 0) {
    }
    reply_may_be_pending = false;
}

// Collects bytes in sbReadBuffer until requested_count have come or a time-out passes. A time-out
// also returns true, so the caller has to compare dwReadCount with what it expected; false means a
// closed port or a read error.
bool RS232_Connection::Read(unsigned requested_count) {
    debug_printf("\nkespcomm.dll.RS232_Connection::Read(min %d bytes)...", requested_count);
    debug_handle_line(hCommPort);
    if (!hCommPort.is_open()) {
        debug_printf("\n\tfailure: invalid handle!");
        return false;
    }

    clear_read_buffer();
    unsigned room = kMaxReadCount;
    const uint32_t start = tick_count_ms();
    uint32_t last_byte = start;
    uint32_t now = start;
    while (dwReadCount < requested_count) {
        // Wait first: a reply is rarely there the moment the command has gone.
        const unsigned wait = read_wait_ms(now, start, last_byte, dwReadCount > 0);
        if (room > 0)
            hCommPort.wait_readable(wait);
        else
            sleep_ms(wait);  // the buffer is full: only a time-out can end the read

        // Takes whatever has arrived, up to the room left, so dwReadCount can end above
        // requested_count. Room shrinks by what dwReadCount grows, which keeps the write position
        // inside the buffer.
        long got = room > 0 ? hCommPort.read_available(sbReadBuffer + dwReadCount, room) : 0;
        if (got < 0) {
            debug_printf("Error %d: ReadFile failed: %s", hCommPort.last_error(),
                         hCommPort.last_error_text().c_str());
            return false;
        }
        dwReadCount += static_cast<uint32_t>(got);
        room -= static_cast<unsigned>(got);
        now = tick_count_ms();
        if (got > 0) last_byte = now;
        // The idle limit applies only after a first byte: a board slow to begin its answer has the
        // whole gross time-out, but a pause within a reply ends the read sooner.
        if (dwReadCount > 0 && now - last_byte > gnREAD_IDLE_TIMEOUT_msec) break;
        if (now - start > gnGROSS_READSTRING_TIMEOUT_msec) break;
    }
    note_read_end(requested_count);
    debug_printf_n_hexbuf("\nkespcomm.dll.RS232_Connection::Read returning", dwReadCount,
                          reinterpret_cast<const uint8_t*>(sbReadBuffer));
    return true;
}

// Clearing connected keeps the destructor from closing a second time and marks the link as lost
// after a failed Write.
void RS232_Connection::Close() {
    debug_printf("\nkespcomm.dll.RS232_Connection::Close()...");
    debug_handle_line(hCommPort);
    hCommPort.close();
    connected = false;
}
