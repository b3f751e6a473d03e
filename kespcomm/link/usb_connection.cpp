// The USB link, through the D2XX binding it is given.
#include "link/usb_connection.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "link/ftdi_dll.h"
#include "link/link_debug.h"
#include "platform/clock.h"

// The rate search walks this table from the fastest rate down and stops at the 0, so the 0 must
// stay last. A new rate goes before it, and the array size here and in the header grows with it.
const int USB_Connection::baud_rates[6] = {921600, 625000, 460800, 115200, 19200, 0};

namespace {

constexpr uint32_t kModemCts = 0x10, kModemDsr = 0x20, kModemRing = 0x40, kModemDcd = 0x80;

// Without event notification the queue can only be polled: after this many
// polls without new bytes the wait sleeps kPollBackoffUs between polls, so a
// long wait costs little.
constexpr unsigned kBusyPolls = 8;
constexpr unsigned kPollBackoffUs = 100;  // the most a reply waits beyond its arrival
// The write time-out given to the device with FT_SetTimeouts.
constexpr unsigned kUsbWriteTimeoutMs = 300;

// Native SMBus replies end with this status byte.
constexpr uint8_t kNativeReplyEnd = 0xB0;
// With event notification a wait still looks at the queue this often, for a
// signal given between its look and its wait.
constexpr unsigned kEventWaitSliceUs = 5000;

// The latency timer setting, or KESPCOMM_USB_LATENCY_MS when that is a number.
unsigned latency_timer_setting(Link_Log& log) {
    // The environment variable wins over the setting only when its whole text is a number: "12" is
    // used, while "12ms" stops the conversion at the "m" and falls back to the setting. Both
    // sources are capped at 255 because the timer is passed to the library as one byte, so 300
    // becomes 255. A 0 passes through and tells set_latency_timer() to leave the chip alone.
    const unsigned setting = log.settings().usb_latency_timer_ms;
    const char* text = std::getenv("KESPCOMM_USB_LATENCY_MS");
    if (text != nullptr && *text != '\0') {
        char* end = nullptr;
        const unsigned long value = std::strtoul(text, &end, 10);
        if (*end == '\0') return value > 255 ? 255u : static_cast<unsigned>(value);
        log.debug("\nkespcomm.dll USB_Connection: KESPCOMM_USB_LATENCY_MS=\"%s\" is not a number; using %u ms", text,
                  setting);
    }
    return setting > 255 ? 255u : setting;
}

const char* chip_type_name(FT_DEVICE type) {
    static const char* const names[] = {"BM", "AM", "100AX"};
    return type < 3 ? names[type] : "Unknown";
}

void debug_modem_status(Link_Log& log, uint32_t bits) {
    log.debug(
        "\nkespcomm.dll.USB_Connection WriteFile FT_GetModemStatus:\n\tMS_CTS_ON=%d MS_DSR_ON=%d MS_RING_ON=%d "
        "MS_DCD_ON=%d",
        (bits & kModemCts) != 0, (bits & kModemDsr) != 0, (bits & kModemRing) != 0, (bits & kModemDcd) != 0);
}

void debug_modem_status_failed(Link_Log& log) {
    log.debug("\nkespcomm.dll.USB_Connection WriteFile FT_GetModemStatus:\n\tFT_GetModemStatus failed!");
}

}  // namespace

// What follows the search report's words on a device that cannot be opened.
constexpr const char* kInUseAdvice = ": in use by another program, or held by another driver such as ftdi_sio";

std::string USB_Connection::Open_Failure_Text(FT_STATUS status) {
    return std::string("cannot be opened (") + ftStatus_str(status) + ")";
}

// A null binding and a library that did not load count the same. Both open methods ask this before
// any device call, so code that runs with a valid handle uses d2xx_ without testing it again.
bool USB_Connection::d2xx_loaded() const { return d2xx_ != nullptr && d2xx_->Loaded(); }

// The handle starts as the library's invalid value because Close(), Hold_Reset(), Release_Reset(),
// Write() and Read() compare against it to tell that no device is open.
USB_Connection::USB_Connection() : Connection(ct_KESPUSB), m_ftHandle(ft_invalid_handle()) {}

USB_Connection::~USB_Connection() {
    if (connected) Close();
}

