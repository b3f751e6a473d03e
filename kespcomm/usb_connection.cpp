// The USB link, through the D2XX binding TheFTDIdll.
#include "usb_connection.h"

#include <algorithm>
#include <cstdio>

#include "library.h"
#include "link_debug.h"
#include "platform/clock.h"
#include "search_report.h"

// Opens a board behind a USB serial chip, finds the baud rate and reset polarity at which its
// firmware banner is valid, and then carries commands and replies. The rate search walks this
// table up to its closing 0; a try sets the line, resets the board through DTR and checks the
// banner. Later Write sends a command and either lets Read collect the reply or skips it.
// m_ftHandle is the state they share: Hold_Reset, Release_Reset, Write and Read refuse to work
// while it is invalid, and a successful Close makes it so again.
const int USB_Connection::baud_rates[6] = {921600, 625000, 460800, 115200, 19200, 0};

namespace {

// Bits of the word that FT_GetModemStatus fills in. A word of 0x30, for instance, is logged as CTS
// and DSR 1, ring and DCD 0.
constexpr uint32_t kModemCts = 0x10, kModemDsr = 0x20, kModemRing = 0x40, kModemDcd = 0x80;

// The queue can only be polled: after this many polls without new bytes the
// read sleeps kPollBackoffUs between polls, so a long wait costs little.
constexpr unsigned kBusyPolls = 8;
constexpr unsigned kPollBackoffUs = 100;  // the most a reply waits beyond its arrival

// The binding object can be absent, or present without a library behind it, so the pointer is
// tested before Loaded() is called on it.
bool d2xx_loaded() { return TheFTDIdll != nullptr && TheFTDIdll->Loaded(); }

// The D2XX type number indexes the table directly, so the names must stay in the order of those
// numbers. Types from 3 up give "Unknown" instead of a read past the end.
const char* chip_type_name(FT_DEVICE type) {
    static const char* const names[] = {"BM", "AM", "100AX"};
    return type < 3 ? names[type] : "Unknown";
}

void debug_modem_status(uint32_t bits) {
    debug_printf("\nkespcomm.dll.USB_Connection WriteFile FT_GetModemStatus:\n\tMS_CTS_ON=%d MS_DSR_ON=%d MS_RING_ON=%d "
                 "MS_DCD_ON=%d",
                 (bits & kModemCts) != 0, (bits & kModemDsr) != 0, (bits & kModemRing) != 0,
                 (bits & kModemDcd) != 0);
}

void debug_modem_status_failed() {
    debug_printf("\nkespcomm.dll.USB_Connection WriteFile FT_GetModemStatus:\n\tFT_GetModemStatus failed!");
}

}  // namespace

USB_Connection::USB_Connection() : Connection(ct_KESPUSB), m_ftHandle(ft_invalid_handle()) {}

// A failed open has already called Close itself, so what is left to close here is a link that
// reached connected = true.
USB_Connection::~USB_Connection() {
    if (connected) Close();
}

// The status value is the index, so the names must stay in the order of the D2XX codes: 4 gives
// FT_IO_ERROR. With 18 names, 18 and above give FT_OTHER_ERROR. The result points to static text
// and must not be freed.
const char* USB_Connection::ftStatus_str(FT_STATUS status) {
    static const char* const names[] = {
        "FT_OK",
        "FT_INVALID_HANDLE",
        "FT_DEVICE_NOT_FOUND",
        "FT_DEVICE_NOT_OPENED",
        "FT_IO_ERROR",
        "FT_INSUFFICIENT_RESOURCES",
        "FT_INVALID_PARAMETER",
        "FT_INVALID_BAUD_RATE",
        "FT_DEVICE_NOT_OPENED_FOR_ERASE",
        "FT_DEVICE_NOT_OPENED_FOR_WRITE",
        "FT_FAILED_TO_WRITE_DEVICE",
        "FT_EEPROM_READ_FAILED",
        "FT_EEPROM_WRITE_FAILED",
        "FT_EEPROM_ERASE_FAILED",
        "FT_EEPROM_NOT_PRESENT",
        "FT_EEPROM_NOT_PROGRAMMED",
        "FT_INVALID_ARGS",
        "FT_NOT_SUPPORTED",
    };
    constexpr FT_STATUS count = sizeof names / sizeof names[0];
    return status < count ? names[status] : "FT_OTHER_ERROR";
}

static void debug_handle_line(FT_HANDLE handle) {
    debug_printf("\nkespcomm.dll USB_Connection::m_ftHandle=%d", static_cast<int>(address_bits(handle)));
}

