// Linux: aliases in /dev/serial/by-id, USB serial adapters (ttyUSB, ttyACM)
// and the on-board UARTs (ttyS) that the kernel found a chip behind.
#include "platform/serial_port_list.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

std::vector<std::string> names_in(const fs::path& dir, const std::string& prefix) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, prefix.size(), prefix) == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The kernel lists every possible 8250 UART; a type of 0 means no chip answered there.
bool uart_present(const std::string& name) {
    std::ifstream type("/sys/class/tty/" + name + "/type");
    int value = 0;
    return (type >> value) && value != 0;
}

}  // namespace

std::vector<PresentSerialPort> serial_ports_present() {
    std::vector<PresentSerialPort> ports;
    const fs::path by_id = "/dev/serial/by-id";
    for (const std::string& name : names_in(by_id, "")) {
        std::error_code ec;
        const fs::path target = fs::canonical(by_id / name, ec);
        ports.push_back({(by_id / name).string(), ec ? std::string() : target.string()});
    }
    for (const char* prefix : {"ttyUSB", "ttyACM"})
        for (const std::string& name : names_in("/dev", prefix)) ports.push_back({"/dev/" + name, ""});
    for (const std::string& name : names_in("/dev", "ttyS"))
        if (uart_present(name)) ports.push_back({"/dev/" + name, ""});
    return ports;
}

bool serial_port_exists(const std::string& name) {
    std::error_code ec;
    return fs::exists(name, ec);
}

std::vector<std::string> default_serial_ports() { return {"/dev/ttyS0", "/dev/ttyS1"}; }

char serial_port_list_separator() { return ':'; }
