// Windows: the COM ports the system has, as the serial drivers list them
// under HARDWARE\DEVICEMAP\SERIALCOMM, in number order.
#include "platform/serial_port_list.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>

namespace {

// Opening it: the system names ports in its list that lead nowhere (Wine
// names COM1 to COM4 on a machine without those ports).
enum class PortOpen { opens, in_use, absent };
PortOpen try_open(const std::string& name) {
    const std::string device = "\\\\.\\" + name;
    HANDLE h = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return PortOpen::opens;
    }
    const DWORD error = GetLastError();
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ? PortOpen::in_use : PortOpen::absent;
}

// COM2 before COM10.
bool by_number(const PresentSerialPort& a, const PresentSerialPort& b) {
    auto number = [](const std::string& name) { return name.rfind("COM", 0) == 0 ? std::atoi(name.c_str() + 3) : 0; };
    if (number(a.path) != number(b.path)) return number(a.path) < number(b.path);
    return a.path < b.path;
}

}  // namespace

std::vector<PresentSerialPort> serial_ports_present() {
    std::vector<PresentSerialPort> ports;
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return ports;
    for (DWORD index = 0;; ++index) {
        char name[256], value[256];
        DWORD name_size = sizeof name, value_size = sizeof value - 1, type = 0;
        LONG result =
            RegEnumValueA(key, index, name, &name_size, nullptr, &type, reinterpret_cast<BYTE*>(value), &value_size);
        if (result == ERROR_NO_MORE_ITEMS) break;
        if (result != ERROR_SUCCESS || type != REG_SZ) continue;
        value[value_size] = '\0';
        if (try_open(value) == PortOpen::opens) ports.push_back({value, ""});
    }
    RegCloseKey(key);
    std::sort(ports.begin(), ports.end(), by_number);
    return ports;
}

bool serial_port_exists(const std::string& name) { return try_open(name) != PortOpen::absent; }

std::vector<std::string> default_serial_ports() { return {"COM1", "COM2"}; }

char serial_port_list_separator() { return ';'; }
