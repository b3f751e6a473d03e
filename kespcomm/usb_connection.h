// A board behind a USB-serial chip, driven through the D2XX library.
#ifndef KESPCOMM_USB_CONNECTION_H
#define KESPCOMM_USB_CONNECTION_H

#include "connection.h"
#include "d2xx_types.h"

class USB_Connection : public Connection {
public:
    USB_Connection();
    ~USB_Connection() override;

    bool Try_Open_Port(int index) override;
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

    static const int baud_rates[6];
    // Reset polarity: false = FT_SetDtr holds reset; learned at each open.
    bool bResetOnDTRhigh = false;

private:
    const LinkRules& link_rules() const override;
    void wait_input(unsigned timeout_ms) override;
    long take_input(char* buffer, unsigned room) override;
    long put_output(const char* data, unsigned len) override;
    void wait_output(unsigned timeout_ms) override;
    uint32_t bytes_waiting();  // the receive queue's count (0 when it cannot be asked)

    // The rate search of Try_Open_Port, with and without automatic rates.
    bool search_rates(int index);
    bool open_at_forced_rate(int index);

    FT_HANDLE m_ftHandle;
    FT_STATUS ftStatus = FT_OK;
    uint32_t BaudRate = 0;
};

#endif
