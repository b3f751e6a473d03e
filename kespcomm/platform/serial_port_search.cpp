// The list of serial ports a connection search tries, the same on every system
// but for the separator.
#include <cstdlib>

#include "platform/serial_port_list.h"

std::vector<std::string> serial_port_search_list() {
    const char* list = std::getenv("KESPCOMM_SERIAL_PORTS");
    if (list == nullptr) return default_serial_ports();
    std::vector<std::string> ports;
    const std::string rest = list;
    for (size_t begin = 0; begin <= rest.size();) {
        size_t end = rest.find(serial_port_list_separator(), begin);
        if (end == std::string::npos) end = rest.size();
        if (end > begin) ports.push_back(rest.substr(begin, end - begin));
        begin = end + 1;
    }
    return ports;
}

std::string serial_port_list_text(const std::vector<std::string>& ports) {
    std::string text;
    for (const std::string& port : ports)
        text += (text.empty() ? std::string() : std::string(1, serial_port_list_separator())) + port;
    return text;
}
