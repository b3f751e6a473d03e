/*
 * Carries framed requests from clients to boards and the replies back. Each round of run() gathers
 * what the worker threads finished, serves whole frames from the clients' input, drops clients
 * that are done for, and then sleeps in poll() until a socket, a worker or stop() wakes it. An
 * exchange is put into its board's BoardWork by start_exchange(), carried out on that board's
 * thread by work_loop(), and answered by collect_work() in a later round. Holders, captures and
 * the client list are touched by the loop alone and need no lock. open_boards() comes before
 * run(): it fills the board list and starts the workers.
 */
#include "kespd/server.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "kespcomm/library.h"
#include "kespcomm/link/server_protocol.h"
#include "kespcomm/platform/clock.h"

using namespace server_protocol;

namespace kespd {

namespace {

// Tested at the top of each round of run(), so a round under way is finished first.
volatile sig_atomic_t stopping = 0;
// stop() writes a byte here, so that a poll under way wakes (a signal that
// comes just before the poll would otherwise be lost until the next event).
int wake_pipe[2] = {-1, -1};

// How often a board that went away is looked for again.
constexpr uint32_t kReopenEveryMs = 250;

// A worker writes a byte here when it has something for the loop.
int done_pipe[2] = {-1, -1};
void notify_loop() {
    // run() makes the pipe non-blocking, so a full pipe does not stall a worker; the bytes already
    // in it wake the poll anyway. Before the pipe exists nothing is written, and the first
    // collect_work() finds the outcome in BoardWork.
    if (done_pipe[1] >= 0) (void)!::write(done_pipe[1], "", 1);
}

void log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_line(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    // A longer text, such as a long search report, is cut at 511 characters.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::fprintf(stderr, "kespd: %s\n", text);
}

uint16_t reply_kind(uint16_t kind) { return static_cast<uint16_t>(kind | kReplyBit); }

// Whether a request of this kind waits while another client holds the board.
bool uses_board(uint16_t kind) {
    // A release is not among these: it is answered even while the worker is busy. The listing
    // kinds have a test of their own in blocked().
    switch (static_cast<Kind>(kind)) {
    case Kind::exchange:
    case Kind::hold:
    case Kind::capture_start:
    case Kind::capture_stop: return true;
    default: return false;
    }
}

// One exchange on `board`, on the worker's thread: the encoded reply;
// `lost` when the board's port failed or closed.
std::vector<uint8_t> carry_out(KespBoard& board, const ExchangeRequest& request, bool& lost) {
    ExchangeReply r;
    KespBoard* const before = KespBoardSelect(&board);
    Connection& link = *board.active_link;
    const auto* command = reinterpret_cast<const uint8_t*>(request.command.data());
    const unsigned tx = static_cast<unsigned>(request.command.size());
    bool result = false;
    {
        const BoardLock lock;
        // A read_only request sends no command: it waits for a further reply, with the allowance
        // for replies and bus time that the client sent along.
        if (request.read_only) {
            link.allow_for_next_reply(request.replies, request.bus_ms);
            result = link.Read(request.reply_count);
        } else {
            if (request.out_of_step) link.mark_out_of_step();
            result = channel_exchange(board, "kespd", command, tx, request.reply_count);
        }
    }
    KespBoardSelect(before);
    const unsigned count = link.getReadCount();
    lost = link.port_failed() || !link.is_open();
    // The exchange fails unsent when the port failed before the reply came,
    // or the resynchronisation before it went unanswered (then the buffer
    // holds what came instead); it fails sent when its reply was too long.
    r.sent = result || (!lost && !request.read_only && !link.resync_answered_wrongly() && count > request.reply_count);
    // Say 4 bytes were asked for and the exchange failed on an open port, with no wrong answer to
    // a resynchronisation. If 6 bytes came, it counts as sent and ends as count_reached; if 3
    // came, it ends as not_sent, yet the 3 bytes still go back. The bytes are left out only when
    // the port was lost and the exchange failed.
    if (r.sent || !lost) r.reply.assign(link.getReadBuffer(), count);
    r.out_of_step = link.out_of_step();
    r.answered_wrongly = link.resync_answered_wrongly();
    // The loss is tested first, so it is reported even when the exchange itself succeeded.
    r.end = lost                           ? ReadEnd::port_failed
            : !r.sent                      ? ReadEnd::not_sent
            : count >= request.reply_count ? ReadEnd::count_reached
                                           : ReadEnd::timed_out;
    return encode(r);
}

// A board's worker: its exchanges one at a time, and while the board is
// gone, an opening every kReopenEveryMs.
void work_loop(BoardWork& w) {
    // The mutex is held except around the slow calls on the board, so the loop can look into
    // BoardWork while an exchange or an opening is under way.
    std::unique_lock<std::mutex> lock(w.mutex);
    for (;;) {
        // Quitting goes before a job not yet begun; an exchange already running is finished first.
        if (w.quit) return;
        if (w.pending) {
            // Copied under the mutex, because carry_out() runs without it.
            KespBoard* const board = w.board;
            const ExchangeRequest request = w.request;
            lock.unlock();
            bool lost = false;
            std::vector<uint8_t> answer = carry_out(*board, request, lost);
            lock.lock();
            // pending gives way to done under one hold of the mutex, so busy() sees no gap in
            // which another exchange could be handed over and this answer overwritten.
            w.pending = false;
            w.done = true;
            w.answer = std::move(answer);
            w.lost = lost;
            notify_loop();
            continue;
        }
        if (w.looking && w.found == nullptr) {
            const std::string name = w.reopen_name;
            lock.unlock();
            KespBoard* const board = KespBoardOpen(name.c_str());
            lock.lock();
            if (board != nullptr) {
                w.found = board;
                w.looking = false;
                notify_loop();
                continue;
            }
            // Only quit cuts this pause short. No job can be missed meanwhile, since
            // start_exchange() answers by itself while the board is gone. The time an opening
            // takes comes on top of the 250 ms.
            w.wake.wait_for(lock, std::chrono::milliseconds(kReopenEveryMs), [&] { return w.quit; });
            continue;
        }
        // The condition repeats the tests above, so a chance wake-up goes back to sleep, and a
        // change made before the wait began is seen without its notification.
        w.wake.wait(lock, [&] { return w.quit || w.pending || (w.looking && w.found == nullptr); });
    }
}

}  // namespace

bool ServedBoard::busy() const {
    // An outcome not yet collected counts as busy too: the next job would overwrite the answer,
    // and a lost port would not have been dealt with.
    const std::lock_guard<std::mutex> lock(work->mutex);
    return work->pending || work->done;
}

void Server::start_worker(ServedBoard& served) {
    // The thread keeps the address of the BoardWork, not of the ServedBoard: the latter moves when
    // boards_ grows, while the former stays where it was allocated.
    BoardWork* const w = served.work.get();
    w->reopen_name = served.reopen_name;
    w->thread = std::thread([w] { work_loop(*w); });
}

Server::~Server() {
    for (ServedBoard& served : boards_) {
        {
            const std::lock_guard<std::mutex> lock(served.work->mutex);
            // Set under the mutex, so that the worker cannot miss it between testing its condition
            // and going to sleep.
            served.work->quit = true;
        }
        served.work->wake.notify_one();
        // This waits for an exchange or an opening under way to end. After it the worker is gone,
        // and found can be read without the mutex.
        if (served.work->thread.joinable()) served.work->thread.join();
        // A board found again but not yet collected belongs to nobody else.
        if (served.work->found != nullptr) KespBoardClose(served.work->found);
    }
}

void Server::stop() {
    // The flag goes first, so that the loop woken by the byte finds it set. An assignment and
    // write() are all that happens here, both allowed in a signal handler.
    stopping = 1;
    if (wake_pipe[1] >= 0) (void)!::write(wake_pipe[1], "", 1);
}

bool Server::open_boards(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        KespBoard* board = KespBoardOpen(name.c_str());
        // A board that does not open at the start is left out for good: it gets no worker, so
        // nothing looks for it later. The first call for the report gives the length to make room
        // for, the second fills the text in.
        if (board == nullptr) {
            std::string report(KespBoardSearchReport(nullptr, 0) + 1, '\0');
            report.resize(KespBoardSearchReport(&report[0], static_cast<unsigned>(report.size())));
            log_line("the board %s did not answer:\n%s", name.c_str(), report.c_str());
            continue;
        }
        ServedBoard served;
        served.name = name;
        served.reopen_name = board->active_link->board_name();
        served.port_name = board->active_link->getPortName();
        served.board = board;
        log_line("serving %s (%s): %s", name.c_str(), served.reopen_name.c_str(),
                 board->active_link->getFirmwareBanner());
        boards_.push_back(std::move(served));
        start_worker(boards_.back());
    }
    return !boards_.empty();
}

