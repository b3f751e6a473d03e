#include "sim/pty_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace kespsim {

uint32_t termios_speed_to_rate(unsigned code) {
    static const struct {
        speed_t code;
        uint32_t rate;
    } kRates[] = {
        {B50, 50},           {B75, 75},           {B110, 110},         {B134, 134},         {B150, 150},
        {B200, 200},         {B300, 300},         {B600, 600},         {B1200, 1200},       {B1800, 1800},
        {B2400, 2400},       {B4800, 4800},       {B9600, 9600},       {B19200, 19200},     {B38400, 38400},
        {B57600, 57600},     {B115200, 115200},   {B230400, 230400},   {B460800, 460800},   {B500000, 500000},
        {B576000, 576000},   {B921600, 921600},   {B1000000, 1000000}, {B1152000, 1152000}, {B1500000, 1500000},
        {B2000000, 2000000}, {B3000000, 3000000},
    };
    for (const auto& r : kRates)
        if (r.code == code) return r.rate;
    return 0;
}

PtyServer::PtyServer(BoardSettings settings) : BoardService(std::move(settings)) {}

PtyServer::~PtyServer() { stop(); }

bool PtyServer::start(std::string* error) {
    auto fail = [&](const char* what) {
        if (error) *error = std::string(what) + ": " + std::strerror(errno);
        stop();
        return false;
    };
    if (thread_.joinable()) return true;
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0) return fail("posix_openpt");
    if (grantpt(master_) != 0 || unlockpt(master_) != 0) return fail("grantpt/unlockpt");
    char name[PATH_MAX];
    if (ptsname_r(master_, name, sizeof name) != 0) return fail("ptsname");
    slave_path_ = name;
    slave_keep_ = ::open(name, O_RDWR | O_NOCTTY);
    if (slave_keep_ < 0) return fail("open slave");
    termios tio;
    if (tcgetattr(slave_keep_, &tio) != 0) return fail("tcgetattr");
    cfmakeraw(&tio);
    if (tcsetattr(slave_keep_, TCSANOW, &tio) != 0) return fail("tcsetattr");
    int on = 1;
    if (ioctl(master_, TIOCPKT, &on) != 0) return fail("TIOCPKT");
    if (fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK) != 0) return fail("fcntl");
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return fail("pipe");
    stopping_ = false;
    update_line_rate();
    thread_ = std::thread([this] { run(); });
    return true;
}

void PtyServer::stop() {
    stopping_ = true;
    if (thread_.joinable()) {
        char c = 0;
        (void)!::write(wake_[1], &c, 1);
        thread_.join();
    }
    for (int* fd : {&master_, &slave_keep_, &wake_[0], &wake_[1]}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

void PtyServer::update_line_rate() {
    termios tio;  // on the master this reads the slave's settings
    if (tcgetattr(master_, &tio) == 0) board_.set_line_rate(termios_speed_to_rate(cfgetospeed(&tio)));
}

void PtyServer::write_output() {
    while (!out_.empty()) {
        ssize_t n = ::write(master_, out_.data(), out_.size());
        if (n <= 0) return;  // the host's input queue is full: wait for POLLOUT
        out_.erase(0, static_cast<size_t>(n));
    }
}

void PtyServer::take_pending_purge() {
    unsigned char packet[513];
    for (pollfd p{master_, POLLPRI, 0}; ::poll(&p, 1, 0) > 0 && (p.revents & POLLPRI) != 0; p.revents = 0) {
        const ssize_t got = ::read(master_, packet, sizeof packet);
        if (got <= 0) return;
        handle_packet(packet, static_cast<size_t>(got));
    }
}

void PtyServer::handle_packet(const unsigned char* packet, size_t len) {
    std::lock_guard<std::mutex> lock(mutex_);
    update_line_rate();
    if (packet[0] == TIOCPKT_DATA)
        host_wrote(packet + 1, len - 1);
    else if (packet[0] & TIOCPKT_FLUSHREAD)
        host_purged();  // a pty has no reset line: the host's purge stands for it
}

void PtyServer::run() {
    // Small reads keep the replies of one read (at most 65 times its size) near the bound.
    unsigned char packet[513];
    while (!stopping_) {
        // POLLPRI: the host's purge is seen even while its bytes are not taken.
        pollfd fds[2] = {{master_, POLLPRI, 0}, {wake_[0], POLLIN, 0}};
        int timeout_ns;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!out_.empty()) fds[0].events |= POLLOUT;
            if (takes_input()) fds[0].events |= POLLIN;
            timeout_ns = poll_timeout_ns();
        }
        timespec ts{0, timeout_ns};
        int n = ppoll(fds, 2, timeout_ns < 0 ? nullptr : &ts, nullptr);
        if (n < 0 && errno != EINTR) break;
        if (stopping_) break;
        if (fds[0].revents & (POLLIN | POLLPRI)) {
            ssize_t got = ::read(master_, packet, sizeof packet);
            if (got > 0) handle_packet(packet, static_cast<size_t>(got));
        }
        if (fds[0].revents & (POLLHUP | POLLERR) && !(fds[0].revents & POLLIN)) {
            // Should not happen while slave_keep_ is open; do not spin if it does.
            timespec pause{0, 10'000'000};
            ppoll(&fds[1], 1, &pause, nullptr);
        }
        // A purge the host made since the look above comes before any
        // output: the banner of an earlier reset must not reach a host that
        // purged after it was sent (it would read two banners as one).
        take_pending_purge();
        std::lock_guard<std::mutex> lock(mutex_);
        take_arrived();
        write_output();
    }
}

}  // namespace kespsim
