// The USB devices the D2XX library sees, for a person looking for a board.
#include <cstdio>
#include <string>
#include <vector>

#include "library.h"

namespace {

// Asks the D2XX library how many devices there are and opens them one after another to read their
// details, as text for a person or as bare serial numbers. Each opened handle is closed before the
// next device is opened, so listing holds no board. This limit bounds both loops.
constexpr uint32_t kMaxListed = 64;

std::string device_line(uint32_t index) {
    const std::string head = "  USB:" + std::to_string(index) + "  ";
    FT_HANDLE handle = ft_invalid_handle();
    const FT_STATUS opened = TheFTDIdll->FT_Open(static_cast<int>(index), &handle);
    // A device that cannot be opened still gets its line, so the numbers shown remain the indexes
    // to open by.
    if (opened != FT_OK) return head + USB_Connection::Open_Failure_Text(opened);
    Usb_Device_Info info;
    const FT_STATUS asked = TheFTDIdll->Device_Info(handle, info);
    // Closed before the answer is examined, so the device is released on both paths.
    TheFTDIdll->FT_Close(handle);
    if (asked != FT_OK) return head + "cannot be asked (" + std::string(USB_Connection::ftStatus_str(asked)) + ")";
    char ids[40];
    std::snprintf(ids, sizeof ids, "  VID 0x%04X PID 0x%04X", info.id >> 16, info.id & 0xFFFFu);
    return head + "\"" + info.description + "\"  S/N " + (info.serial.empty() ? "(none)" : info.serial) + ids;
}

std::string usb_list() {
    uint32_t count = 0;
    const FT_STATUS listed =
        TheFTDIdll->Loaded() ? TheFTDIdll->FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY) : FT_ENTRY_MISSING;
    std::string text = usb_library_line(*TheFTDIdll, listed, count) + "\n";
    if (listed != FT_OK) return text;
    for (uint32_t index = 0; index < count && index < kMaxListed; ++index) text += device_line(index) + "\n";
    // With 70 devices, 64 lines are followed by "... and 6 more".
    if (count > kMaxListed) text += "  ... and " + std::to_string(count - kMaxListed) + " more\n";
    return text;
}

}  // namespace

std::string usb_library_line(const FTDI_DLL& d2xx, FT_STATUS listed, uint32_t count) {
    const std::string head = "USB: the D2XX library " + d2xx.Name();
    if (!d2xx.Loaded())
        return head + " is not loaded (" + d2xx.Load_Error() + "); KESPCOMM_D2XX_LIBRARY names the library to load";
    if (listed != FT_OK)
        return head + " is loaded but cannot count its devices (" + USB_Connection::ftStatus_str(listed) + ")";
    return head + " is loaded and lists " + std::to_string(count) + " device" + (count == 1 ? "" : "s");
}

// Devices that cannot be opened or have no serial number are left out, so the result can be
// shorter than the count. It is also empty when the library is not loaded.
std::vector<std::string> usb_serial_numbers() {
    std::vector<std::string> serials;
    uint32_t count = 0;
    if (TheFTDIdll == nullptr || !TheFTDIdll->Loaded() ||
        TheFTDIdll->FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY) != FT_OK)
        return serials;
    for (uint32_t index = 0; index < count && index < kMaxListed; ++index) {
        FT_HANDLE handle = ft_invalid_handle();
        if (TheFTDIdll->FT_Open(static_cast<int>(index), &handle) != FT_OK) continue;
        Usb_Device_Info info;
        if (TheFTDIdll->Device_Info(handle, info) == FT_OK && !info.serial.empty()) serials.push_back(info.serial);
        TheFTDIdll->FT_Close(handle);
    }
    return serials;
}

// Returns the length of the whole text without its closing zero, even if the buffer is null or too
// small and the text is cut. A caller can ask for the length first and then provide one byte more.
extern "C" unsigned KespBoardListUSB(char* buffer, unsigned buffer_size) {
    kespcomm_lazy_init();
    const std::string text = usb_list();
    if (buffer != nullptr && buffer_size != 0) std::snprintf(buffer, buffer_size, "%s", text.c_str());
    return static_cast<unsigned>(text.size());
}
