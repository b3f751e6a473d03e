// kespd: the board server. Keeps the boards it is given connected and serves
// their transactions to local programs over a Unix socket (see kespd(8) and
// docs/kespd.md).
#include <errno.h>
#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "kespcomm/kespcomm.h"
#include "kespcomm/link/server_protocol.h"
#include "kespcomm/link/usb_connection.h"
#include "kespcomm/platform/local_socket.h"
#include "kespd/server.h"

namespace {

// Runs as the board server or as a client of one that is already running. After the arguments are
// parsed and the socket path is settled, --list, --capture and --listing talk to the running
// server through ServerRequest and finish without opening a board. Otherwise the boards are opened
// first, then the socket is taken from systemd or made by listen_at, and Server::run serves it
// until a signal handler calls Server::stop. The exit code is 2 for unusable arguments, 1 for a
// later failure and 0 for success.
constexpr const char* kDefaultGroup = "plugdev";  // the group the udev rule gives the boards' USB devices

void print_usage() {
    std::printf(
        "usage: kespd [--board NAME]... [--all] [--socket PATH] [--group GROUP] [--foreground]\n"
        "       kespd --list [--socket PATH]\n"
        "       kespd --capture FILE | --listing FILE [--board NAME] [--socket PATH]\n"
        "Keeps Kesp boards connected and serves them to local programs, which reach them as\n"
        "\"kespd\" (the first board) or \"kespd:NAME\" (the board given as --board NAME).\n"
        "  --board NAME    a board to serve, by any board name the library takes (usb:SERIAL,\n"
        "                  usb:#N, usb:, rfc2217://HOST:PORT, a serial device path); repeatable\n"
        "  --all           every USB board found, each named usb:SERIAL\n"
        "  --socket PATH   the socket to serve on (default: KESPCOMM_SERVER, else\n"
        "                  $XDG_RUNTIME_DIR/kespd.sock); made mode 0660\n"
        "  --group GROUP   the socket's group (default plugdev, the boards' devices' group)\n"
        "  --foreground    stay in the terminal (kespd never forks; it logs to stderr)\n"
        "  --list          show the boards a running server serves and its clients\n"
        "  --capture FILE  a running server captures all traffic to its board (--board NAME,\n"
        "                  else its first) into FILE (.vcd, .pcap) until this is interrupted\n"
        "  --listing FILE  the same with the traffic listing of all its boards\n"
        "  --version       print the version\n"
        "  --help, -h      this text\n"
        "Environment:\n"
        "  KESPCOMM_SERVER        the socket, when --socket is not given\n"
        "  KESPCOMM_D2XX_LIBRARY  the D2XX library the USB boards are opened with\n"
        "Under systemd the socket may be passed in (socket activation, LISTEN_FDS).\n");
}

// What parse collected; an empty string means the option was not given, and the defaults are
// applied later. If several client options are given, --list comes first, then --capture, then
// --listing.
struct Options {
    std::vector<std::string> boards;
    bool all = false;
    bool list = false;
    std::string socket_path;
    std::string group;
    std::string capture;  // client: the server's capture into this file
    std::string listing;  // client: the server's listing into this file
};

// False when the arguments are not kespd's (the message said why).
bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the argument after the option and moves i past it, so the loop does not read it as
        // an option of its own. The value is taken as it stands: "--board --all" names a board
        // "--all". Null means the option came last, and the message is already out.
        const auto value = [&](const char* option) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "kespd: %s needs a value\n", option);
                return nullptr;
            }
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            print_usage();
            std::exit(0);
        } else if (arg == "--version") {
            std::printf("kespd %s\n", KespLibraryVersion());
            std::exit(0);
        } else if (arg == "--board") {
            const char* v = value("--board");
            if (v == nullptr) return false;
            // Repeated --board options add up in the order given, and the first one is the default
            // board. For the other options with a value the last one wins.
            o.boards.push_back(v);
        } else if (arg == "--socket") {
            const char* v = value("--socket");
            if (v == nullptr) return false;
            o.socket_path = v;
        } else if (arg == "--group") {
            const char* v = value("--group");
            if (v == nullptr) return false;
            o.group = v;
        } else if (arg == "--capture" || arg == "--listing") {
            const char* v = value(arg.c_str());
            if (v == nullptr) return false;
            (arg == "--capture" ? o.capture : o.listing) = v;
        } else if (arg == "--all") {
            o.all = true;
        } else if (arg == "--list") {
            o.list = true;
        } else if (arg == "--foreground") {
        } else {
            std::fprintf(stderr, "kespd: unknown option %s (kespd --help lists them)\n", arg.c_str());
            return false;
        }
    }
    return true;
}

