// The kespsim program run as a child process by a test.
#ifndef TESTS_SUPPORT_POSIX_KESPSIM_PROCESS_H
#define TESTS_SUPPORT_POSIX_KESPSIM_PROCESS_H

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

class KespsimProcess {
public:
    KespsimProcess() = default;
    KespsimProcess(const KespsimProcess&) = delete;
    KespsimProcess& operator=(const KespsimProcess&) = delete;
    ~KespsimProcess() {
        if (pid_ > 0) stop();
    }

    // Starts kespsim with `args` and returns the first line it prints (the
    // pty's path or the board's name): "" when it printed none or did not start.
    std::string start(const std::vector<std::string>& args) {
        int out[2];
        if (pipe(out) != 0) return "";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> words{"kespsim"};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, KESPSIM_PATH, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        std::string line;
        char c;
        while (pid_ > 0 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        return line;
    }

    // Sends SIGTERM and waits: true when kespsim then ended with status 0.
    bool stop() {
        if (pid_ <= 0) return false;
        kill(pid_, SIGTERM);
        int status = 0;
        const bool waited = waitpid(pid_, &status, 0) == pid_;
        pid_ = -1;
        return waited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    pid_t pid_ = -1;
};

#endif
