// The USB devices the D2XX library sees, for a person looking for a board.
#include <cstdio>
#include <string>
#include <vector>

#include "library.h"

namespace {

constexpr uint32_t kMaxListed = 64;

std::string device_line(uint32_t index) {
    const std::string head = "  USB:" + std::to_string(index) + "  ";
    FT_HANDLE handle = ft_invalid_handle();
    const FT_STATUS opened = TheFTDIdll->FT_Open(static_cast<int>(index), &handle);
    if (opened != FT_OK) return head + "cannot be opened (" + USB_Connection::ftStatus_str(opened) + ")";
    FT_DEVICE chip = 0;
    uint32_t id = 0;
    char serial[65] = {};
    char description[65] = {};
    const FT_STATUS asked = TheFTDIdll->FT_GetDeviceInfo(handle, &chip, &id, serial, description, nullptr);
    TheFTDIdll->FT_Close(handle);
    if (asked != FT_OK) return head + "cannot be asked (" + std::string(USB_Connection::ftStatus_str(asked)) + ")";
    serial[64] = description[64] = '\0';
    char ids[40];
    std::snprintf(ids, sizeof ids, "  VID 0x%04X PID 0x%04X", id >> 16, id & 0xFFFFu);
    return head + "\"" + description + "\"  S/N " + (serial[0] ? serial : "(none)") + ids;
}

std::string usb_list() {
    const std::string head = "USB: the D2XX library " + TheFTDIdll->Name();
    if (!TheFTDIdll->Loaded())
        return head + " is not loaded (" + TheFTDIdll->Load_Error() +
               "); KESPCOMM_D2XX_LIBRARY names the library to load\n";
    uint32_t count = 0;
    const FT_STATUS listed = TheFTDIdll->FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY);
    if (listed != FT_OK) return head + " cannot count its devices (" + USB_Connection::ftStatus_str(listed) + ")\n";
    std::string text = head + " lists " + std::to_string(count) + " device" + (count == 1 ? "" : "s") + "\n";
    for (uint32_t index = 0; index < count && index < kMaxListed; ++index) text += device_line(index) + "\n";
    if (count > kMaxListed) text += "  ... and " + std::to_string(count - kMaxListed) + " more\n";
    return text;
}

}  // namespace

std::vector<std::string> usb_serial_numbers() {
    std::vector<std::string> serials;
    uint32_t count = 0;
    if (TheFTDIdll == nullptr || !TheFTDIdll->Loaded() ||
        TheFTDIdll->FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY) != FT_OK)
        return serials;
    for (uint32_t index = 0; index < count && index < kMaxListed; ++index) {
        FT_HANDLE handle = ft_invalid_handle();
        if (TheFTDIdll->FT_Open(static_cast<int>(index), &handle) != FT_OK) continue;
        FT_DEVICE chip = 0;
        uint32_t id = 0;
        char serial[65] = {};
        char description[65] = {};
        if (TheFTDIdll->FT_GetDeviceInfo(handle, &chip, &id, serial, description, nullptr) == FT_OK &&
            serial[0] != '\0') {
            serial[64] = '\0';
            serials.emplace_back(serial);
        }
        TheFTDIdll->FT_Close(handle);
    }
    return serials;
}

extern "C" unsigned KespBoardListUSB(char* buffer, unsigned buffer_size) {
    kespcomm_lazy_init();
    const std::string text = usb_list();
    if (buffer != nullptr && buffer_size != 0) std::snprintf(buffer, buffer_size, "%s", text.c_str());
    return static_cast<unsigned>(text.size());
}