// Serves the debug log alone: when the query fails the description is simply left out and the open
// goes on.
static void debug_device_info(FT_HANDLE handle) {
    FT_DEVICE chip = 0;
    uint32_t id = 0;
    char serial[65] = {};
    char description[65] = {};
    debug_printf("\nkespcomm.dll FT_GetDeviceInfo...");
    if (TheFTDIdll->FT_GetDeviceInfo(handle, &chip, &id, serial, description, nullptr) != FT_OK) return;
    // The library filled these buffers, so the last byte of each is forced to zero to make %s stop
    // within the 65 bytes.
    serial[64] = description[64] = '\0';
    // The vendor id is the upper half of the word and the product id the lower: 0x04036001 is
    // logged as VID 0x0403, PID 0x6001.
    debug_printf("\nkespcomm.dll USB VID=0x%4.4X, PID=0x%4.4X", id >> 16, id & 0xFFFFu);
    debug_printf("\n\t%s%s%s", description, serial[0] ? " S/N " : "", serial);
    debug_printf("\n\tInterface chip: FT-%s type", chip_type_name(chip));
}

// Opens device number `index` and hands over to the rate search. The port number and name are set
// before anything can fail, so they describe the last port tried, not the last one opened.
// connected becomes true only after a valid banner.
bool USB_Connection::Try_Open_Port(int index) {
    debug_printf("\nkespcomm.dll.USB_Connection::Try_Open_Port(%d)...", index);
    port_index = index;
    std::snprintf(szPortName, sizeof szPortName, "USB:%d", index);

    debug_printf("\nkespcomm.dll checking TheFTDIdll->Loaded()...");
    if (!d2xx_loaded()) {
        debug_printf("\nkespcomm.dll.USB_Connection::Try_Open_Port(%d) Missing file FTD2XX.dll", index);
        return false;
    }
    search_report::begin_place(szPortName);
    debug_printf("\nkespcomm.dll FT_Open...");
    // FT_Open writes to a local, and m_ftHandle takes the value over only on success, so a failed
    // open leaves the member as it was.
    FT_HANDLE handle = ft_invalid_handle();
    ftStatus = TheFTDIdll->FT_Open(index, &handle);
    if (ftStatus != FT_OK) {
        debug_printf("\nkespcomm.dll.Try_Open_Port FT_Open failed");
        search_report::open_failed(std::string("cannot be opened (") + ftStatus_str(ftStatus) +
                                   "): in use by another program, or held by another driver such as ftdi_sio");
        return false;
    }
    m_ftHandle = handle;
    debug_device_info(m_ftHandle);

    // Both searches call Close on their failing paths, so nothing is closed here. On success they
    // leave BaudRate and bResetOnDTRhigh at the pair that worked.
    bool found = gAutoBaudFlag ? search_rates(index) : open_at_forced_rate(index);
    if (!found) return false;
    debug_printf("\nkespcomm.dll Try_Open_Port(%d) connected = true, success.", index);
    debug_printf("\nkespcomm.dll    bResetOnDTRhigh = ");
    connected = true;
    return true;
}

// Every rate of the table; at each, the learned reset polarity first, then the
// other one.
bool USB_Connection::search_rates(int index) {
    for (const int* rate = baud_rates; *rate != 0; ++rate) {
        debug_printf("\nkespcomm.dll Try_Open_Port(%d) try %d baud", index, *rate);
        search_report::rate(*rate);
        if (!Set_BaudRate(*rate)) {
            debug_printf("\nkespcomm.dll SetBaudRate() failed");
            continue;
        }
        // A failed reset goes straight to the next rate; the other polarity is tried after a reset
        // that worked but brought no valid banner.
        if (!Reset()) {
            debug_printf("\nkespcomm.dll Try_Open_Port(%d) Reset failed.", index);
            continue;
        }
        if (Valid_Firmware_Banner()) return true;
        // Flipped for the second attempt and flipped back when that fails too, so the next rate
        // starts from the same polarity. On success the flipped value stays, and Hold_Reset and
        // Release_Reset use it from then on.
        bResetOnDTRhigh = !bResetOnDTRhigh;
        if (!Reset())
            debug_printf("\nkespcomm.dll Try_Open_Port(%d) Reset failed.", index);
        else if (Valid_Firmware_Banner())
            return true;
        bResetOnDTRhigh = !bResetOnDTRhigh;
    }
    debug_printf("\nkespcomm.dll Try_Open_Port(%d) failed.", index);
    // The handle has to be given back here, because the destructor closes only a link that is
    // connected.
    Close();
    return false;
}