const char* USB_Connection::ftStatus_str(FT_STATUS status) {
    // A status is used as the index into this table, so the order of the names must follow the
    // numeric values of the statuses. Anything beyond the last name gives FT_OTHER_ERROR instead
    // of a read past the array.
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

static void debug_handle_line(Link_Log& log, FT_HANDLE handle) {
    log.debug("\nkespcomm.dll USB_Connection::m_ftHandle=%d", static_cast<int>(address_bits(handle)));
}

// The device's serial number, "" when it cannot be asked or has none.
static std::string device_serial(FTDI_DLL& d2xx, FT_HANDLE handle) {
    Usb_Device_Info info;
    return d2xx.Device_Info(handle, info) == FT_OK ? info.serial : std::string();
}

static void debug_device_info(Link_Log& log, FTDI_DLL& d2xx, FT_HANDLE handle) {
    Usb_Device_Info info;
    log.debug("\nkespcomm.dll FT_GetDeviceInfo...");
    if (d2xx.Device_Info(handle, info) != FT_OK) return;
    // The vendor id is the upper half of info.id and the product id the lower: 0x12345678 prints
    // as VID 0x1234 and PID 0x5678.
    log.debug("\nkespcomm.dll USB VID=0x%4.4X, PID=0x%4.4X", info.id >> 16, info.id & 0xFFFFu);
    log.debug("\n\t%s%s%s", info.description.c_str(), info.serial.empty() ? "" : " S/N ", info.serial.c_str());
    log.debug("\n\tInterface chip: FT-%s type", chip_type_name(info.chip));
}

// Opens the device by its index and leaves everything after that to start_on_handle(), which is
// shared with Try_Open_Serial(). The previous outcome is cleared first, and without a loaded
// library the method returns before outcome_begin(), so no attempt on a device is recorded.
bool USB_Connection::Try_Open_Port(int index) {
    log().debug("\nkespcomm.dll.USB_Connection::Try_Open_Port(%d)...", index);
    port_index = index;
    std::snprintf(szPortName, sizeof szPortName, "USB:%d", index);
    outcome_ = Open_Outcome{};

    // The binding's old name and the Windows file name, on every system: kept as they are.
    log().debug("\nkespcomm.dll checking TheFTDIdll->Loaded()...");
    if (!d2xx_loaded()) {
        log().debug("\nkespcomm.dll.USB_Connection::Try_Open_Port(%d) Missing file FTD2XX.dll", index);
        return false;
    }
    outcome_begin(szPortName);
    log().debug("\nkespcomm.dll FT_Open...");
    FT_HANDLE handle = ft_invalid_handle();
    ftStatus = d2xx_->FT_Open(index, &handle);
    if (ftStatus != FT_OK) {
        log().debug("\nkespcomm.dll.Try_Open_Port FT_Open failed");
        outcome_open_failed(Open_Failure_Text(ftStatus) + kInUseAdvice);
        return false;
    }
    return start_on_handle(handle, index);
}

bool USB_Connection::Try_Open_Serial(const std::string& serial) {
    log().debug("\nkespcomm.dll.USB_Connection::Try_Open_Serial(%s)...", serial.c_str());
    // The index is not known yet when opening by serial number. Only the search without FT_OpenEx
    // finds it; after FT_OpenEx it stays 0, and board_name() then relies on the serial number.
    port_index = 0;
    std::snprintf(szPortName, sizeof szPortName, "usb:%s", serial.c_str());
    outcome_ = Open_Outcome{};
    if (!d2xx_loaded()) return false;
    outcome_begin(szPortName);
    FT_HANDLE handle = ft_invalid_handle();
    if (d2xx_->Has("FT_OpenEx")) {
        ftStatus = d2xx_->FT_OpenEx(const_cast<char*>(serial.c_str()), FT_OPEN_BY_SERIAL_NUMBER, &handle);
    } else {
        // Without FT_OpenEx: each device in turn, kept when its serial number is the one asked for.
        ftStatus = FT_DEVICE_NOT_FOUND;
        // A failed count is treated as no devices: the loop does not run and ftStatus keeps
        // FT_DEVICE_NOT_FOUND. The loop ends as soon as handle holds the matching device.
        uint32_t count = 0;
        if (d2xx_->FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY) != FT_OK) count = 0;
        for (uint32_t index = 0; index < count && handle == ft_invalid_handle(); ++index) {
            FT_HANDLE candidate = ft_invalid_handle();
            if (d2xx_->FT_Open(static_cast<int>(index), &candidate) != FT_OK) continue;
            if (device_serial(*d2xx_, candidate) == serial) {
                handle = candidate;
                port_index = static_cast<int>(index);
                ftStatus = FT_OK;
            } else {
                // A device with another serial number is closed at once, since an open handle
                // would keep other programs from using it.
                d2xx_->FT_Close(candidate);
            }
        }
    }
    if (ftStatus != FT_OK) {
        outcome_open_failed(ftStatus == FT_DEVICE_NOT_FOUND ? std::string("no USB device has this serial number")
                                                            : Open_Failure_Text(ftStatus) + kInUseAdvice);
        return false;
    }
    // The device opened must be the one named, whatever the library matched.
    const std::string found = device_serial(*d2xx_, handle);
    if (found != serial) {
        // m_ftHandle does not hold this handle yet, so Close() would not reach it and the library
        // is called directly.
        d2xx_->FT_Close(handle);
        outcome_open_failed("the device opened has serial number \"" + found + "\"");
        return false;
    }
    return start_on_handle(handle, port_index);
}

