// A board behind a USB-serial chip, driven through the D2XX library.
#ifndef KESPCOMM_USB_CONNECTION_H
#define KESPCOMM_USB_CONNECTION_H

#include <string>
#include <vector>

#include "link/connection.h"
#include "link/d2xx_types.h"
#include "platform/d2xx_event.h"

class FTDI_DLL;

class USB_Connection : public Connection {
public:
    USB_Connection();
    ~USB_Connection() override;

    // The D2XX binding every device operation goes through (null: none, so
    // no device opens). It must outlive the link's open device.
    void Use_Binding(FTDI_DLL* d2xx) { d2xx_ = d2xx; }

    bool Try_Open_Port(int index) override;
    // Opens the device with serial number `serial` (FT_OpenEx, or each device
    // in turn when the library has no FT_OpenEx), checks the serial number of
    // the device opened, and searches the rates for a valid banner.
    bool Try_Open_Serial(const std::string& serial);
    // "usb:" and the serial number of the device open ("usb:#N" without one).
    std::string board_name() const override;
    void Close() override;
    bool Hold_Reset() override;
    bool Release_Reset() override;
    bool Write(const char* str, unsigned bytecount_tx, unsigned bytecount_rx) override;
    bool Read(unsigned requested_count) override;
    // Checks that the device is still there; closes the link when it is not.
    bool IsConnected() override;

    bool Set_BaudRate(int rate);
    int Get_BaudRate() const { return static_cast<int>(BaudRate); }
    static const char* ftStatus_str(FT_STATUS status);
    // "cannot be opened (FT_...)": a device that FT_Open refused, in words.
    static std::string Open_Failure_Text(FT_STATUS status);

    static const int baud_rates[6];
    // Whether native SMBus commands are in use on the link's board (its
    // board points this at its own flag; until then, the link's own: off).
    bool own_use_native = false;
    bool* use_native = &own_use_native;
    // Reset polarity: false = FT_SetDtr holds reset; learned at each open.
    bool bResetOnDTRhigh = false;

private:
    const LinkRules& link_rules() const override;
    void wait_input(unsigned timeout_ms) override;
    long take_input(char* buffer, unsigned room) override;
    long put_output(const char* data, unsigned len) override;
    void wait_output(unsigned timeout_ms) override;
    uint32_t bytes_waiting();  // the receive queue's count (0 when it cannot be asked)

    // The chip's receive path, tuned where the D2XX library can: the latency
    // timer, the event character while native SMBus replies (which end in
    // 0xB0) are in use, and a wait on the library's event instead of polling.
    void set_latency_timer();
    void set_event_character(bool on);
    void follow_native_smbus_setting() {
        if (event_char_state_ != static_cast<int>(*use_native)) set_event_character(*use_native);
    }
    void start_rx_events();
    D2xxRxEvent rx_event_;
    bool rx_events_ = false;     // reads wait on rx_event_
    int event_char_state_ = -1;  // 1 on, 0 off, -1 not set since the device was opened

    // The rate search of Try_Open_Port, with and without automatic rates.
    bool search_rates(int index);
    bool open_at_forced_rate(int index);

    // After the device is opened: the rate search on it.
    bool start_on_handle(FT_HANDLE handle, int index);
    std::string serial_;  // of the device last opened

    FTDI_DLL* d2xx_ = nullptr;
    bool d2xx_loaded() const;

    FT_HANDLE m_ftHandle;
    FT_STATUS ftStatus = FT_OK;
    uint32_t BaudRate = 0;
};

// The serial numbers of the USB devices the D2XX library lists that can be
// opened now (each is opened and closed), in index order.
std::vector<std::string> usb_serial_numbers();

#endif
