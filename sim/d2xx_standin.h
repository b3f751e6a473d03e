// D2XX stand-in: the D2XX functions the board link uses, backed by
// simulated boards in this process (libkespsim_d2xx.so), plus a control API
// for tests. Each device index has its own board (or none: a device that
// takes writes and never answers). Reply bytes enter the receive queue as the
// board's link model (board_line.h, and the chip's receive path with the
// setting usb_packets) lets them, on the monotonic clock; FT_GetStatus
// reports what is there now. DTR drives the board's reset line with the polarity of
// the board's settings (default: FT_SetDtr holds reset, FT_ClrDtr releases
// it, and the board sends its banner on release).
//
// On first use the stand-in reads its configuration from the environment:
// KESPSIM_USB_DEVICES (device count, default 1), KESPSIM_USB_NO_BOARD
// (comma-separated device indices without a board), KESPSIM_USB_UNPLUGGED_FILE
// (device 0 is unplugged while this file exists: another process's test can
// unplug it), and every KESPSIM_*
// board setting (board_settings.h) for all devices.
#ifndef SIM_D2XX_STANDIN_H
#define SIM_D2XX_STANDIN_H

#include <pthread.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/board.h"
#include "sim/board_line.h"

extern "C" {
// What FT_SetEventNotification takes on Linux: the host waits on the
// condition under the mutex; the stand-in signals it (under the mutex) when
// bytes have been handed to the receive queue. iVar is not touched.
struct EventHandle {
    pthread_cond_t eCondVar;
    pthread_mutex_t eMutex;
    int iVar;
};

// Status values as in D2XX: 0 OK, 1 invalid handle, 2 device not found,
// 3 device not opened, 4 I/O error, 6 invalid parameter, 7 invalid baud
// rate, 17 not supported.
uint32_t FT_ListDevices(void* pArg1, void* pArg2, uint32_t Flags);  // Flags 0x80000000: *(uint32_t*)pArg1 = count
uint32_t FT_Open(int deviceNumber, void** pHandle);
// Flags 1 (by serial number): pArg1 is the serial number, a 0-terminated text.
// Other ways of naming a device give status 17.
uint32_t FT_OpenEx(void* pArg1, uint32_t Flags, void** pHandle);
uint32_t FT_GetDeviceInfo(void* ftHandle, uint32_t* lpftDevice, uint32_t* lpdwID, char* SerialNumber, char* Description,
                          void* Dummy);  // the two texts take up to 64 characters and a 0
uint32_t FT_SetBaudRate(void* ftHandle, uint32_t BaudRate);
uint32_t FT_SetDataCharacteristics(void* ftHandle, uint8_t WordLength, uint8_t StopBits, uint8_t Parity);
uint32_t FT_SetFlowControl(void* ftHandle, uint16_t FlowControl, uint8_t XonChar, uint8_t XoffChar);
uint32_t FT_SetTimeouts(void* ftHandle, uint32_t ReadTimeout, uint32_t WriteTimeout);
uint32_t FT_Purge(void* ftHandle, uint32_t Mask);  // 1 receive, 2 transmit
uint32_t FT_SetDtr(void* ftHandle);
uint32_t FT_ClrDtr(void* ftHandle);
uint32_t FT_GetModemStatus(void* ftHandle, uint32_t* lpdwModemStatus);  // CTS 0x10, DSR 0x20
uint32_t FT_Write(void* ftHandle, void* lpBuffer, uint32_t dwBytesToWrite, uint32_t* lpdwBytesWritten);
uint32_t FT_GetStatus(void* ftHandle, uint32_t* dwRxBytes, uint32_t* dwTxBytes, uint32_t* dwEventDWord);
// Returns what is in the receive queue, waiting (up to the read time-out)
// only for replies that are still delayed.
uint32_t FT_Read(void* ftHandle, void* lpBuffer, uint32_t dwBytesToRead, uint32_t* lpdwBytesReturned);
uint32_t FT_Close(void* ftHandle);
// The chip's latency timer, 2 to 255 ms (16 when plugged in); other values
// give status 6. It matters with the setting usb_packets.
uint32_t FT_SetLatencyTimer(void* ftHandle, uint8_t ucTimer);
uint32_t FT_GetLatencyTimer(void* ftHandle, uint8_t* pucTimer);
// With EventCharEnabled not 0, the arrival of EventChar at the chip makes it
// hand over what is waiting on the next USB frame. The error character is not used.
uint32_t FT_SetChars(void* ftHandle, uint8_t EventChar, uint8_t EventCharEnabled, uint8_t ErrorChar,
                     uint8_t ErrorCharEnabled);
// Mask bit 1 (bytes received): Param is the address of an EventHandle (on
// Windows an event HANDLE), signalled from a thread of the stand-in whenever bytes reach the receive
// queue; FT_GetStatus's event word then has bit 1 once (it clears on being
// reported). Mask 0 turns it off; other bits are taken and never signalled.
// The host's EventHandle may go once FT_Close or FT_SetEventNotification
// with mask 0 has returned.
uint32_t FT_SetEventNotification(void* ftHandle, uint32_t Mask, void* Param);
}