// Takes over an open handle, and from here on Close() is what releases it. The order matters: the
// handle must be stored before the event notification and the rate search, which both use
// m_ftHandle. The serial number is read before the search, so board_name() can name the device
// even when no rate gives a valid banner.
bool USB_Connection::start_on_handle(FT_HANDLE handle, int index) {
    m_ftHandle = handle;
    // The new device's event character is unknown, so nothing remembered from an earlier device
    // may be taken as its state.
    event_char_state_ = -1;
    debug_device_info(log(), *d2xx_, m_ftHandle);
    serial_ = device_serial(*d2xx_, m_ftHandle);
    start_rx_events();

    bool found = settings().auto_baud ? search_rates(index) : open_at_forced_rate(index);
    // Both searches close the device before they return false, so there is nothing left to release
    // here.
    if (!found) return false;
    log().debug("\nkespcomm.dll Try_Open_Port(%d) connected = true, success.", index);
    log().debug("\nkespcomm.dll    bResetOnDTRhigh = ");  // no value follows: kept as it is
    // Set only after a valid firmware banner; an open handle alone does not make the link
    // connected.
    connected = true;
    return true;
}

std::string USB_Connection::board_name() const {
    // Serial number "AB12" gives "usb:AB12"; with no serial number, index 2 gives "usb:#2".
    return serial_.empty() ? "usb:#" + std::to_string(port_index) : "usb:" + serial_;
}

// Every rate of the table; at each, the learned reset polarity first, then the
// other one.
bool USB_Connection::search_rates(int index) {
    // A rate is given up at once when it cannot be set or when the first reset fails. Only a reset
    // that works but brings no valid banner leads to the second try with the other polarity.
    for (const int* rate = baud_rates; *rate != 0; ++rate) {
        log().debug("\nkespcomm.dll Try_Open_Port(%d) try %d baud", index, *rate);
        outcome_rate(*rate);
        if (!Set_BaudRate(*rate)) {
            log().debug("\nkespcomm.dll SetBaudRate() failed");
            continue;
        }
        if (!Reset()) {
            log().debug("\nkespcomm.dll Try_Open_Port(%d) Reset failed.", index);
            continue;
        }
        if (Valid_Firmware_Banner()) return true;
        // If the banner is valid after this flip, the method returns with the new polarity in
        // place, and the next open starts with it.
        bResetOnDTRhigh = !bResetOnDTRhigh;
        if (!Reset())
            log().debug("\nkespcomm.dll Try_Open_Port(%d) Reset failed.", index);
        else if (Valid_Firmware_Banner())
            return true;
        // Both polarities failed at this rate, so the flip is undone and the next rate again
        // begins with the learned one.
        bResetOnDTRhigh = !bResetOnDTRhigh;
    }
    log().debug("\nkespcomm.dll Try_Open_Port(%d) failed.", index);
    Close();
    return false;
}