// The socket systemd passed in (LISTEN_FDS, LISTEN_PID), or -1.
int activated_socket() {
    const char* pid = std::getenv("LISTEN_PID");
    const char* fds = std::getenv("LISTEN_FDS");
    // Environment variables are inherited, so LISTEN_PID has to match this process; otherwise the
    // sockets were meant for another one. The variables are then removed, so that a child process
    // does not claim them too.
    if (pid == nullptr || fds == nullptr || std::atol(pid) != static_cast<long>(::getpid()) || std::atoi(fds) < 1)
        return -1;
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    // Only the first passed socket is used; with LISTEN_FDS=2, descriptor 4 is left alone.
    return 3;  // SD_LISTEN_FDS_START
}

// False for an empty path or one that does not fit in sun_path together with its closing zero;
// with the 108 bytes Linux has there, 107 characters are the longest.
bool fill_address(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// A socket at `path` left by a server that is gone (nothing answers it).
bool stale_socket(const sockaddr_un& address) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // A socket file with no listener behind it answers ECONNREFUSED. A connection that succeeds or
    // another error, such as missing permission, gives false, and the caller then leaves the file
    // in place. errno is examined before close() could change it.
    const bool refused =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno == ECONNREFUSED;
    ::close(fd);
    return refused;
}

// Binds and listens at path, mode 0660, group `group`; -1 on failure (said).
int listen_at(const std::string& path, const std::string& group_name) {
    sockaddr_un address;
    if (!fill_address(path, address)) {
        std::fprintf(stderr, "kespd: no socket path that fits: \"%s\"\n", path.c_str());
        return -1;
    }
    struct stat st;
    // lstat does not follow a symbolic link, so a link at this path fails the socket test below
    // and is not removed.
    if (::lstat(path.c_str(), &st) == 0) {
        // bind fails on a path that exists, so a dead socket has to be unlinked first. A file of
        // another kind or the socket of a live server ends the start instead.
        if (!S_ISSOCK(st.st_mode) || !stale_socket(address)) {
            std::fprintf(stderr, "kespd: %s is in use (another kespd?)\n", path.c_str());
            return -1;
        }
        ::unlink(path.c_str());
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // bind creates the file with 0777 less the mask: 0777 & ~0117 = 0660. The mask applies to the
    // whole process, so it is put back right after.
    const mode_t before = ::umask(0117);  // the socket is made 0660 at once: no moment open to others
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::umask(before);
    if (!bound || ::listen(fd, 64) != 0) {
        std::fprintf(stderr, "kespd: cannot serve on %s: %s\n", path.c_str(), std::strerror(errno));
        if (fd >= 0) ::close(fd);
        return -1;
    }
    ::chmod(path.c_str(), 0660);
    // The default group is optional: if the system has no such group, the socket keeps the one it
    // was created with. A group given by --group must exist, or the socket is closed and removed
    // again.
    const std::string wanted = group_name.empty() ? kDefaultGroup : group_name;
    if (const struct group* g = ::getgrnam(wanted.c_str())) {
        // An owner of -1 leaves the owner unchanged. A failed change does not stop the server, and
        // it is reported only for a group the user asked for.
        if (::chown(path.c_str(), static_cast<uid_t>(-1), g->gr_gid) != 0 && !group_name.empty())
            std::fprintf(stderr, "kespd: cannot give %s to the group %s: %s\n", path.c_str(), wanted.c_str(),
                         std::strerror(errno));
    } else if (!group_name.empty()) {
        std::fprintf(stderr, "kespd: no group %s\n", wanted.c_str());
        ::close(fd);
        ::unlink(path.c_str());
        return -1;
    }
    return fd;
}

// A request to a running server and its reply's payload; nothing (said on
// stderr) when there is no server or it did not answer.
class ServerRequest {
public:
    // A failed connection is reported here but not thrown, so callers test connected() before
    // going on.
    explicit ServerRequest(const std::string& path) : path_(path) {
        if (!socket_.connect(path))
            std::fprintf(stderr, "kespd: no server at %s: %s\n", path.c_str(), socket_.last_error_text().c_str());
    }
    bool connected() const { return socket_.is_open(); }
    // Sends one request and gathers input until its reply is complete. A returned payload is never
    // empty, so callers may read its first byte, the status, without a check. In the receiving
    // loop timeout_ms applies to each wait anew, so a reply that arrives in pieces can take longer
    // in total.
    std::optional<std::vector<uint8_t>> call(server_protocol::Kind kind, const std::vector<uint8_t>& payload,
                                             unsigned timeout_ms = 10000) {
        using namespace server_protocol;
        // The id goes up before each request, starting at 1, and the reply has to carry the same
        // one.
        const std::vector<uint8_t> request = frame(static_cast<uint16_t>(kind), ++id_, payload);
        if (socket_.is_open() && socket_.send_all(request.data(), request.size(), timeout_ms)) {
            for (;;) {
                Header header;
                const HeaderCheck check = read_header(in_.data(), in_.size(), header);
                if (check == HeaderCheck::garbage) break;
                // The header can be complete while its payload is still on the way: with a length
                // of 5, the frame is taken once kHeaderSize + 5 bytes are there.
                if (check == HeaderCheck::whole && in_.size() >= kHeaderSize + header.length) {
                    std::vector<uint8_t> reply(in_.begin() + kHeaderSize, in_.begin() + kHeaderSize + header.length);
                    // Removes just this frame; bytes received beyond it stay in in_ for the next
                    // call.
                    in_.erase(in_.begin(), in_.begin() + kHeaderSize + header.length);
                    // A reply with another id or without a payload is not skipped over: it ends
                    // the call as no answer.
                    if (header.id != id_ || reply.empty()) break;
                    return reply;
                }
                if (!socket_.wait_readable(timeout_ms)) break;
                uint8_t chunk[4096];
                const long got = socket_.receive(chunk, sizeof chunk);
                if (got < 0) break;
                in_.insert(in_.end(), chunk, chunk + got);
            }
        }
        std::fprintf(stderr, "kespd: the server at %s did not answer\n", path_.c_str());
        return std::nullopt;
    }

private:
    std::string path_;
    LocalSocket socket_;
    std::vector<uint8_t> in_;
    uint32_t id_ = 0;
};

int list_server(const std::string& path) {
    ServerRequest server(path);
    if (!server.connected()) return 1;
    const auto reply = server.call(server_protocol::Kind::list, {});
    if (!reply || (*reply)[0] != static_cast<uint8_t>(server_protocol::Status::ok)) return 1;
    // Byte 0 is the status and the rest is the text, written by its length, so it needs no closing
    // zero.
    std::fwrite(reply->data() + 1, 1, reply->size() - 1, stdout);
    return 0;
}

// volatile sig_atomic_t is the type a signal handler may set while the main flow reads it.
volatile sig_atomic_t recording_ends = 0;
void on_record_signal(int) { recording_ends = 1; }

// --capture or --listing: the server records all traffic to its board
// `board` (empty: its first) into `file` until this is interrupted.
int record_through_server(const Options& o) {
    using namespace server_protocol;
    const bool capture = !o.capture.empty();
    std::string file = capture ? o.capture : o.listing;
    // The server opens the file and may run in another directory, so a relative name is completed
    // here: "a.vcd" given in /tmp becomes "/tmp/a.vcd". If the directory cannot be found out, the
    // name goes as it is.
    if (!file.empty() && file[0] != '/') {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd) != nullptr) file = std::string(cwd) + "/" + file;
    }
    ServerRequest server(o.socket_path);
    if (!server.connected()) return 1;
    const std::string board = o.boards.empty() ? "" : o.boards[0];
    // The hello ties this connection to a board, so it has to come before the start request. Only
    // the first --board name is used, and an empty one asks for the server's first board.
    const auto hello = server.call(Kind::hello, encode(board));
    if (!hello || (*hello)[0] != static_cast<uint8_t>(Status::ok)) {
        std::fprintf(stderr, "kespd: the server serves no board %s\n", board.empty() ? "at all" : board.c_str());
        return 1;
    }
    const auto started = server.call(capture ? Kind::capture_start : Kind::listing_start, encode(file));
    if (!started || (*started)[0] != static_cast<uint8_t>(Status::ok)) {
        std::fprintf(stderr,
                     "kespd: the server could not start the %s %s (another client's running, or the file "
                     "cannot be made)\n",
                     capture ? "capture" : "listing", file.c_str());
        return 1;
    }
    struct sigaction end {};
    // With this handler SIGINT and SIGTERM merely set the flag. Their default action would end the
    // process before the stop request below is sent.
    end.sa_handler = on_record_signal;
    ::sigaction(SIGTERM, &end, nullptr);
    ::sigaction(SIGINT, &end, nullptr);
    std::fprintf(stderr, "kespd: the server writes the %s of all traffic into %s until interrupted\n",
                 capture ? "capture" : "listing", file.c_str());
    while (recording_ends == 0) ::pause();
    // Sent over the same connection as the start. The exit code is 0 only if the server confirms
    // the stop.
    const auto stopped = server.call(capture ? Kind::capture_stop : Kind::listing_stop, encode(file));
    return stopped && (*stopped)[0] == static_cast<uint8_t>(Status::ok) ? 0 : 1;
}

