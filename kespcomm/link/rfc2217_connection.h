// A board on a serial port served over the network with the Telnet
// COM-PORT-OPTION (RFC 2217), as ser2net and labgrid's exporters serve one.
// The rules are the serial link's: the rate search over its rates, the reset
// line is DTR (off holds reset), the receive purge before the release is the
// protocol's purge. The time-outs are the link's own settings; the network's
// delay counts as part of the wire. A server that does not confirm a request
// (ser2net in front of a pseudo-terminal confirms no DTR change) is not
// waited for beyond the gross read time-out, and the connection goes on.
#ifndef KESPCOMM_RFC2217_CONNECTION_H
#define KESPCOMM_RFC2217_CONNECTION_H

#include <array>
#include <cstdint>
#include <string>

#include "link/connection.h"
#include "platform/tcp_socket.h"

class RFC2217_Connection : public Connection {
public:
    RFC2217_Connection();
    ~RFC2217_Connection() override;

    // Connects again to the address last given to Try_Open_Address.
    bool Try_Open_Port(int index) override;
    // Connects to host:port, negotiates the options and searches the rates
    // for a valid banner.
    bool Try_Open_Address(const std::string& host, unsigned port);
    void Close() override;
    bool Hold_Reset() override;
    bool Release_Reset() override;
    bool Write(const char* str, unsigned bytecount_tx, unsigned bytecount_rx) override;
    bool Read(unsigned requested_count) override;

    // Asks the server for `rate` (8 data bits, no parity, one stop bit, no flow control).
    bool Set_BaudRate(int rate);
    int Get_BaudRate() const { return baud_rate_; }

private:
    const LinkRules& link_rules() const override;
    void wait_input(unsigned timeout_ms) override;
    long take_input(char* buffer, unsigned room) override;
    long put_output(const char* data, unsigned len) override;
    void wait_output(unsigned timeout_ms) override;

    // Sends every byte of `bytes` as they are (Telnet already applied)
    // within the write time-out; false when the connection fails.
    bool send_raw(const std::string& bytes);
    bool send_option(uint8_t verb, uint8_t option);
    // IAC SB COM-PORT-OPTION code value IAC SE, 0xFF in value doubled.
    bool send_com_port(uint8_t code, const std::string& value);
    // Reads and decodes until the server has confirmed `code` (its answer
    // code + 100) once more than `before`, or timeout_ms passes. False on a time-out.
    bool await_confirmation(uint8_t code, unsigned before, unsigned timeout_ms);
    // Takes what has arrived and decodes it; false when the connection failed.
    bool pump();
    void decode(uint8_t byte);
    void end_subnegotiation();
    void answer_option(uint8_t verb, uint8_t option);
    void refuse_option(uint8_t verb, uint8_t option);
    void take_data(uint8_t byte);
    // Leaves a server that misbehaves: closes the socket, `why` its error text.
    void fail(const std::string& why);
    std::string error_text() const;

    TcpSocket socket_;
    std::string host_;
    unsigned port_ = 0;
    int baud_rate_ = 0;

    std::string data_;  // data bytes decoded and not taken yet
    enum class Rx { data, iac, verb, sub, sub_iac } rx_ = Rx::data;
    uint8_t verb_ = 0;
    std::string sub_;                        // the subnegotiation being read (bounded)
    std::array<unsigned, 256> confirmed_{};  // confirmations by the server's code
    std::array<bool, 256> will_sent_{}, do_sent_{};
    std::array<uint8_t, 256> refused_{};  // WONT (1), DONT (2) sent for the option
    bool opening_ = false;                // Try_Open_Address is under way
    size_t unasked_ = 0;                  // bytes received that bring nothing asked for (bounded)
    size_t received_ = 0;                 // bytes received since the connect
    std::string failure_;                 // why the link left the server, when it did
};

#endif