// One attempt at the forced rate; the other polarity is tried only when the
// reset itself fails.
bool USB_Connection::open_at_forced_rate(int index) {
    log().debug("\nkespcomm.dll Try_Open_Port(%d) try %d baud", index, settings().forced_baud_rate);
    outcome_rate(settings().forced_baud_rate);
    if (!Set_BaudRate(settings().forced_baud_rate)) {
        log().debug("\nkespcomm.dll SetBaudRate() failed");
        log().debug("\nkespcomm.dll Try_Open_Port(%d) failed.", index);
        Close();
        return false;
    }
    if (Reset()) {
        if (Valid_Firmware_Banner()) return true;
        log().debug("\nkespcomm.dll Try_Open_Port(%d) failed.", index);
        Close();
        return false;
    }
    log().debug("\nkespcomm.dll Try_Open_Port(%d) Reset failed.", index);
    bResetOnDTRhigh = !bResetOnDTRhigh;
    if (!Reset()) {
        log().debug("\nkespcomm.dll Try_Open_Port(%d) Reset failed.", index);
        Close();
        return false;
    }
    if (Valid_Firmware_Banner()) return true;
    // The flipped polarity reset the board without a valid banner, so it has proved nothing and
    // the earlier one is put back for the next open.
    bResetOnDTRhigh = !bResetOnDTRhigh;
    Close();
    return false;
}

// Prepares the open device for one rate: speed, frame format, flow control, time-outs, empty
// queues, then the receive tuning. The rate is stored in BaudRate before it is tried, so
// Get_BaudRate() gives the last rate asked for, even when the device refused it.
bool USB_Connection::Set_BaudRate(int rate) {
    log().debug("\nkespcomm.dll.USB_Connection::Set_BaudRate(%d)...", rate);
    BaudRate = static_cast<uint32_t>(rate);
    log().debug("\nkespcomm.dll FT_SetBaudRate(%d)...", rate);
    if (!d2xx_loaded()) {
        log().debug("\nkespcomm.dll FT_SetBaudRate() failed");
        return false;
    }
    ftStatus = d2xx_->FT_SetBaudRate(m_ftHandle, BaudRate);
    // A refused rate leaves the device open, so search_rates() can go on to the next one. Failures
    // of the frame format or the flow control below close it.
    if (ftStatus != FT_OK) {
        log().debug("\nkespcomm.dll FT_SetBaudRate() failed");
        return false;
    }
    // Eight data bits, two stop bits and no parity.
    ftStatus = d2xx_->FT_SetDataCharacteristics(m_ftHandle, 8, 2, 0);
    if (ftStatus != FT_OK) {
        log().debug("\nkespcomm.dll FT_SetDataCharacteristics() failed");
        Close();
        return false;
    }
    // With RTS/CTS the chip holds back output while the other side is not ready. The two zeros are
    // the XON and XOFF characters, which this mode does not use.
    ftStatus = d2xx_->FT_SetFlowControl(m_ftHandle, FT_FLOW_RTS_CTS, 0, 0);
    if (ftStatus != FT_OK) {
        log().debug("\nkespcomm.dll FT_SetFlowControl() failed");
        Close();
        return false;
    }
    d2xx_->FT_SetTimeouts(m_ftHandle, 300, kUsbWriteTimeoutMs);
    // Both queues are emptied so that bytes received or left unsent at the previous rate do not
    // mix with traffic at this one.
    d2xx_->FT_Purge(m_ftHandle, FT_PURGE_RX | FT_PURGE_TX);
    // These two calls only shorten the wait for replies. Their failures are logged and do not make
    // the rate fail, because the link also works without them.
    set_latency_timer();
    set_event_character(*use_native);
    log().debug("\nkespcomm.dll.USB_Connection::Set_BaudRate(%d) done.", rate);
    return true;
}

// The latency timer is how long the chip holds a partly filled buffer before it sends it to the
// host, so it sets the delay of short replies. It is set again with each rate, and the environment
// variable is read again each time.
void USB_Connection::set_latency_timer() {
    const unsigned ms = latency_timer_setting(log());
    if (ms == 0) {
        log().debug("\nkespcomm.dll USB_Connection: latency timer setting 0: the chip's timer is left as it is.");
        return;
    }
    if (!d2xx_->Has("FT_SetLatencyTimer")) {
        log().debug(
            "\nkespcomm.dll USB_Connection: the D2XX library has no FT_SetLatencyTimer: the chip's timer is "
            "left as it is.");
        return;
    }
    const FT_STATUS status = d2xx_->FT_SetLatencyTimer(m_ftHandle, static_cast<uint8_t>(ms));
    log().debug("\nkespcomm.dll USB_Connection: FT_SetLatencyTimer(%u ms) returned %s", ms, ftStatus_str(status));
}