// One attempt at gForcedBaudRate; the other polarity is tried only when the
// reset itself fails.
bool USB_Connection::open_at_forced_rate(int index) {
    debug_printf("\nkespcomm.dll Try_Open_Port(%d) try %d baud", index, gForcedBaudRate);
    search_report::rate(gForcedBaudRate);
    if (!Set_BaudRate(gForcedBaudRate)) {
        debug_printf("\nkespcomm.dll SetBaudRate() failed");
        debug_printf("\nkespcomm.dll Try_Open_Port(%d) failed.", index);
        Close();
        return false;
    }
    if (Reset()) {
        if (Valid_Firmware_Banner()) return true;
        debug_printf("\nkespcomm.dll Try_Open_Port(%d) failed.", index);
        Close();
        return false;
    }
    debug_printf("\nkespcomm.dll Try_Open_Port(%d) Reset failed.", index);
    bResetOnDTRhigh = !bResetOnDTRhigh;
    if (!Reset()) {
        debug_printf("\nkespcomm.dll Try_Open_Port(%d) Reset failed.", index);
        Close();
        return false;
    }
    if (Valid_Firmware_Banner()) return true;
    // This polarity brought no valid banner either, so the one learned before is put back for the
    // next open.
    bResetOnDTRhigh = !bResetOnDTRhigh;
    Close();
    return false;
}

// Sets the rate, the frame and the flow control, then empties both queues. A refused rate leaves
// the handle open, so search_rates can try the next one, while a refused frame or flow control
// closes it. BaudRate is stored first, so Get_BaudRate returns the rate last asked for, even if it
// was refused.
bool USB_Connection::Set_BaudRate(int rate) {
    debug_printf("\nkespcomm.dll.USB_Connection::Set_BaudRate(%d)...", rate);
    BaudRate = static_cast<uint32_t>(rate);
    debug_printf("\nkespcomm.dll FT_SetBaudRate(%d)...", rate);
    if (!d2xx_loaded()) {
        debug_printf("\nkespcomm.dll FT_SetBaudRate() failed");
        return false;
    }
    ftStatus = TheFTDIdll->FT_SetBaudRate(m_ftHandle, BaudRate);
    if (ftStatus != FT_OK) {
        debug_printf("\nkespcomm.dll FT_SetBaudRate() failed");
        return false;
    }
    // 8 data bits, two stop bits (the code 2) and no parity (the code 0).
    ftStatus = TheFTDIdll->FT_SetDataCharacteristics(m_ftHandle, 8, 2, 0);
    if (ftStatus != FT_OK) {
        debug_printf("\nkespcomm.dll FT_SetDataCharacteristics() failed");
        Close();
        return false;
    }
    // The two zeros are the XON and XOFF characters, which RTS/CTS mode does not use. DTR takes no
    // part in this mode, which leaves it free to drive the reset.
    ftStatus = TheFTDIdll->FT_SetFlowControl(m_ftHandle, FT_FLOW_RTS_CTS, 0, 0);
    if (ftStatus != FT_OK) {
        debug_printf("\nkespcomm.dll FT_SetFlowControl() failed");
        Close();
        return false;
    }
    TheFTDIdll->FT_SetTimeouts(m_ftHandle, 300, 300);
    // Bytes that came in at the previous rate would otherwise stand in front of the banner.
    TheFTDIdll->FT_Purge(m_ftHandle, FT_PURGE_RX | FT_PURGE_TX);
    debug_printf("\nkespcomm.dll.USB_Connection::Set_BaudRate(%d) done.", rate);
    return true;
}

// Puts DTR at the level that keeps the board in reset; Release_Reset sets the opposite one. With
// bResetOnDTRhigh false, FT_SetDtr holds and FT_ClrDtr releases. True means that the handle was
// valid; the result of the DTR call is not part of it.
bool USB_Connection::Hold_Reset() {
    debug_printf("\nkespcomm.dll.USB_Connection::Hold_Reset()...");
    debug_handle_line(m_ftHandle);
    if (m_ftHandle == ft_invalid_handle()) {
        debug_printf("\n\tfailure: invalid handle!");
        return false;
    }
    if (bResetOnDTRhigh) {
        debug_printf("\nkespcomm.dll.USB_Connection::Hold_Reset() FT_ClrDtr");
        TheFTDIdll->FT_ClrDtr(m_ftHandle);
    } else {
        debug_printf("\nkespcomm.dll.USB_Connection::Hold_Reset() FT_SetDtr");
        TheFTDIdll->FT_SetDtr(m_ftHandle);
    }
    return true;
}

