// Run-time binding of the D2XX library: each call finds its entry by name.
#include "link/ftdi_dll.h"

#include <cstdlib>

#include "link/connection.h"
#include "link/link_debug.h"

std::string d2xx_library_name() {
    const char* name = std::getenv("KESPCOMM_D2XX_LIBRARY");
    if (name != nullptr && name[0] != '\0') return name;
    return kD2xxDefaultLibraryName;
}

Dynamic_Link::Dynamic_Link(const char* library_name) : Library_Name(library_name) {
    hdll = dynlib_open(Library_Name.c_str());
    if (hdll == nullptr) load_error_ = dynlib_error_text();
    if (hdll != nullptr)
        default_link_log().debug("\nkespcomm.Dynamic_Link LoadLibrary(%s) = 0x%4.4x", Library_Name.c_str(),
                                 address_bits(hdll));
    else
        default_link_log().debug("\nkespcomm.Dynamic_Link missing %s", Library_Name.c_str());
}

void* Dynamic_Link::GetProcAddress(const char* name) const {
    if (hdll == nullptr) return nullptr;
    // The read loop polls the queue status thousands of times a second; a
    // symbol search each time would cost more than the call itself.
    for (const auto& [entry_name, address] : entries_)
        if (entry_name == name) return address;
    void* address = dynlib_symbol(hdll, name);
    entries_.emplace_back(name, address);
    return address;
}

FTDI_DLL::FTDI_DLL() : Dynamic_Link(d2xx_library_name().c_str()) {}

FT_STATUS FTDI_DLL::FT_ListDevices(void* pArg1, void* pArg2, uint32_t Flags) {
    return Ftstatus_F_PtrPtrDword("FT_ListDevices", pArg1, pArg2, Flags);
}

FT_STATUS FTDI_DLL::FT_Open(int deviceNumber, FT_HANDLE* pHandle) {
    return call_entry<FT_STATUS (*)(int, FT_HANDLE*)>("FT_Open", deviceNumber, pHandle);
}

FT_STATUS FTDI_DLL::FT_OpenEx(void* pArg1, uint32_t Flags, FT_HANDLE* pHandle) {
    return call_entry<FT_STATUS (*)(void*, uint32_t, FT_HANDLE*)>("FT_OpenEx", pArg1, Flags, pHandle);
}

FT_STATUS FTDI_DLL::FT_GetDeviceInfo(FT_HANDLE h, FT_DEVICE* lpftDevice, uint32_t* lpdwID, char* SerialNumber,
                                     char* Description, void* Dummy) {
    return call_entry<FT_STATUS (*)(FT_HANDLE, FT_DEVICE*, uint32_t*, char*, char*, void*)>(
        "FT_GetDeviceInfo", h, lpftDevice, lpdwID, SerialNumber, Description, Dummy);
}

FT_STATUS FTDI_DLL::Device_Info(FT_HANDLE h, Usb_Device_Info& info) {
    FT_DEVICE chip = 0;
    uint32_t id = 0;
    char serial[65] = {};
    char description[65] = {};
    const FT_STATUS status = FT_GetDeviceInfo(h, &chip, &id, serial, description, nullptr);
    if (status != FT_OK) return status;
    serial[64] = description[64] = '\0';
    info = Usb_Device_Info{chip, id, serial, description};
    return status;
}

FT_STATUS FTDI_DLL::FT_SetBaudRate(FT_HANDLE h, uint32_t BaudRate) {
    return Ftstatus_F_FthandleUlong("FT_SetBaudRate", h, BaudRate);
}

FT_STATUS FTDI_DLL::FT_SetDataCharacteristics(FT_HANDLE h, uint8_t WordLength, uint8_t StopBits, uint8_t Parity) {
    return Ftstatus_F_FthandleUcharUcharUchar("FT_SetDataCharacteristics", h, WordLength, StopBits, Parity);
}