// When the chip receives its event character, it passes its buffer to the host without waiting for
// the latency timer. Native SMBus replies end in that byte, so they arrive sooner while this is
// on.
void USB_Connection::set_event_character(bool on) {
    if (!d2xx_->Has("FT_SetChars")) {
        if (event_char_state_ == -1)
            log().debug("\nkespcomm.dll USB_Connection: the D2XX library has no FT_SetChars: no event character.");
        // Recording the wish as if it had been carried out keeps follow_native_smbus_setting()
        // from asking before each command, and keeps the message above to once per opening.
        event_char_state_ = on;  // asked once per opening
        return;
    }
    const FT_STATUS status = d2xx_->FT_SetChars(m_ftHandle, kNativeReplyEnd, on ? 1 : 0, 0, 0);
    log().debug("\nkespcomm.dll USB_Connection: FT_SetChars(event character 0x%2.2X %s) returned %s", kNativeReplyEnd,
                on ? "on" : "off", ftStatus_str(status));
    // After a failure the state is -1, which equals neither 0 nor 1, so the next Write() tries
    // again.
    event_char_state_ = status == FT_OK ? on : -1;
}

void USB_Connection::start_rx_events() {
    // Polling is the fallback: rx_events_ becomes true only when the library has the function and
    // accepts the event, and wait_input() chooses its way of waiting by it.
    rx_events_ = false;
    if (!d2xx_->Has("FT_SetEventNotification")) {
        log().debug(
            "\nkespcomm.dll USB_Connection: the D2XX library has no FT_SetEventNotification: reads poll the "
            "receive queue.");
        return;
    }
    const FT_STATUS status = d2xx_->FT_SetEventNotification(m_ftHandle, FT_EVENT_RXCHAR, rx_event_.param());
    rx_events_ = status == FT_OK;
    log().debug("\nkespcomm.dll USB_Connection: FT_SetEventNotification(FT_EVENT_RXCHAR) returned %s; reads %s.",
                ftStatus_str(status), rx_events_ ? "wait for the event" : "poll the receive queue");
}

// Puts the board into reset through the DTR line and leaves it there; Release_Reset() drives the
// line the opposite way. Both read bResetOnDTRhigh, so it must not change between the two calls.
bool USB_Connection::Hold_Reset() {
    log().debug("\nkespcomm.dll.USB_Connection::Hold_Reset()...");
    debug_handle_line(log(), m_ftHandle);
    if (m_ftHandle == ft_invalid_handle()) {
        log().debug("\n\tfailure: invalid handle!");
        return false;
    }
    if (bResetOnDTRhigh) {
        log().debug("\nkespcomm.dll.USB_Connection::Hold_Reset() FT_ClrDtr");
        d2xx_->FT_ClrDtr(m_ftHandle);
    } else {
        log().debug("\nkespcomm.dll.USB_Connection::Hold_Reset() FT_SetDtr");
        d2xx_->FT_SetDtr(m_ftHandle);
    }
    return true;
}

bool USB_Connection::Release_Reset() {
    log().debug("\nkespcomm.dll.USB_Connection::Release_Reset()...");
    debug_handle_line(log(), m_ftHandle);
    if (m_ftHandle == ft_invalid_handle()) {
        log().debug("\n\tfailure: invalid handle!");
        return false;
    }
    // The receive queue is emptied while the board is still held in reset. Purging after the
    // release could throw away the start of the firmware banner.
    d2xx_->FT_Purge(m_ftHandle, FT_PURGE_RX);
    // The two messages name Hold_Reset, as they always have: kept as they are
    // for whoever reads or compares debug logs (docs/architecture.md).
    if (bResetOnDTRhigh) {
        log().debug("\nkespcomm.dll.USB_Connection::Hold_Reset() FT_SetDtr");
        d2xx_->FT_SetDtr(m_ftHandle);
    } else {
        log().debug("\nkespcomm.dll.USB_Connection::Hold_Reset() FT_ClrDtr");
        d2xx_->FT_ClrDtr(m_ftHandle);
    }
    return true;
}