bool USB_Connection::Release_Reset() {
    debug_printf("\nkespcomm.dll.USB_Connection::Release_Reset()...");
    debug_handle_line(m_ftHandle);
    if (m_ftHandle == ft_invalid_handle()) {
        debug_printf("\n\tfailure: invalid handle!");
        return false;
    }
    // Emptied while the board is still held, so that what arrives next comes from its start. A
    // purge after the DTR change could drop the beginning of the banner.
    TheFTDIdll->FT_Purge(m_ftHandle, FT_PURGE_RX);
    if (bResetOnDTRhigh) {
        debug_printf("\nkespcomm.dll.USB_Connection::Hold_Reset() FT_SetDtr");
        TheFTDIdll->FT_SetDtr(m_ftHandle);
    } else {
        debug_printf("\nkespcomm.dll.USB_Connection::Hold_Reset() FT_ClrDtr");
        TheFTDIdll->FT_ClrDtr(m_ftHandle);
    }
    return true;
}

// Sends one command. With a nonzero bytecount_rx it then waits in Read for the reply, otherwise it
// calls skip_reply. The result covers the sending alone: after true, dwReadCount tells how much of
// the reply came.
bool USB_Connection::Write(const char* str, unsigned bytecount_tx, unsigned bytecount_rx) {
    const std::string head = debug_output_enabled() ? command_head_text(str, bytecount_tx) : std::string();
    debug_printf("\nkespcomm.dll.USB_Connection::Write(%d bytes: str=%s)", bytecount_tx, head.c_str());
    debug_handle_line(m_ftHandle);
    if (m_ftHandle == ft_invalid_handle()) {
        debug_printf("\n\tfailure: invalid handle!");
        return false;
    }

    // The modem lines feed only the debug message; on a real device the query
    // is a USB round trip of its own, so it is made only when the message goes somewhere.
    if (debug_output_enabled()) {
        uint32_t modem = 0;
        if (TheFTDIdll->FT_GetModemStatus(m_ftHandle, &modem) != FT_OK)
            debug_modem_status_failed();
        else
            debug_modem_status(modem);
    }

    uint32_t written = 0;
    // Input left over from an earlier command would be taken for the reply to this one. It has to
    // go before FT_Write, since afterwards the new reply could be dropped with it.
    if (reply_may_be_pending) discard_pending_input();
    ftStatus = TheFTDIdll->FT_Write(m_ftHandle, const_cast<char*>(str), bytecount_tx, &written);
    if (ftStatus != FT_OK) {
        debug_printf("\nkespcomm.dll.USB_Connection::Write failed (%s)", ftStatus_str(ftStatus));
        return false;
    }
    if (written == 0) {
        debug_printf("\nkespcomm.dll.USB_Connection::Write failed (result=%d)", 0);
        return false;
    }
    if (bytecount_rx != 0)
        Read(bytecount_rx);
    else
        skip_reply();
    debug_printf("\nkespcomm.dll.USB_Connection::Write(%s) done.", head.c_str());
    return true;
}

// Reads and drops what is in the receive queue now, without waiting.
void USB_Connection::discard_pending_input() {
    uint32_t waiting = 0, tx_waiting = 0, events = 0;
    char scrap[256];
    // Ends when the queue is empty, and also on an error or an empty read, so a device that stops
    // answering cannot keep it looping. 600 waiting bytes go in reads of 256, 256 and 88.
    while (TheFTDIdll->FT_GetStatus(m_ftHandle, &waiting, &tx_waiting, &events) == FT_OK && waiting > 0) {
        uint32_t got = 0;
        uint32_t wanted = waiting < sizeof scrap ? waiting : static_cast<uint32_t>(sizeof scrap);
        if (TheFTDIdll->FT_Read(m_ftHandle, scrap, wanted, &got) != FT_OK || got == 0) break;
    }
    reply_may_be_pending = false;
}

