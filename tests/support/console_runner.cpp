/*
 * Runs the console program as a child process with pipes on its standard streams. run_console()
 * feeds it keys, collects its output until end of file and then reaps it; start_console() leaves
 * the pipes and the pid to the caller. End of file arrives only when every copy of a write end is
 * closed, so the close() calls matter as much as the reads.
 */
#include "support/console_runner.h"

#include "console_spawn.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

std::string make_temp_dir() {
    std::string templ = std::string(TEST_BINARY_DIR) + "/run-XXXXXX";
    // mkdtemp() replaces the X's in place, so it needs the string's own writable buffer.
    char* made = mkdtemp(templ.data());
    return made ? std::string(made) : std::string(TEST_BINARY_DIR);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

pid_t spawn_console(int input, int output, const std::vector<std::string>& args, const EnvList& env,
                    const std::string& workdir, RunAs as) {
    // Writing to a console that has already exited then fails with an error instead of killing the
    // writer. The setting stays in force in this process and its later children.
    signal(SIGPIPE, SIG_IGN);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    dup2(input, 0);
    dup2(output, 1);
    dup2(output, 2);
    // Drops inherited descriptors, among them the parent's end of the input pipe; holding that,
    // the console would never see its own input end.
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    if (chdir(workdir.c_str()) != 0) _exit(126);
    constexpr uid_t kNobody = 65534;
    const bool drop = as == RunAs::unprivileged && geteuid() == 0;
    // Groups go first, since after setuid() the process may no longer change them.
    if (drop && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(125);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(DEMO6204_PATH));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(DEMO6204_PATH, argv.data());
    // _exit() skips the exit handlers and stdio buffers copied from the parent.
    _exit(127);
}

ConsoleChild start_console(const std::vector<std::string>& args, const EnvList& env, const std::string& workdir,
                           RunAs as) {
    ConsoleChild child;
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0) return child;
    if (pipe(from_child) != 0) {
        close(to_child[0]);
        close(to_child[1]);
        return child;
    }
    child.pid = spawn_console(to_child[0], from_child[1], args, env, workdir, as);
    close(to_child[0]);
    close(from_child[1]);
    child.input = to_child[1];
    child.output = from_child[0];
    return child;
}

ConsoleRun run_console(const std::string& keys, const std::vector<std::string>& args, const EnvList& env,
                       const std::string& workdir, RunAs as) {
    ConsoleRun run;
    run.workdir = workdir.empty() ? make_temp_dir() : workdir;
    const ConsoleChild child = start_console(args, env, run.workdir, as);
    if (child.pid < 0) return run;

    // Write the keys from a second child so a large output cannot deadlock us.
    pid_t writer = fork();
    if (writer == 0) {
        close(child.output);
        size_t off = 0;
        while (off < keys.size()) {
            ssize_t n = write(child.input, keys.data() + off, keys.size() - off);
            if (n <= 0) break;
            off += static_cast<size_t>(n);
        }
        _exit(0);
    }
    // The writer holds its own copy; once this one is closed, the writer's exit ends the console's
    // input.
    close(child.input);

    char buf[4096];
    ssize_t n;
    while ((n = read(child.output, buf, sizeof buf)) > 0) run.output.append(buf, static_cast<size_t>(n));
    close(child.output);

    int status = 0;
    waitpid(writer, nullptr, 0);
    waitpid(child.pid, &status, 0);
    // A console ended by a signal gives -1.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}