bool USB_Connection::Write(const char* str, unsigned bytecount_tx, unsigned bytecount_rx) {
    // The text is needed only for the debug messages, so it is not built when they go nowhere.
    const std::string head = debug_enabled() ? command_head_text(str, bytecount_tx) : std::string();
    log().debug("\nkespcomm.dll.USB_Connection::Write(%d bytes: str=%s)", static_cast<int>(bytecount_tx), head.c_str());
    debug_handle_line(log(), m_ftHandle);
    if (m_ftHandle == ft_invalid_handle()) {
        log().debug("\n\tfailure: invalid handle!");
        return false;
    }

    // The modem lines feed only the debug message; on a real device the query
    // is a USB round trip of its own, so it is made only when the message goes somewhere.
    if (debug_enabled()) {
        uint32_t modem = 0;
        if (d2xx_->FT_GetModemStatus(m_ftHandle, &modem) != FT_OK)
            debug_modem_status_failed(log());
        else
            debug_modem_status(log(), modem);
    }

    // The native SMBus flag may have changed since the last command. The event character has to
    // match it before the command goes out, because the reply can follow at once.
    follow_native_smbus_setting();
    const long written = write_command(str, bytecount_tx);
    if (written < 0) {
        log().debug("\nkespcomm.dll.USB_Connection::Write failed (%s)", ftStatus_str(ftStatus));
        return false;
    }
    // Only a command sent whole counts as sent.
    if (static_cast<unsigned>(written) < bytecount_tx || written == 0) {
        log().debug("\nkespcomm.dll.USB_Connection::Write failed (result=%d)", static_cast<int>(written));
        return false;
    }
    finish_write(bytecount_rx);
    log().debug("\nkespcomm.dll.USB_Connection::Write(%s) done.", head.c_str());
    return true;
}

bool USB_Connection::Read(unsigned requested_count) {
    log().debug("\nkespcomm.dll.USB_Connection::Read(min %d bytes)...", static_cast<int>(requested_count));
    debug_handle_line(log(), m_ftHandle);
    if (m_ftHandle == ft_invalid_handle()) {
        log().debug("\n\tfailure: invalid handle!");
        return false;
    }
    if (!read_reply(requested_count)) return false;
    log().debug_hexbuf("\nkespcomm.dll.USB_Connection::Read returning", dwReadCount,
                       reinterpret_cast<const uint8_t*>(sbReadBuffer));
    return true;
}

const Connection::LinkRules& USB_Connection::link_rules() const {
    // Static, so the reference returned stays valid and all USB links share one set of rules.
    static const LinkRules rules = {
        "USB_Connection",
        false,
        "\nkespcomm.dll USB_Connection: FT_Read terminated by gnREAD_IDLE_TIMEOUT_msec.",
        "\nkespcomm.dll USB_Connection: FT_Read terminated by gnGROSS_READSTRING_TIMEOUT_msec.",
        "\nkespcomm.dll USB_Connection: FT_Read terminated by gnGROSS_READSTRING_TIMEOUT_msec (RxBytes == 0).",
        kUsbWriteTimeoutMs,
    };
    return rules;
}

uint32_t USB_Connection::bytes_waiting() {
    uint32_t waiting = 0, tx_waiting = 0, events = 0;
    d2xx_->FT_GetStatus(m_ftHandle, &waiting, &tx_waiting, &events);
    return waiting;
}

