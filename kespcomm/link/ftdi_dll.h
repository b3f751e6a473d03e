// Run-time binding of the D2XX USB driver library.
#ifndef KESPCOMM_FTDI_DLL_H
#define KESPCOMM_FTDI_DLL_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "link/d2xx_types.h"
#include "platform/dynlib.h"

// Loads a dynamic library by name and calls its entries by name. An entry
// that cannot be found is not called: the call returns FT_ENTRY_MISSING.
// Each name is looked up in the library once; later calls reuse the answer.
// An entry must be called through a pointer of exactly its own type: the
// call family below fits the entries whose pointer arguments are untyped;
// for the others call_entry is given the entry's type.
class Dynamic_Link {
public:
    explicit Dynamic_Link(const char* library_name);
    bool Loaded() const { return hdll != nullptr; }
    const std::string& Name() const { return Library_Name; }
    // The loader's message when the library could not be loaded.
    const std::string& Load_Error() const { return load_error_; }
    void* GetProcAddress(const char* name) const;

    // Looks entry `name` up and calls it as a function of type Fn; FT_ENTRY_MISSING when it is missing.
    template <typename Fn, typename... Args>
    FT_STATUS call_entry(const char* name, Args... args) const {
        void* entry = GetProcAddress(name);
        if (entry == nullptr) return FT_ENTRY_MISSING;
        return reinterpret_cast<Fn>(entry)(args...);
    }

    // The shapes of the binding's documented call family; IntPtr, FthandlePtr,
    // FthandlePtrPtrPtr, FthandlePtrDwordPtr and FthandlePtrPtrPtrPtrPtr have
    // no caller here and are kept for code that binds further entries.
    FT_STATUS Ftstatus_F_IntPtr(const char* name, int a, void* p) {
        return call_entry<FT_STATUS (*)(int, void*)>(name, a, p);
    }
    FT_STATUS Ftstatus_F_Fthandle(const char* name, FT_HANDLE h) {
        return call_entry<FT_STATUS (*)(FT_HANDLE)>(name, h);
    }
    FT_STATUS Ftstatus_F_FthandlePtr(const char* name, FT_HANDLE h, void* p) {
        return call_entry<FT_STATUS (*)(FT_HANDLE, void*)>(name, h, p);
    }
    FT_STATUS Ftstatus_F_PtrPtrDword(const char* name, void* p1, void* p2, uint32_t d) {
        return call_entry<FT_STATUS (*)(void*, void*, uint32_t)>(name, p1, p2, d);
    }
    FT_STATUS Ftstatus_F_FthandleUlong(const char* name, FT_HANDLE h, uint32_t u) {
        return call_entry<FT_STATUS (*)(FT_HANDLE, uint32_t)>(name, h, u);
    }
    FT_STATUS Ftstatus_F_FthandleUlongUlong(const char* name, FT_HANDLE h, uint32_t u1, uint32_t u2) {
        return call_entry<FT_STATUS (*)(FT_HANDLE, uint32_t, uint32_t)>(name, h, u1, u2);
    }
    FT_STATUS Ftstatus_F_FthandlePtrPtrPtr(const char* name, FT_HANDLE h, void* p1, void* p2, void* p3) {
        return call_entry<FT_STATUS (*)(FT_HANDLE, void*, void*, void*)>(name, h, p1, p2, p3);
    }
    FT_STATUS Ftstatus_F_FthandlePtrDwordPtr(const char* name, FT_HANDLE h, void* p1, uint32_t d, void* p2) {
        return call_entry<FT_STATUS (*)(FT_HANDLE, void*, uint32_t, void*)>(name, h, p1, d, p2);
    }
    FT_STATUS Ftstatus_F_FthandlePtrPtrPtrPtrPtr(const char* name, FT_HANDLE h, void* p1, void* p2, void* p3, void* p4,
                                                 void* p5) {
        return call_entry<FT_STATUS (*)(FT_HANDLE, void*, void*, void*, void*, void*)>(name, h, p1, p2, p3, p4, p5);
    }
    FT_STATUS Ftstatus_F_FthandleUcharUcharUchar(const char* name, FT_HANDLE h, uint8_t c1, uint8_t c2, uint8_t c3) {
        return call_entry<FT_STATUS (*)(FT_HANDLE, uint8_t, uint8_t, uint8_t)>(name, h, c1, c2, c3);
    }
    FT_STATUS Ftstatus_F_FthandleUshortUcharUchar(const char* name, FT_HANDLE h, uint16_t s, uint8_t c1, uint8_t c2) {
        return call_entry<FT_STATUS (*)(FT_HANDLE, uint16_t, uint8_t, uint8_t)>(name, h, s, c1, c2);
    }
    // Shapes of the entries that tune the chip's receive path.
    FT_STATUS Ftstatus_F_FthandleUchar(const char* name, FT_HANDLE h, uint8_t c) {
        return call_entry<FT_STATUS (*)(FT_HANDLE, uint8_t)>(name, h, c);
    }
    FT_STATUS Ftstatus_F_FthandleUcharUcharUcharUchar(const char* name, FT_HANDLE h, uint8_t c1, uint8_t c2, uint8_t c3,
                                                      uint8_t c4) {
        return call_entry<FT_STATUS (*)(FT_HANDLE, uint8_t, uint8_t, uint8_t, uint8_t)>(name, h, c1, c2, c3, c4);
    }
    FT_STATUS Ftstatus_F_FthandleDwordPtr(const char* name, FT_HANDLE h, uint32_t d, void* p) {
        return call_entry<FT_STATUS (*)(FT_HANDLE, uint32_t, void*)>(name, h, d, p);
    }

protected:
    std::string Library_Name;
    DynamicLibraryHandle hdll = nullptr;

private:
    mutable std::vector<std::pair<std::string, void*>> entries_;  // names looked up so far
    std::string load_error_;
};