// The index stays valid as long as the server, since boards_ is only added to; a client may
// therefore keep it while its board comes and goes.
int Server::find_board(const std::string& name) const {
    if (boards_.empty()) return -1;
    // No name means the first board, even if it is gone at the moment; hello() then answers
    // board_gone.
    if (name.empty()) return 0;
    for (size_t i = 0; i < boards_.size(); ++i)
        if (boards_[i].name == name || boards_[i].reopen_name == name || boards_[i].port_name == name)
            return static_cast<int>(i);
    return -1;
}

void Server::accept_client(int listen_fd) {
    const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // The client may have left between the poll and here; the next round goes on as usual.
    if (fd < 0) return;
    Client client;
    client.fd = fd;
    // Numbers count up and are not given again, unlike descriptors, so a holder or a late answer
    // cannot be taken for that of a newer client.
    client.number = next_number_++;
    ucred peer{};
    socklen_t size = sizeof peer;
    // The kernel's record of who connected; it serves the log and the list.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0) {
        client.pid = peer.pid;
        client.uid = peer.uid;
    }
    log_line("client %d connected: uid %u, pid %d", client.number, static_cast<unsigned>(client.uid),
             static_cast<int>(client.pid));
    clients_.push_back(std::move(client));
}

void Server::release_all(const Client& client) {
    // Every board is gone through, not just the client's present one: a later hello gives up the
    // hold on the board before, but leaves a capture running there.
    for (ServedBoard& served : boards_) {
        if (served.holder == client.number) served.holder = -1;
        if (served.capturer == client.number && served.board != nullptr) {
            KespBoard* const before = KespBoardSelect(served.board);
            KespCaptureClose();
            KespBoardSelect(before);
            served.capturer = -1;
        }
    }
    if (listing_owner_ == client.number) {
        CommLogListingFile_Close();
        listing_owner_ = -1;
    }
}

