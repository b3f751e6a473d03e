// Runs the console program demo6204 as a child process with keys on its
// standard input, and collects what it prints.
#ifndef TESTS_SUPPORT_CONSOLE_RUNNER_H
#define TESTS_SUPPORT_CONSOLE_RUNNER_H

#include <string>
#include <utility>
#include <vector>

struct ConsoleRun {
    std::string output;   // standard output and standard error, interleaved
    int exit_code = -1;   // -1 when the program did not exit normally
    std::string workdir;  // the directory it ran in (listing files land here)
};

using EnvList = std::vector<std::pair<std::string, std::string>>;

// Whom the program runs as: the caller, or, when the caller is root, the
// user nobody (so that file permissions and exclusive opens apply to it).
enum class RunAs { caller, unprivileged };

// keys: everything typed, as one text (include the line breaks).
// args: command-line arguments after the program name.
// env: variables to set for the child (in addition to the inherited ones).
// The child runs in a fresh temporary directory, or in `workdir` when given.
ConsoleRun run_console(const std::string& keys, const std::vector<std::string>& args = {"--simulate"},
                       const EnvList& env = {}, const std::string& workdir = "", RunAs as = RunAs::caller);

// A console started and left running: `input` is its standard input,
// `output` its standard output and standard error. pid is -1 when it could
// not be started.
struct ConsoleChild {
    int pid = -1;
    int input = -1;
    int output = -1;
};
ConsoleChild start_console(const std::vector<std::string>& args, const EnvList& env, const std::string& workdir,
                           RunAs as = RunAs::caller);

// A fresh empty directory under the test binary directory.
std::string make_temp_dir();
// Whole contents of a file ("" when missing).
std::string read_file(const std::string& path);

#endif
