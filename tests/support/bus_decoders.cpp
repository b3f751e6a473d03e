// The field's tools run on capture files, their answers in short.
#include "bus_decoders.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <utility>

// The output of a shell command, or "" when it failed.
std::string shell_output(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    return pclose(p) == 0 ? out : "";
}

bool have_tool(const char* tool) {
    return !shell_output(std::string("command -v ") + tool + " >/dev/null && echo yes").empty();
}

// sigrok-cli's I2C annotations in short: S, Sr, P, A, N, W/R and the
// address, data bytes.
std::string sigrok_i2c(const std::string& vcd) {
    std::istringstream lines(shell_output(
        "sigrok-cli -i '" + vcd +
        "' -P i2c:scl=scl:sda=sda -A i2c=start:repeat-start:stop:ack:nack:address-read:address-write:data-read:"
        "data-write 2>&1"));
    std::string line, out;
    const std::pair<const char*, const char*> names[] = {
        {"Start repeat", "Sr"},   {"Start", "S"},          {"Stop", "P"},        {"ACK", "A"},       {"NACK", "N"},
        {"Address write: ", "W"}, {"Address read: ", "R"}, {"Data write: ", ""}, {"Data read: ", ""}};
    while (std::getline(lines, line)) {
        const std::string text = line.substr(line.find(": ") + 2);
        for (const auto& [name, shorter] : names) {
            const std::string n = name;
            if (text == n || (n.back() == ' ' && text.rfind(n, 0) == 0)) {
                out += (out.empty() ? "" : " ") + std::string(shorter) + (n.back() == ' ' ? text.substr(n.size()) : "");
                break;
            }
        }
    }
    return out;
}

// One SPI data line of sigrok-cli's SPI decoder: the bytes of `which` (mosi-data or miso-data).
std::string sigrok_spi(const std::string& vcd, const char* which) {
    std::istringstream lines(
        shell_output("sigrok-cli -i '" + vcd + "' -P spi:clk=sck:mosi=mosi:miso=miso:cs=cs -A spi=" + which + " 2>&1"));
    std::string line, out;
    while (std::getline(lines, line)) out += (out.empty() ? "" : " ") + line.substr(line.find(": ") + 2);
    return out;
}

std::string tshark_i2c(const std::string& pcap) {
    std::string out =
        shell_output("tshark -r '" + pcap + "' -T fields -e i2c.addr -e i2c.flags -e data.data 2>/dev/null");
    for (char& c : out)
        if (c == '\t') c = ' ';
    return out;
}

std::string read_whole_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The times of scl's rising edges in a VCD (signal id '!'), in 100 ns units.
std::vector<uint64_t> scl_rises(const std::string& vcd) {
    std::istringstream lines(read_whole_file(vcd));
    std::string line;
    uint64_t now = 0;
    std::vector<uint64_t> rises;
    bool body = false;
    while (std::getline(lines, line)) {
        if (line == "$enddefinitions $end") body = true;
        if (!body || line.empty()) continue;
        if (line[0] == '#') now = std::stoull(line.substr(1));
        if (line == "1!") rises.push_back(now);
    }
    return rises;
}