// Later clients move down by one, and references into clients_ from this one on are no longer
// valid, so callers walk the list from its end. An exchange still with a worker is not called off;
// collect_work() discards its answer.
void Server::drop(size_t index, const char* why) {
    Client& client = clients_[index];
    log_line("client %d (pid %d) %s", client.number, static_cast<int>(client.pid), why);
    release_all(client);
    ::close(client.fd);
    clients_.erase(clients_.begin() + static_cast<long>(index));
}

bool Server::read_from(Client& client) {
    uint8_t chunk[4096];
    for (;;) {
        // The input never grows past one longest frame, so this cannot go below zero.
        const size_t room = kHeaderSize + kMaxPayload - client.input.size();
        if (room == 0) return true;  // a whole frame is in: it is served before more is read
        const ssize_t n = ::recv(client.fd, chunk, std::min(room, sizeof chunk), MSG_DONTWAIT);
        if (n > 0) {
            client.input.insert(client.input.end(), chunk, chunk + n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // True when there is just nothing more to read now; false at the end of the stream (n is
        // 0) or on an error.
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

void Server::write_to(Client& client) {
    while (!client.output.empty()) {
        // MSG_NOSIGNAL turns a write to a closed socket into an error; otherwise SIGPIPE could end
        // the whole service.
        const ssize_t n = ::send(client.fd, client.output.data(), client.output.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            client.output.erase(client.output.begin(), client.output.begin() + n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // The rest stays in output, and run() asks for POLLOUT until it has gone.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        // Only marked here, because callers are walking clients_ or hold a reference into it. With
        // the output emptied, run() drops the client at its next check.
        client.closing = true;  // the client went away
        client.output.clear();
        return;
    }
}

void Server::reply(Client& client, uint16_t kind, uint32_t id, const std::vector<uint8_t>& payload) {
    const std::vector<uint8_t> bytes = frame(kind, id, payload);
    // Added behind what is still unsent, so that replies keep their order and a frame sent in part
    // is completed first.
    client.output.insert(client.output.end(), bytes.begin(), bytes.end());
    write_to(client);
}

void Server::refuse(Client& client, uint32_t id, const char* why, bool unreadable) {
    log_line("client %d: request refused: %s", client.number, why);
    reply(client, reply_kind(static_cast<uint16_t>(Kind::error)), id, encode(Status::bad_request));
    if (unreadable) {
        // The stream cannot be followed past bytes that are no frame.
        client.input.clear();
        // No more is read or served from it, but the error reply still goes out before run() drops
        // it.
        client.closing = true;
    }
}

// Only looks at the next request and leaves it in the input, so a blocked one is tried again on
// later passes: after another client's release in the same round, or once a worker's outcome has
// been collected.
bool Server::blocked(const Client& client) const {
    if (client.waiting) return true;  // its requests are served in order
    Header header;
    // An incomplete frame or garbage is not blocked: serve_next() tells those apart.
    if (read_header(client.input.data(), client.input.size(), header) != HeaderCheck::whole) return false;
    if (client.input.size() < kHeaderSize + header.length) return false;
    const Kind kind = static_cast<Kind>(header.kind);
    // The listing is every board's: it is switched while no worker writes to it.
    if (kind == Kind::listing_start || kind == Kind::listing_stop)
        return std::any_of(boards_.begin(), boards_.end(), [](const ServedBoard& b) { return b.busy(); });
    if (!uses_board(header.kind) || client.board < 0) return false;
    const ServedBoard& served = boards_[static_cast<size_t>(client.board)];
    // A hold keeps out the other clients, a busy worker keeps out the holder as well. If client 2
    // holds the board, client 3 waits even while the worker is idle.
    return (served.holder != -1 && served.holder != client.number) || served.busy();
}

bool Server::serve_next(Client& client) {
    // False means that nothing was taken from the input; true makes run() try all clients once
    // more.
    if (client.closing || client.input.empty() || blocked(client)) return false;
    Header header;
    switch (read_header(client.input.data(), client.input.size(), header)) {
    case HeaderCheck::need_more: return false;
    case HeaderCheck::garbage:
        refuse(client, 0, "not a frame (wrong magic, or longer than the longest request)", true);
        return true;
    case HeaderCheck::whole: break;
    }
    const size_t total = kHeaderSize + header.length;
    if (client.input.size() < total) return false;
    const std::vector<uint8_t> payload(client.input.begin() + kHeaderSize,
                                       client.input.begin() + static_cast<long>(total));
    // Taken out before it is served, so that the input begins at the next frame whatever the
    // outcome.
    client.input.erase(client.input.begin(), client.input.begin() + static_cast<long>(total));
    // The frame's length was still readable, so the stream can be followed and the client stays
    // connected.
    if (header.version != kVersion) {
        refuse(client, header.id, "a protocol version this server does not speak", false);
        return true;
    }
    serve(client, header.kind, header.id, payload.data(), payload.size());
    return true;
}

std::vector<uint8_t> Server::hello(Client& client, const uint8_t* payload, size_t size) {
    const std::optional<std::string> name = decode_text(payload, size);
    const int index = name ? find_board(*name) : -1;
    HelloReply h;
    // Text that cannot be decoded and an unknown name get the same answer. A hello that fails
    // leaves the client on the board it had.
    if (index < 0) {
        h.status = Status::no_board;
        return encode(h);
    }
    ServedBoard& served = boards_[static_cast<size_t>(index)];
    if (served.board == nullptr) {
        h.status = Status::board_gone;
        return encode(h);
    }
    if (client.board >= 0 && client.board != index) {
        // A client on another board now: it holds the one before no more.
        ServedBoard& before = boards_[static_cast<size_t>(client.board)];
        if (before.holder == client.number) before.holder = -1;
    }
    client.board = index;
    const Connection& link = *served.board->active_link;
    h.link_type = static_cast<uint8_t>(link.getType());
    h.native_mask = *served.board->native_mask;
    h.supports_native = *served.board->supports_native;
    h.board = served.name;
    h.banner = link.getFirmwareBanner();
    h.port = link.getPortName();
    log_line("client %d opened %s", client.number, served.name.c_str());
    return encode(h);
}

// Called once the outcome is collected, when the worker is idle and no longer uses the board. The
// capture is closed while the board can still be selected, and the worker starts looking only
// after the old board is closed. A holder keeps its hold through the loss.
void Server::board_lost(ServedBoard& served) {
    log_line("the board %s is gone; looking for it again every %u ms", served.name.c_str(), kReopenEveryMs);
    if (served.capturer != -1) {
        KespBoard* const before = KespBoardSelect(served.board);
        KespCaptureClose();
        KespBoardSelect(before);
        served.capturer = -1;
    }
    KespBoardClose(served.board);
    served.board = nullptr;
    {
        const std::lock_guard<std::mutex> lock(served.work->mutex);
        served.work->looking = true;
    }
    served.work->wake.notify_one();
}

// Relies on serve() having checked that the client has a board, and on blocked() having found the
// worker idle: the job fields are overwritten without a further test.
bool Server::start_exchange(Client& client, uint32_t id, const uint8_t* payload, size_t size) {
    const std::optional<ExchangeRequest> request = decode_exchange(payload, size);
    if (!request || request->command.size() > kMaxPayload || request->reply_count > kMaxReadCount) return false;
    ServedBoard& served = boards_[static_cast<size_t>(client.board)];
    // Held from this exchange on: the rest of the client's call (a batch, a
    // transfer of several strings) follows with nobody else's between.
    if (request->hold) served.holder = client.number;
    if (served.board == nullptr) {
        ExchangeReply r;
        r.status = Status::board_gone;
        reply(client, reply_kind(static_cast<uint16_t>(Kind::exchange)), id, encode(r));
        return true;
    }
    {
        const std::lock_guard<std::mutex> lock(served.work->mutex);
        BoardWork& w = *served.work;
        w.pending = true;
        w.board = served.board;
        w.client = client.number;
        w.id = id;
        w.request = *request;
    }
    served.work->wake.notify_one();
    // Keeps the client's later requests in its input until collect_work() has queued this answer.
    client.waiting = true;
    return true;
}

void Server::collect_work() {
    for (ServedBoard& served : boards_) {
        BoardWork& w = *served.work;
        std::unique_lock<std::mutex> lock(w.mutex);
        // A found board and an outcome cannot wait together: while the worker is looking,
        // served.board is null and no job is given to it. So no found board is lost on the path
        // below.
        KespBoard* const found = std::exchange(w.found, nullptr);
        if (!w.done) {
            lock.unlock();
            if (found != nullptr) {
                served.board = found;
                log_line("the board %s is back (%s)", served.name.c_str(), served.reopen_name.c_str());
            }
            continue;
        }
        w.done = false;
        const int number = w.client;
        const uint32_t id = w.id;
        const std::vector<uint8_t> answer = std::move(w.answer);
        const bool lost = w.lost;
        // Unlocked before the reply and before board_lost(), which locks this same mutex and would
        // otherwise wait for itself.
        lock.unlock();
        // The client may have gone meanwhile: its answer then goes nowhere.
        for (Client& client : clients_) {
            if (client.number != number) continue;
            client.waiting = false;
            reply(client, reply_kind(static_cast<uint16_t>(Kind::exchange)), id, answer);
        }
        // The reply is queued first, so the client learns of the failed port from its own
        // exchange.
        if (lost) board_lost(served);
    }
}

std::vector<uint8_t> Server::list_text() const {
    std::string text;
    for (const ServedBoard& served : boards_) {
        text += "board " + served.name + ": " + served.reopen_name;
        if (served.board == nullptr)
            text += ", gone";
        else
            text += std::string(", \"") + served.board->active_link->getFirmwareBanner() + "\"";
        if (served.holder != -1) text += ", held by client " + std::to_string(served.holder);
        text += "\n";
    }
    for (const Client& client : clients_) {
        text += "client " + std::to_string(client.number) + ": uid " + std::to_string(client.uid) + ", pid " +
                std::to_string(client.pid);
        if (client.board >= 0) text += ", board " + boards_[static_cast<size_t>(client.board)].name;
        text += "\n";
    }
    Writer w;
    w.u8(static_cast<uint8_t>(Status::ok));
    std::vector<uint8_t> out = w.data();
    // The status takes one byte of the payload, so the text is cut to kMaxPayload - 1.
    out.insert(out.end(), text.begin(),
               text.begin() + static_cast<long>(std::min<size_t>(text.size(), kMaxPayload - 1)));
    return out;
}

void Server::serve(Client& client, uint16_t kind, uint32_t id, const uint8_t* payload, size_t size) {
    const Kind k = static_cast<Kind>(kind);
    if (k == Kind::hello) return reply(client, reply_kind(kind), id, hello(client, payload, size));
    if (k == Kind::list) return reply(client, reply_kind(kind), id, list_text());
    if (k == Kind::ping) return reply(client, reply_kind(kind), id, encode(Status::ok));
    // Unknown kinds are refused before the test for a hello, so they get an error whether or not
    // the client has a board.
    if (k != Kind::exchange && k != Kind::hold && k != Kind::release && k != Kind::capture_start &&
        k != Kind::capture_stop && k != Kind::listing_start && k != Kind::listing_stop)
        return refuse(client, id, "a kind of request this server does not know", false);
    if (client.board < 0) return reply(client, reply_kind(kind), id, encode(Status::no_hello));
    ServedBoard& served = boards_[static_cast<size_t>(client.board)];
    switch (k) {
    case Kind::exchange:
        if (!start_exchange(client, id, payload, size)) refuse(client, id, "a malformed exchange", false);
        return;
    case Kind::hold:
        if (size != 0) return refuse(client, id, "a hold carries nothing", false);
        // No test for another holder is needed: blocked() has kept the request back until the
        // board was free.
        served.holder = client.number;
        return reply(client, reply_kind(kind), id, encode(Status::ok));
    case Kind::release:
        if (size != 0) return refuse(client, id, "a release carries nothing", false);
        // A release by a client that holds nothing changes nothing and is still answered with ok.
        if (served.holder == client.number) served.holder = -1;
        return reply(client, reply_kind(kind), id, encode(Status::ok));
    case Kind::capture_start:
    case Kind::capture_stop:
    case Kind::listing_start:
    case Kind::listing_stop: {
        const std::optional<std::string> path = decode_text(payload, size);
        if (!path) return refuse(client, id, "a malformed capture or listing request", false);
        return reply(client, reply_kind(kind), id, encode(record(client, served, k, *path)));
    }
    default: break;
    }
}

Status Server::record(Client& client, ServedBoard& served, Kind kind, const std::string& path) {
    if (kind == Kind::listing_start || kind == Kind::listing_stop) {
        // There is one listing for all boards, so only one client at a time may run it. Stopping
        // when none runs gives ok.
        if (listing_owner_ != -1 && listing_owner_ != client.number) return Status::failed;
        if (kind == Kind::listing_stop) {
            CommLogListingFile_Close();
            listing_owner_ = -1;
            return Status::ok;
        }
        CommLogListingFile_Open(path.c_str());
        if (!CommLogListingFile_IsOpen()) return Status::failed;
        listing_owner_ = client.number;
        return Status::ok;
    }
    // Only a capture needs the board to be there; the listing above can be switched while it is
    // gone.
    if (served.board == nullptr) return Status::board_gone;
    if (served.capturer != -1 && served.capturer != client.number) return Status::failed;
    KespBoard* const before = KespBoardSelect(served.board);
    bool done = false;
    if (kind == Kind::capture_stop) {
        done = KespCaptureClose();
        // Given up even when closing reports a failure, so that another client can start a
        // capture.
        served.capturer = -1;
    } else {
        done = KespCaptureOpen(path.c_str());
        if (done) served.capturer = client.number;
    }
    KespBoardSelect(before);
    return done ? Status::ok : Status::failed;
}

void Server::run(int listen_fd) {
    // poll() passes over a negative descriptor, so a pipe that could not be made still keeps its
    // slot in fds.
    if (::pipe2(wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0) wake_pipe[0] = wake_pipe[1] = -1;
    if (::pipe2(done_pipe, O_NONBLOCK | O_CLOEXEC) != 0) done_pipe[0] = done_pipe[1] = -1;
    while (stopping == 0) {
        // Goes before serving, so that clients and boards freed by finished work can go on in this
        // same round.
        collect_work();
        // Serve whole requests, one per client in turn, while any can go.
        for (bool progress = true; progress;) {
            progress = false;
            // serve_next() stands on the left so that it is called for each client; the other way
            // round, the first success would skip the rest of the pass.
            for (Client& client : clients_) progress = serve_next(client) || progress;
        }
        // Clients are dropped here, after the passes above, because those hold references into
        // clients_.
        for (size_t i = clients_.size(); i-- > 0;) {
            Client& client = clients_[i];
            if (client.output.size() > kMaxQueued)
                drop(i, "dropped: it does not read its replies");
            else if (client.closing && client.output.empty())
                drop(i, "disconnected");
        }
        std::vector<pollfd> fds;
        fds.push_back({listen_fd, POLLIN, 0});
        fds.push_back({wake_pipe[0], POLLIN, 0});
        fds.push_back({done_pipe[0], POLLIN, 0});
        for (const Client& client : clients_) {
            short events = 0;
            // A client whose buffer is full is not read until its request has been served; what it
            // sends further waits in the socket.
            if (!client.closing && client.input.size() < kHeaderSize + kMaxPayload) events |= POLLIN;
            if (!client.output.empty()) events |= POLLOUT;
            fds.push_back({client.fd, events, 0});
        }
        const int n = ::poll(fds.data(), fds.size(), -1);
        if (n < 0 && errno != EINTR) break;
        // After a signal the loop condition is tested again, which is where a stop is noticed.
        if (n <= 0) continue;
        // Emptied before collect_work() runs: a worker stores its outcome before writing its byte,
        // so a byte that comes later wakes the next poll. The wake pipe is not emptied, as a stop
        // is final.
        if (fds[2].revents & POLLIN) {
            char drained[64];
            while (::read(done_pipe[0], drained, sizeof drained) > 0) {
            }
        }
        for (size_t i = clients_.size(); i-- > 0;) {
            // The first three slots are the listening socket and the two pipes, so client 0 is at
            // 3. Going from the end keeps the indices still to come in step with fds when a client
            // is dropped.
            const pollfd& p = fds[i + 3];
            Client& client = clients_[i];
            if (p.revents & POLLOUT) write_to(client);
            if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
                if (!read_from(client)) {
                    // The client closed its end: what it sent is not served.
                    drop(i, "disconnected");
                    continue;
                }
            }
        }
        // Comes last: a client added before the walk above would have no entry in fds.
        if (fds[0].revents & POLLIN) accept_client(listen_fd);
    }
}

}  // namespace kespd
