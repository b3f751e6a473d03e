// demo6204 run as a child that the test types to step by step, reading what
// it prints in between: for sessions in which something happens to the board
// between two keys, and for standard input that is a terminal.
#ifndef TESTS_SUPPORT_CONSOLE_SESSION_H
#define TESTS_SUPPORT_CONSOLE_SESSION_H

#include <string>
#include <vector>

#include "support/console_runner.h"

class ConsoleSession {
public:
    // terminal_input: standard input is a pseudo-terminal in line mode
    // without echo; else a pipe. Output goes to a pipe either way.
    ConsoleSession(const std::vector<std::string>& args, const EnvList& env, bool terminal_input = false);
    ~ConsoleSession();
    ConsoleSession(const ConsoleSession&) = delete;
    ConsoleSession& operator=(const ConsoleSession&) = delete;

    bool started() const { return pid_ > 0; }
    void type(const std::string& keys);
    // Reads output until `marker` occurs `times` times in all of it; false
    // when the program ends or 30 s pass first.
    bool wait_for(const std::string& marker, size_t times = 1);
    // Ends the input, reads the rest of the output and waits for the
    // program; its exit code (-1 when it did not exit normally).
    int finish();

    std::string output;
    const std::string workdir;

private:
    bool read_some(int timeout_ms);
    int pid_ = -1;
    int input_ = -1;
    int output_fd_ = -1;
};

#endif
