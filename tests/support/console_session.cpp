/*
 * Keeps one child console running behind two descriptors, one for typing and one for reading what
 * it prints. Both wait_for and finish append to `output`, which no method here clears, so markers
 * are counted from the start of the session. A test types, waits for a marker, and ends with
 * finish(); the destructor kills and reaps a child that was not finished.
 */
#include "support/console_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "console_spawn.h"
#include "support/menu_runner.h"

ConsoleSession::ConsoleSession(const std::vector<std::string>& args, const EnvList& env, bool terminal_input)
    : workdir(make_temp_dir()) {
    int in_read = -1, in_write = -1, out[2];
    if (terminal_input) {
        termios tio{};
        cfmakeraw(&tio);
        // The child gets typed text only once a line break or the VEOF character, 4, completes it.
        tio.c_lflag = ICANON;  // line mode, no echo
        tio.c_iflag = 0;
        tio.c_oflag = 0;
        tio.c_cflag = CS8 | CREAD | CLOCAL;
        tio.c_cc[VEOF] = 4;
        if (openpty(&in_write, &in_read, nullptr, &tio, nullptr) != 0) return;
    } else {
        int in[2];
        if (pipe(in) != 0) return;
        in_read = in[0];
        in_write = in[1];
    }
    if (pipe(out) != 0) return;
    pid_ = spawn_console(in_read, out[1], args, env, workdir, RunAs::caller);
    close(in_read);
    // While this copy of the write end stayed open, reading the output would not report its end
    // after the child exits.
    close(out[1]);
    input_ = in_write;
    output_fd_ = out[0];
}

ConsoleSession::~ConsoleSession() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (input_ >= 0) close(input_);
    if (output_fd_ >= 0) close(output_fd_);
}

void ConsoleSession::type(const std::string& keys) {
    size_t off = 0;
    while (off < keys.size()) {
        const ssize_t n = write(input_, keys.data() + off, keys.size() - off);
        if (n <= 0) return;
        off += static_cast<size_t>(n);
    }
}

bool ConsoleSession::read_some(int timeout_ms) {
    pollfd p = {output_fd_, POLLIN, 0};
    // A quiet interval also returns true, so that wait_for can check its deadline and poll again;
    // false means the output ended or failed.
    if (poll(&p, 1, timeout_ms) <= 0) return true;
    char buf[4096];
    const ssize_t n = read(output_fd_, buf, sizeof buf);
    if (n <= 0) return false;
    output.append(buf, static_cast<size_t>(n));
    return true;
}

bool ConsoleSession::wait_for(const std::string& marker, size_t times) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (occurrences(output, marker) < times) {
        if (std::chrono::steady_clock::now() > give_up || !read_some(100)) return false;
    }
    return true;
}

int ConsoleSession::finish() {
    if (pid_ <= 0) return -1;
    close(input_);
    input_ = -1;
    char buf[4096];
    // Output is drained before waitpid because a child blocked on a full pipe could not exit.
    for (pollfd p = {output_fd_, POLLIN, 0}; poll(&p, 1, 30000) > 0;) {
        const ssize_t n = read(output_fd_, buf, sizeof buf);
        if (n <= 0) break;
        output.append(buf, static_cast<size_t>(n));
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    // Keeps the destructor from signalling a pid that has already been reaped.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
