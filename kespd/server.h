// kespd's service: the boards it keeps connected and the clients of its
// local socket. One poll loop owns the sockets and the bookkeeping; each
// board has a worker thread that carries out its exchanges one at a time
// and looks for it again when it has gone, so a board slow to answer holds
// up only its own clients. A request is served whole when its board is free
// for it (not held by another client, its worker idle); a client's requests
// are served in order, the clients' in turn, so that their transactions
// interleave one exchange at a time. A client whose replies pile up unread
// is dropped.
#ifndef KESPD_SERVER_H
#define KESPD_SERVER_H

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kespcomm/kespcomm.h"
#include "kespcomm/link/server_protocol.h"

namespace kespd {

// What a board's worker and the poll loop hand each other, under `mutex`.
struct BoardWork {
    std::mutex mutex;
    std::condition_variable wake;
    bool quit = false;
    // A job: an exchange of `client` on `board` (set by the loop, taken by the worker).
    bool pending = false;
    KespBoard* board = nullptr;
    int client = -1;
    uint32_t id = 0;
    server_protocol::ExchangeRequest request;
    // Its outcome, waiting for the loop: the encoded reply, and whether the port was lost.
    bool done = false;
    std::vector<uint8_t> answer;
    bool lost = false;
    // While the board is gone the worker opens `reopen_name` every so often;
    // a board it found waits here for the loop.
    bool looking = false;
    std::string reopen_name;
    KespBoard* found = nullptr;
    std::thread thread;
};

struct ServedBoard {
    std::string name;            // as given to --board (or found by --all)
    std::string reopen_name;     // the board's own name (usb:SERIAL, a path): how it is found again
    std::string port_name;       // where it was found ("USB:0", a path), as a connection search names it
    KespBoard* board = nullptr;  // null while it is gone
    int holder = -1;             // the client holding it, or -1
    int capturer = -1;           // the client whose capture runs, or -1
    std::unique_ptr<BoardWork> work = std::make_unique<BoardWork>();
    bool busy() const;  // its worker has a job, or an outcome not yet collected
};

struct Client {
    int fd = -1;
    int number = 0;  // in the log and in --list
    pid_t pid = 0;
    uid_t uid = 0;
    int board = -1;               // after a hello: the index of its board
    std::vector<uint8_t> input;   // bytes received, not served yet (bounded by one frame)
    std::vector<uint8_t> output;  // replies not taken yet (bounded: kMaxQueued)
    bool closing = false;         // drop once the output has gone (after a refused stream)
    bool waiting = false;         // its exchange is with its board's worker
};

// The most reply bytes a client may leave untaken before it is dropped.
constexpr size_t kMaxQueued = 64 * 1024;

class Server {
public:
    Server() = default;
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    ~Server();
    // Opens the boards (false, with the reasons logged, when none opens).
    bool open_boards(const std::vector<std::string>& names);
    // Serves on `listen_fd` (already listening) until stop() or a signal.
    void run(int listen_fd);
    static void stop();

private:
    void accept_client(int listen_fd);
    void drop(size_t index, const char* why);
    bool read_from(Client& client);
    void write_to(Client& client);
    // Serves the client's next request if it is whole and its board free:
    // true when one was served (or refused).
    bool serve_next(Client& client);
    void serve(Client& client, uint16_t kind, uint32_t id, const uint8_t* payload, size_t size);
    void reply(Client& client, uint16_t kind, uint32_t id, const std::vector<uint8_t>& payload);
    void refuse(Client& client, uint32_t id, const char* why, bool unreadable);
    std::vector<uint8_t> hello(Client& client, const uint8_t* payload, size_t size);
    // Hands the client's exchange to its board's worker (or answers it at
    // once when the board is gone); false when the request is malformed.
    bool start_exchange(Client& client, uint32_t id, const uint8_t* payload, size_t size);
    // Replies with what the workers have finished, and takes the boards they found again.
    void collect_work();
    void start_worker(ServedBoard& served);
    std::vector<uint8_t> list_text() const;
    // Starts or stops the capture of `served` or the listing, for `client`.
    server_protocol::Status record(Client& client, ServedBoard& served, server_protocol::Kind kind,
                                   const std::string& path);
    void release_all(const Client& client);
    void board_lost(ServedBoard& served);
    int find_board(const std::string& name) const;
    bool blocked(const Client& client) const;

    std::vector<ServedBoard> boards_;
    std::vector<Client> clients_;
    int next_number_ = 1;
    int listing_owner_ = -1;  // the client whose listing runs
};

}  // namespace kespd

#endif
