// Serves one simulated board as a network serial port: Telnet with the
// COM-PORT-OPTION (RFC 2217), on a TCP port of 127.0.0.1, from a background
// thread. One client at a time: a new connection replaces the one before
// (as a host that re-opens the port). The client's SET-BAUDRATE is the
// board's line rate; the board answers only at 8 data bits, no parity, one
// stop bit. DTR is the board's reset line: off holds the board in reset, on
// releases it (it then sends its banner). At another framing the bytes both
// ways are lost. A receive purge (PURGE-DATA 1 or
// 3) drops what the board sent and the client has not been sent yet; with
// DTR on it also resets and releases the board, as the pty server takes the
// host's purge. Every request is confirmed with its code + 100 and the value
// now in force. 0xFF is doubled both ways. Data arriving while no client is
// connected is lost, as at an access server.
#ifndef SIM_RFC2217_SERVER_H
#define SIM_RFC2217_SERVER_H

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "sim/board_service.h"

namespace kespsim {

class Rfc2217Server : public BoardService {
public:
    explicit Rfc2217Server(BoardSettings settings = {});
    ~Rfc2217Server();

    // Listens on 127.0.0.1:port (0: a free port the system picks) and starts
    // serving. False with *error set on failure (the port is taken, ...).
    bool start(unsigned port = 0, std::string* error = nullptr);
    // Stops the thread and closes the sockets. Safe to call twice.
    void stop();
    // The port listened on, once started.
    unsigned port() const { return port_; }
    // The board's name for the library: "rfc2217://127.0.0.1:<port>".
    std::string address() const;

    // The serial line as the client set it, for tests.
    struct Line {
        uint32_t rate = 9600;
        uint8_t data_size = 8;
        uint8_t parity = 1;     // 1 none, 2 odd, 3 even, 4 mark, 5 space
        uint8_t stop_size = 1;  // 1 one, 2 two, 3 one and a half
        bool dtr = true, rts = true, brk = false;
        uint8_t outbound_flow = 1, inbound_flow = 14;  // no flow control
    };
    Line line() {
        std::lock_guard<std::mutex> lock(mutex_);
        return serial_;
    }

    // Longest subnegotiation kept; the rest of a longer one is dropped.
    static constexpr size_t kMaxSubnegotiation = 64;

private:
    enum class Rx { data, iac, verb, sub, sub_iac };

    void run();
    void accept_client();
    void drop_client();
    void take_bytes(const unsigned char* bytes, size_t len);
    void flush_data(std::string& data);
    void answer_option(uint8_t verb, uint8_t option);
    void send_option(uint8_t verb, uint8_t option);
    void end_subnegotiation();
    void com_port_request(uint8_t code, const std::string& value);
    void set_control(uint8_t value);
    void confirm(uint8_t code, const std::string& value);
    void update_line_rate();
    void write_output();

    std::thread thread_;
    std::atomic<bool> stopping_{false};
    int listen_ = -1, client_ = -1;
    int wake_[2] = {-1, -1};
    unsigned port_ = 0;

    // Under mutex_: the line settings and the Telnet state of the client.
    Line serial_;
    bool framed_ = true;  // 8N1, the board's framing
    Rx rx_ = Rx::data;
    uint8_t verb_ = 0;
    std::string sub_;
    std::array<bool, 256> us_{}, him_{};  // options on (or asked for) at our side, at the client's
    std::string wire_;                    // Telnet bytes for the client not sent yet
};

}  // namespace kespsim

#endif