// Polls the receive queue until at least requested_count bytes are in sbReadBuffer or a time-out
// ends the wait. The count is a minimum: asked for 4 with 10 waiting, it takes all 10 if there is
// room. A time-out still returns true, so the caller has to compare dwReadCount; false means an
// invalid handle or a failed FT_Read.
bool USB_Connection::Read(unsigned requested_count) {
    debug_printf("\nkespcomm.dll.USB_Connection::Read(min %d bytes)...", requested_count);
    debug_handle_line(m_ftHandle);
    if (m_ftHandle == ft_invalid_handle()) {
        debug_printf("\n\tfailure: invalid handle!");
        return false;
    }

    clear_read_buffer();
    // Shrinks by exactly what dwReadCount grows, which keeps the reads within kMaxReadCount bytes
    // in total.
    unsigned room = kMaxReadCount;
    // The differences now - start and now - last_byte are unsigned, so they survive a wrap of the
    // counter: from 0xFFFFFFF0 to 0x10 is 32 ms.
    const uint32_t start = tick_count_ms();
    uint32_t last_byte = start;
    unsigned idle_polls = 0;
    while (dwReadCount < requested_count) {
        // idle_polls goes back to 0 when bytes arrive, so the quick polls also cover the gaps
        // between the parts of a reply.
        if (idle_polls >= kBusyPolls) sleep_us(kPollBackoffUs);
        // Zeroed on each pass, so a status query that fails without filling them in counts as an
        // empty queue and ends at the gross time-out.
        uint32_t waiting = 0, tx_waiting = 0, events = 0;
        TheFTDIdll->FT_GetStatus(m_ftHandle, &waiting, &tx_waiting, &events);
        if (waiting == 0) {
            ++idle_polls;
            // The idle time-out is not looked at here: only the gross one ends
            // a wait on an empty queue.
            if (tick_count_ms() - start > gnGROSS_READSTRING_TIMEOUT_msec) {
                debug_printf("\nkespcomm.dll USB_Connection: FT_Read terminated by gnGROSS_READSTRING_TIMEOUT_msec "
                             "(RxBytes == 0).");
                break;
            }
            continue;
        }

        const uint32_t wanted = std::min<uint32_t>(waiting, room);
        uint32_t got = 0;
        ftStatus = TheFTDIdll->FT_Read(m_ftHandle, sbReadBuffer + dwReadCount, wanted, &got);
        if (ftStatus != FT_OK) {
            debug_printf("\nkespcomm.dll USB_Connection Error %d: FT_Read failed.", ftStatus);
            return false;
        }
        // A count above what was asked for would make room wrap below zero and let the next read
        // run past the buffer.
        got = std::min(got, wanted);
        dwReadCount += got;
        room -= got;
        const uint32_t now = tick_count_ms();
        if (got > 0) {
            last_byte = now;
            idle_polls = 0;
        } else {
            ++idle_polls;
        }
        // When bytes have just arrived, last_byte equals now, so this can end the loop only on a
        // pass where FT_Read delivered nothing although the queue reported bytes.
        if (dwReadCount > 0 && now - last_byte > gnREAD_IDLE_TIMEOUT_msec) {
            debug_printf("\nkespcomm.dll USB_Connection: FT_Read terminated by gnREAD_IDLE_TIMEOUT_msec.");
            break;
        }
        if (now - start > gnGROSS_READSTRING_TIMEOUT_msec) {
            debug_printf("\nkespcomm.dll USB_Connection: FT_Read terminated by gnGROSS_READSTRING_TIMEOUT_msec.");
            break;
        }
    }
    note_read_end(requested_count);
    debug_printf_n_hexbuf("\nkespcomm.dll.USB_Connection::Read returning", dwReadCount,
                          reinterpret_cast<const uint8_t*>(sbReadBuffer));
    return true;
}

// Counts the devices first, then queries the modem lines through this link's own handle, because
// the count may include other devices and cannot show that this one is gone. A failed count is
// treated as zero devices.
bool USB_Connection::IsConnected() {
    if (!connected) return false;
    debug_printf("\nkespcomm.dll.USB_Connection.IsConnected(): checking USB ports...");
    uint32_t devices = 0;
    if (TheFTDIdll->FT_ListDevices(&devices, nullptr, FT_LIST_NUMBER_ONLY) != FT_OK) {
        debug_printf("\nkespcomm.dll.USB_Connection.IsConnected FT_ListDevices failed");
        devices = 0;
    }
    debug_printf("\nkespcomm.dll.USB_Connection.IsConnected(): %d USB devices connected.", devices);
    if (devices == 0) {
        debug_printf("\nkespcomm.dll.USB_Connection.IsConnected(): Closing.");
        Close();
        // Close clears connected only when FT_Close succeeds, so the member is returned and not a
        // fixed false.
        return connected;
    }
    uint32_t modem = 0;
    if (TheFTDIdll->FT_GetModemStatus(m_ftHandle, &modem) != FT_OK) {
        debug_modem_status_failed();
        debug_printf("\nkespcomm.dll.USB_Connection.IsConnected(): Closing.");
        Close();
    } else {
        debug_modem_status(modem);
    }
    return connected;
}

// May be called repeatedly: once the handle is invalid it returns at once. If FT_Close fails, the
// handle and connected stay as they are, and a later call tries again.
void USB_Connection::Close() {
    if (m_ftHandle == ft_invalid_handle()) return;
    if (TheFTDIdll->FT_Close(m_ftHandle) == FT_OK) {
        m_ftHandle = ft_invalid_handle();
        connected = false;
    }
}
