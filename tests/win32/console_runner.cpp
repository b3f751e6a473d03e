// The console program as a child process on Windows: CreateProcess with
// pipes for its standard input and output. The child's text mode turns each
// line break into CR LF; the output is handed back with plain line breaks, as
// on Linux.
#include "support/console_runner.h"

#include <windows.h>

#include <direct.h>
#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace {

std::map<int, HANDLE>& child_processes() {
    static std::map<int, HANDLE> processes;
    return processes;
}

std::string windows_path(std::string path) {
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

std::string quoted(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string q = "\"";
    for (char c : arg) q += c == '"' ? std::string("\\\"") : std::string(1, c);
    return q + "\"";
}

// This process's environment with `env` set on top, as a CreateProcess block.
std::string environment_block(const EnvList& env) {
    std::map<std::string, std::string> vars;  // by upper-case name
    std::map<std::string, std::string> names;
    char* strings = GetEnvironmentStringsA();
    for (const char* p = strings; p && *p; p += std::strlen(p) + 1) {
        std::string entry = p;
        size_t eq = entry.find('=', 1);
        if (eq == std::string::npos) continue;
        std::string upper = entry.substr(0, eq);
        for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        vars[upper] = entry.substr(eq + 1);
        names[upper] = entry.substr(0, eq);
    }
    if (strings) FreeEnvironmentStringsA(strings);
    for (const auto& [name, value] : env) {
        std::string upper = name;
        for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        if (value.empty()) {
            vars.erase(upper);
            continue;
        }
        vars[upper] = value;
        names[upper] = name;
    }
    std::string block;
    for (const auto& [upper, value] : vars) block += names[upper] + "=" + value + '\0';
    return block + '\0';
}

std::string without_carriage_returns(const std::string& text) {
    std::string plain;
    plain.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) plain += text[i];
    return plain;
}

}  // namespace

std::string make_temp_dir() {
    static std::atomic<unsigned> serial{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string dir = std::string(TEST_BINARY_DIR) + "/run-" + std::to_string(GetCurrentProcessId()) + "-" +
                          std::to_string(serial++);
        if (_mkdir(dir.c_str()) == 0) return dir;
    }
    return TEST_BINARY_DIR;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// RunAs makes no difference here: Windows has no root whose rights differ.
ConsoleChild start_console(const std::vector<std::string>& args, const EnvList& env, const std::string& workdir,
                           RunAs) {
    ConsoleChild child;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE in_read, in_write, out_read, out_write;
    if (!CreatePipe(&in_read, &in_write, &inherit, 0)) return child;
    if (!CreatePipe(&out_read, &out_write, &inherit, 0)) {
        CloseHandle(in_read);
        CloseHandle(in_write);
        return child;
    }
    // Only the child's ends are inherited, or its input would never end.
    SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);

    const std::string program = windows_path(DEMO6204_PATH);
    std::string command_line = quoted(program);
    for (const std::string& a : args) command_line += " " + quoted(a);
    std::string block = environment_block(env);
    const std::string dir = windows_path(workdir);

    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in_read;
    si.hStdOutput = out_write;
    si.hStdError = out_write;
    PROCESS_INFORMATION pi{};
    // Under load Wine now and then loses a new process while it starts up, and
    // CreateProcess fails with ERROR_INTERNAL_ERROR: the console never ran, so
    // it is started again, a few times at most.
    BOOL started = FALSE;
    DWORD start_error = 0;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        started = CreateProcessA(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, block.data(),
                                 dir.c_str(), &si, &pi);
        start_error = started ? 0 : GetLastError();
        if (start_error != ERROR_INTERNAL_ERROR) break;
        std::fprintf(stderr, "console_runner: the console was lost while it started, starting it again\n");
    }
    CloseHandle(in_read);
    CloseHandle(out_write);
    if (!started) {
        // A case that fails with no output says why.
        std::fprintf(stderr, "console_runner: CreateProcess failed, error %lu\n", start_error);
        CloseHandle(in_write);
        CloseHandle(out_read);
        return child;
    }
    CloseHandle(pi.hThread);
    child.pid = static_cast<int>(pi.dwProcessId);
    child_processes()[child.pid] = pi.hProcess;
    child.input = _open_osfhandle(reinterpret_cast<intptr_t>(in_write), _O_WRONLY | _O_BINARY);
    child.output = _open_osfhandle(reinterpret_cast<intptr_t>(out_read), _O_RDONLY | _O_BINARY);
    return child;
}

ConsoleRun run_console(const std::string& keys, const std::vector<std::string>& args, const EnvList& env,
                       const std::string& workdir, RunAs as) {
    ConsoleRun run;
    run.workdir = workdir.empty() ? make_temp_dir() : workdir;
    const ConsoleChild child = start_console(args, env, run.workdir, as);
    if (child.pid < 0) return run;

    // The keys go in from a thread of their own so a large output cannot deadlock us.
    std::thread writer([&] {
        size_t off = 0;
        while (off < keys.size()) {
            int n = _write(child.input, keys.data() + off, static_cast<unsigned>(keys.size() - off));
            if (n <= 0) break;
            off += static_cast<size_t>(n);
        }
        _close(child.input);
    });

    std::string output;
    char buf[4096];
    int n;
    while ((n = _read(child.output, buf, sizeof buf)) > 0) output.append(buf, static_cast<size_t>(n));
    _close(child.output);
    writer.join();
    run.output = without_carriage_returns(output);

    HANDLE process = child_processes()[child.pid];
    child_processes().erase(child.pid);
    WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    // Codes from 0xC0000000 up are exceptions (a crash), not an exit.
    if (code >= 0xC0000000u) std::fprintf(stderr, "console_runner: the console ended on exception %#lx\n", code);
    run.exit_code = code >= 0xC0000000u ? -1 : static_cast<int>(code);
    return run;
}
