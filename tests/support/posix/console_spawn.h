// Starting demo6204 as a child process on POSIX systems.
#ifndef TESTS_SUPPORT_POSIX_CONSOLE_SPAWN_H
#define TESTS_SUPPORT_POSIX_CONSOLE_SPAWN_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/console_runner.h"

// Forks and runs demo6204 with `input` as its standard input and `output` as
// its standard output and standard error, in `workdir`, with `env` added; the
// child keeps no other descriptor of ours (a pty master kept open there would
// keep the board's line alive after the test closed it). The caller closes its
// copies of the child's ends. The child's pid, or -1.
pid_t spawn_console(int input, int output, const std::vector<std::string>& args, const EnvList& env,
                    const std::string& workdir, RunAs as);

#endif