namespace kespsim::standin {

constexpr uint32_t kFtEventRxChar = 1;
constexpr uint32_t kFtOpenBySerialNumber = 1;
constexpr uint32_t kFtOk = 0, kFtInvalidHandle = 1, kFtDeviceNotFound = 2, kFtDeviceNotOpened = 3, kFtIoError = 4,
                   kFtInvalidParameter = 6, kFtInvalidBaudRate = 7, kFtNotSupported = 17;

// Back to one device with a board in default settings, every handle closed.
// The environment is not read (again); use apply_environment() for that.
void reset_to_defaults();
// Applies the environment configuration described above.
void apply_environment();
// Number of device slots (plugged or not). New slots get a board with the
// settings of device 0's board at the time of the call.
void set_device_count(unsigned count);
unsigned device_count();
// The board of device slot `index` (< device_count()). The reference stays
// valid until the count shrinks or reset_to_defaults(). Not locked: change
// it between D2XX calls, not during them.
Board& board(unsigned index);
// The serial number of device slot `index`: "KSIM" and 1000 + index. It stays
// with the slot when others are unplugged, so a board keeps its serial number
// while its device index changes.
std::string serial_number(unsigned index);
// Each slot's board tells which one it is: its generic device initially holds
// 1000 + index (the serial number's digits) as a word at this command...
constexpr uint8_t kSerialWordCommand = 0xF8;
// ...and the serial number's text as a block (count byte first) at this one.
constexpr uint8_t kSerialBlockCommand = 0xF9;
// A slot without a board takes writes and never answers.
void set_board_present(unsigned index, bool present);
// The chip's transmit queue of device `index` takes only `bytes` more bytes
// (FT_Write then reports fewer written, down to none, as with a stalled
// line); -1: every byte, as by default.
void set_write_room(unsigned index, long bytes);
// The next FT_GetStatus on device `index` that finds no byte while some are
// on their way hands them over right after its look and signals the event
// notification then, before the host can wait for it: the host's wake-up is
// lost between its look and its wait (the notifier does not signal again).
void lose_next_wakeup(unsigned index);
// Unplugging removes the device from the count; an open handle on it fails
// every call with an I/O error except FT_Close. Replugging brings it back
// (the old handle stays dead until closed).
void unplug(unsigned index);
void replug(unsigned index);
bool is_open(unsigned index);
// The bytes handed to the host's receive queue of device `index` since the
// last call (or the open), oldest first: one entry per USB packet with the
// setting usb_packets (its frame time), else one per group of bytes that
// arrived together (its time on the modelled line).
std::vector<Delivery> take_deliveries(unsigned index);
// What the host has set on the chip of device `index`.
struct ChipState {
    uint8_t latency_ms;
    bool event_char_on;
    uint8_t event_char;
    bool notification;  // FT_SetEventNotification for bytes received is on
};
ChipState chip_state(unsigned index);

}  // namespace kespsim::standin

#endif