// The D2XX library's file name: KESPCOMM_D2XX_LIBRARY, else this system's
// usual name (kD2xxDefaultLibraryName: libftd2xx.so on Linux, ftd2xx.dll on
// Windows).
std::string d2xx_library_name();

// What FT_GetDeviceInfo tells of an open device.
struct Usb_Device_Info {
    FT_DEVICE chip = 0;
    uint32_t id = 0;  // vendor ID in the upper 16 bits, product ID in the lower
    std::string serial;
    std::string description;
};

// One method per D2XX function used, each calling the entry of the same name.
class FTDI_DLL : public Dynamic_Link {
public:
    FTDI_DLL();
    FT_STATUS FT_ListDevices(void* pArg1, void* pArg2, uint32_t Flags);
    FT_STATUS FT_Open(int deviceNumber, FT_HANDLE* pHandle);
    // Flags FT_OPEN_BY_SERIAL_NUMBER: pArg1 is the serial number (0-terminated).
    FT_STATUS FT_OpenEx(void* pArg1, uint32_t Flags, FT_HANDLE* pHandle);
    FT_STATUS FT_GetDeviceInfo(FT_HANDLE h, FT_DEVICE* lpftDevice, uint32_t* lpdwID, char* SerialNumber,
                               char* Description, void* Dummy);
    FT_STATUS FT_SetBaudRate(FT_HANDLE h, uint32_t BaudRate);
    FT_STATUS FT_SetDataCharacteristics(FT_HANDLE h, uint8_t WordLength, uint8_t StopBits, uint8_t Parity);
    FT_STATUS FT_SetFlowControl(FT_HANDLE h, uint16_t FlowControl, uint8_t XonChar, uint8_t XoffChar);
    FT_STATUS FT_SetTimeouts(FT_HANDLE h, uint32_t ReadTimeout, uint32_t WriteTimeout);
    FT_STATUS FT_Purge(FT_HANDLE h, uint32_t Mask);
    FT_STATUS FT_SetDtr(FT_HANDLE h);
    FT_STATUS FT_ClrDtr(FT_HANDLE h);
    FT_STATUS FT_GetModemStatus(FT_HANDLE h, uint32_t* pModemStatus);
    FT_STATUS FT_Write(FT_HANDLE h, void* lpBuffer, uint32_t dwBytesToWrite, uint32_t* lpdwBytesWritten);
    FT_STATUS FT_GetStatus(FT_HANDLE h, uint32_t* dwRxBytes, uint32_t* dwTxBytes, uint32_t* dwEventDWord);
    FT_STATUS FT_Read(FT_HANDLE h, void* lpBuffer, uint32_t dwBytesToRead, uint32_t* lpdwBytesReturned);
    FT_STATUS FT_Close(FT_HANDLE h);
    // Entries a D2XX library may lack; each returns FT_ENTRY_MISSING then.
    FT_STATUS FT_SetLatencyTimer(FT_HANDLE h, uint8_t ucTimer);  // 2 to 255 ms
    FT_STATUS FT_GetLatencyTimer(FT_HANDLE h, uint8_t* pucTimer);
    FT_STATUS FT_SetChars(FT_HANDLE h, uint8_t EventChar, uint8_t EventCharEnabled, uint8_t ErrorChar,
                          uint8_t ErrorCharEnabled);
    // Mask FT_EVENT_RXCHAR: Param is the address of an FT_EventHandle.
    FT_STATUS FT_SetEventNotification(FT_HANDLE h, uint32_t Mask, void* Param);
    bool Has(const char* entry) const { return GetProcAddress(entry) != nullptr; }
    // FT_GetDeviceInfo into `info` (written only on FT_OK), with the texts cut
    // to the 64 characters the library fills at most.
    FT_STATUS Device_Info(FT_HANDLE h, Usb_Device_Info& info);
};

#endif