// Runs in signal context, so Server::stop has to keep to what is allowed in a signal handler.
void on_signal(int) { kespd::Server::stop(); }

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) return 2;
    if (options.socket_path.empty()) {
        // Not a server name of its own: the server's socket is never "none".
        const char* chosen = std::getenv("KESPCOMM_SERVER");
        // KESPCOMM_SERVER=none leaves the path empty, which ends the program with the message
        // below; --socket avoids this, because the variable is then not looked at.
        options.socket_path = chosen != nullptr && std::strcmp(chosen, "none") == 0 ? "" : board_server_socket_path();
        if (options.socket_path.empty()) {
            std::fprintf(stderr, "kespd: no socket: give --socket PATH\n");
            return 2;
        }
    }
    // The client modes branch off before a board is looked for, so they do not compete with the
    // running server for the devices.
    if (options.list) return list_server(options.socket_path);
    if (!options.capture.empty() || !options.listing.empty()) return record_through_server(options);
    if (options.all)
        for (const std::string& serial : usb_serial_numbers()) options.boards.push_back("usb:" + serial);
    // Also reached when --all was given but found no device with a serial number.
    if (options.boards.empty()) {
        std::fprintf(stderr, "kespd: no board to serve: give --board NAME or --all\n");
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    // Set up before the boards are opened, so a signal that arrives during the opening goes to
    // Server::stop and does not kill the process.
    struct sigaction stop_action {};
    stop_action.sa_handler = on_signal;
    ::sigaction(SIGTERM, &stop_action, nullptr);
    ::sigaction(SIGINT, &stop_action, nullptr);

    kespd::Server server;
    // The boards come before listen_at, so a start without a board leaves no socket file behind,
    // and clients cannot connect to that path before there is a board to serve.
    if (!server.open_boards(options.boards)) {
        std::fprintf(stderr, "kespd: no board answered\n");
        return 1;
    }
    // A socket from systemd takes precedence; the path and group options then have no effect on
    // it.
    int fd = activated_socket();
    const bool activated = fd >= 0;
    if (!activated) fd = listen_at(options.socket_path, options.group);
    if (fd < 0) return 1;
    std::fprintf(stderr, "kespd: serving on %s\n",
                 activated ? "the socket systemd passed" : options.socket_path.c_str());
    server.run(fd);
    // Only a socket file made by listen_at is removed. One passed in belongs to systemd, which can
    // use it to start the server again.
    if (!activated) ::unlink(options.socket_path.c_str());
    std::fprintf(stderr, "kespd: stopped\n");
    return 0;
}