FT_STATUS FTDI_DLL::FT_SetFlowControl(FT_HANDLE h, uint16_t FlowControl, uint8_t XonChar, uint8_t XoffChar) {
    return Ftstatus_F_FthandleUshortUcharUchar("FT_SetFlowControl", h, FlowControl, XonChar, XoffChar);
}

FT_STATUS FTDI_DLL::FT_SetTimeouts(FT_HANDLE h, uint32_t ReadTimeout, uint32_t WriteTimeout) {
    return Ftstatus_F_FthandleUlongUlong("FT_SetTimeouts", h, ReadTimeout, WriteTimeout);
}

FT_STATUS FTDI_DLL::FT_Purge(FT_HANDLE h, uint32_t Mask) { return Ftstatus_F_FthandleUlong("FT_Purge", h, Mask); }

FT_STATUS FTDI_DLL::FT_SetDtr(FT_HANDLE h) { return Ftstatus_F_Fthandle("FT_SetDtr", h); }

FT_STATUS FTDI_DLL::FT_ClrDtr(FT_HANDLE h) { return Ftstatus_F_Fthandle("FT_ClrDtr", h); }

FT_STATUS FTDI_DLL::FT_GetModemStatus(FT_HANDLE h, uint32_t* pModemStatus) {
    return call_entry<FT_STATUS (*)(FT_HANDLE, uint32_t*)>("FT_GetModemStatus", h, pModemStatus);
}

FT_STATUS FTDI_DLL::FT_Write(FT_HANDLE h, void* lpBuffer, uint32_t dwBytesToWrite, uint32_t* lpdwBytesWritten) {
    return call_entry<FT_STATUS (*)(FT_HANDLE, void*, uint32_t, uint32_t*)>("FT_Write", h, lpBuffer, dwBytesToWrite,
                                                                            lpdwBytesWritten);
}

FT_STATUS FTDI_DLL::FT_GetStatus(FT_HANDLE h, uint32_t* dwRxBytes, uint32_t* dwTxBytes, uint32_t* dwEventDWord) {
    return call_entry<FT_STATUS (*)(FT_HANDLE, uint32_t*, uint32_t*, uint32_t*)>("FT_GetStatus", h, dwRxBytes,
                                                                                 dwTxBytes, dwEventDWord);
}

FT_STATUS FTDI_DLL::FT_Read(FT_HANDLE h, void* lpBuffer, uint32_t dwBytesToRead, uint32_t* lpdwBytesReturned) {
    return call_entry<FT_STATUS (*)(FT_HANDLE, void*, uint32_t, uint32_t*)>("FT_Read", h, lpBuffer, dwBytesToRead,
                                                                            lpdwBytesReturned);
}

FT_STATUS FTDI_DLL::FT_Close(FT_HANDLE h) { return Ftstatus_F_Fthandle("FT_Close", h); }

FT_STATUS FTDI_DLL::FT_SetLatencyTimer(FT_HANDLE h, uint8_t ucTimer) {
    return Ftstatus_F_FthandleUchar("FT_SetLatencyTimer", h, ucTimer);
}

FT_STATUS FTDI_DLL::FT_GetLatencyTimer(FT_HANDLE h, uint8_t* pucTimer) {
    return call_entry<FT_STATUS (*)(FT_HANDLE, uint8_t*)>("FT_GetLatencyTimer", h, pucTimer);
}

FT_STATUS FTDI_DLL::FT_SetChars(FT_HANDLE h, uint8_t EventChar, uint8_t EventCharEnabled, uint8_t ErrorChar,
                                uint8_t ErrorCharEnabled) {
    return Ftstatus_F_FthandleUcharUcharUcharUchar("FT_SetChars", h, EventChar, EventCharEnabled, ErrorChar,
                                                   ErrorCharEnabled);
}

FT_STATUS FTDI_DLL::FT_SetEventNotification(FT_HANDLE h, uint32_t Mask, void* Param) {
    return Ftstatus_F_FthandleDwordPtr("FT_SetEventNotification", h, Mask, Param);
}
