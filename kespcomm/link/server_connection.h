// A board served by the board server (kespd): the command strings and their
// replies travel through the server's local socket, and the server runs the
// board's own link, which resynchronises and keeps the time-outs. Opening it
// does no reset and waits for no banner: the board is connected already.
//
// Each Write is one exchange, served whole on the board; a string sent ahead
// (Send_Ahead) goes out with the Read that takes its reply. Within one API
// call (begin_call, end_call) the board is this client's alone from the
// call's first exchange on, so that no other client's string comes between
// the strings of a call or a batch: the first exchange asks the server to
// hold the board, the call's end releases it without waiting for an answer.
// A server that goes away, or a board it reports gone, fails the exchange as
// a port failure (the board-gone fault).
#ifndef KESPCOMM_SERVER_CONNECTION_H
#define KESPCOMM_SERVER_CONNECTION_H

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "link/connection.h"
#include "link/server_protocol.h"
#include "platform/local_socket.h"

class Server_Connection : public Connection {
public:
    Server_Connection();

    // Connects again to the board last opened.
    bool Try_Open_Port(int index) override;
    // Connects to the server at socket_path and opens its board `board`
    // (empty: its first board).
    bool Try_Open_Server(const std::string& socket_path, const std::string& board);
    void Close() override;
    bool Hold_Reset() override { return false; }
    bool Release_Reset() override { return false; }
    bool Write(const char* str, unsigned bytecount_tx, unsigned bytecount_rx) override;
    bool Read(unsigned requested_count) override;

    // "kespd" or "kespd:NAME", as it was opened.
    std::string board_name() const override { return name_; }

    // The board's native capabilities, as the server found them.
    uint16_t native_mask() const { return native_mask_; }
    bool supports_native() const { return supports_native_; }

    // An API call on the board begins and ends; calls nest.
    void begin_call() { ++calls_; }
    void end_call();
    // A round trip to the server that reaches no board: whether it answered.
    bool Ping() { return simple_request(server_protocol::Kind::ping, {}); }
    // The server's one capture (listing) of all traffic to the board, into
    // the server's file `path`; stop ends it.
    bool Capture(const std::string& path, bool start);
    bool Listing(const std::string& path, bool start);

private:
    // One request and its reply; false (the link closed) when the server
    // does not answer within timeout_ms or its reply is no frame of its request.
    bool transact(server_protocol::Kind kind, const std::vector<uint8_t>& payload, unsigned timeout_ms,
                  std::vector<uint8_t>& reply);
    bool exchange(const std::string& command, unsigned reply_count, bool read_only);
    bool simple_request(server_protocol::Kind kind, const std::vector<uint8_t>& payload);
    void lose_server(const char* why);
    unsigned exchange_timeout_ms() const;

    LocalSocket socket_;
    std::string socket_path_;
    std::string board_;
    std::string name_;
    uint32_t next_id_ = 1;
    unsigned calls_ = 0;  // API calls under way (nested)
    bool held_ = false;   // the server holds the board for the call under way
    uint16_t native_mask_ = 0;
    bool supports_native_ = false;
    std::deque<std::string> ahead_;  // strings sent ahead whose Read has not come
    std::vector<uint8_t> received_;  // bytes of the reply being read
};

#endif