// Returns at the first waiting byte or when the time is up, without saying which; whoever calls it
// learns that from the queue. A time-out of 0 gives one look and no wait.
void USB_Connection::wait_input(unsigned timeout_ms) {
    const uint32_t start = tick_count_ms();
    if (rx_events_) {
        const uint32_t start_us = tick_count_us();
        const uint64_t timeout_us = uint64_t{timeout_ms} * 1000u;
        while (bytes_waiting() == 0) {
            // Unsigned subtraction stays right when the counter wraps: from 0xFFFFFF00 to
            // 0x00000100 is 0x200, or 512 microseconds.
            const uint32_t waited_us = tick_count_us() - start_us;
            if (waited_us >= timeout_us) return;
            // The wait is cut into slices with a look at the queue after each: when no signal
            // comes, a 12 ms time-out waits about 5, 5 and 2 ms.
            rx_event_.wait_us(static_cast<unsigned>(std::min<uint64_t>(timeout_us - waited_us, kEventWaitSliceUs)));
        }
        return;
    }
    for (unsigned polls = 0; bytes_waiting() == 0; ++polls) {
        if (tick_count_ms() - start >= timeout_ms) return;
        // The first eight looks that find nothing follow each other without a pause, which suits a
        // reply about to arrive; from the ninth on, each is followed by a sleep.
        if (polls >= kBusyPolls) sleep_us(kPollBackoffUs);
    }
}

// Asks FT_Read for no more than is already waiting, so the read need not sit out the device's read
// time-out. With 300 bytes waiting and room for 256 it takes 256 and leaves 44 for the next call.
// It gives 0 when nothing waits and -1 when the read fails.
long USB_Connection::take_input(char* buffer, unsigned room) {
    const uint32_t wanted = std::min<uint32_t>(bytes_waiting(), room);
    if (wanted == 0) return 0;
    uint32_t got = 0;
    ftStatus = d2xx_->FT_Read(m_ftHandle, buffer, wanted, &got);
    if (ftStatus != FT_OK) {
        log().debug("\nkespcomm.dll USB_Connection Error %d: FT_Read failed.", static_cast<int>(ftStatus));
        return -1;
    }
    return static_cast<long>(std::min(got, wanted));
}

// May report fewer bytes than len, since FT_Write can stop at the device's write time-out. A
// failure gives -1 and leaves its reason in ftStatus, which Write() puts in its message.
long USB_Connection::put_output(const char* data, unsigned len) {
    uint32_t written = 0;
    ftStatus = d2xx_->FT_Write(m_ftHandle, const_cast<char*>(data), len, &written);
    if (ftStatus != FT_OK) return -1;
    return static_cast<long>(std::min<uint32_t>(written, len));
}

// FT_Write itself waits up to the device's write time-out; a short pause
// keeps a stalled device from being hammered.
void USB_Connection::wait_output(unsigned timeout_ms) { sleep_ms(std::min(timeout_ms, 1u)); }

bool USB_Connection::IsConnected() {
    if (!connected) return false;
    log().debug("\nkespcomm.dll.USB_Connection.IsConnected(): checking USB ports...");
    uint32_t devices = 0;
    if (d2xx_->FT_ListDevices(&devices, nullptr, FT_LIST_NUMBER_ONLY) != FT_OK) {
        log().debug("\nkespcomm.dll.USB_Connection.IsConnected FT_ListDevices failed");
        // A listing that fails counts as no devices, so the link is closed in that case too.
        devices = 0;
    }
    log().debug("\nkespcomm.dll.USB_Connection.IsConnected(): %d USB devices connected.", static_cast<int>(devices));
    if (devices == 0) {
        log().debug("\nkespcomm.dll.USB_Connection.IsConnected(): Closing.");
        Close();
        return connected;
    }
    // The count above covers all USB devices the library sees, so another one can keep it above 0
    // after this board is unplugged. Asking the open handle itself settles whether this device
    // still answers.
    uint32_t modem = 0;
    if (d2xx_->FT_GetModemStatus(m_ftHandle, &modem) != FT_OK) {
        debug_modem_status_failed(log());
        log().debug("\nkespcomm.dll.USB_Connection.IsConnected(): Closing.");
        Close();
    } else {
        debug_modem_status(log(), modem);
    }
    return connected;
}

void USB_Connection::Close() {
    // Does nothing when no device is open, so a failed search can call it even after
    // Set_BaudRate() has already closed the device.
    if (m_ftHandle == ft_invalid_handle()) return;
    if (d2xx_->FT_Close(m_ftHandle) == FT_OK) {
        // The state is cleared only when the library reports the handle closed; otherwise the
        // handle is kept and a later call tries again. The serial number and port index stay, so
        // board_name() still names the last board.
        m_ftHandle = ft_invalid_handle();
        connected = false;
        rx_events_ = false;
        event_char_state_ = -1;
    }
}
