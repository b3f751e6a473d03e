// Run-time binding of the D2XX library: each call finds its entry by name.
#include "ftdi_dll.h"

#include <cstdlib>

#include "kespcomm.h"
#include "link_debug.h"

// Loads the D2XX library at run time and forwards each FT_ call to the library's entry of the same
// name. KESPCOMM_D2XX_LIBRARY names the library to load, and when it is unset or empty the default
// name is used. Dynamic_Link holds the library handle and the addresses already found, with one
// forwarding method for each argument shape. FTDI_DLL maps its calls onto those shapes, and they
// all pass through call_entry. A library or entry that could not be found therefore shows up as
// the status FT_ENTRY_MISSING on each call, not as a failure at start-up.
std::string d2xx_library_name() {
    const char* name = std::getenv("KESPCOMM_D2XX_LIBRARY");
    if (name != nullptr && name[0] != '\0') return name;
    return kD2xxDefaultLibraryName;
}

// A failed load does not throw: hdll stays null, load_error_ keeps the reason, and the object can
// still be called. The error text is fetched before the debug output, since a platform loader
// usually keeps only its latest error.
Dynamic_Link::Dynamic_Link(const char* library_name) : Library_Name(library_name) {
    hdll = dynlib_open(Library_Name.c_str());
    if (hdll == nullptr) load_error_ = dynlib_error_text();
    if (hdll != nullptr)
        debug_printf("\nkespcomm.Dynamic_Link LoadLibrary(%s) = 0x%4.4x", Library_Name.c_str(), address_bits(hdll));
    else
        debug_printf("\nkespcomm.Dynamic_Link missing %s", Library_Name.c_str());
}

// Searches the addresses already found before asking the loader, so a symbol is looked up once per
// object. Returns null when the library is not loaded or has no such entry.
void* Dynamic_Link::GetProcAddress(const char* name) const {
    if (hdll == nullptr) return nullptr;
    // The read loop polls the queue status thousands of times a second; a
    // symbol search each time would cost more than the call itself.
    for (const auto& [entry_name, address] : entries_)
        if (entry_name == name) return address;
    void* address = dynlib_symbol(hdll, name);
    // A null address is stored too, so a missing entry is not searched for again on later calls.
    entries_.emplace_back(name, address);
    return address;
}

// Looks up entry `name` as a function of type Fn and calls it; an entry that
// is missing is not called.
template <typename Fn, typename... Args>
static FT_STATUS call_entry(const Dynamic_Link& lib, const char* name, Args... args) {
    // Covers both a library that did not load and one without this entry. The return comes before
    // the call, so the caller's output variables keep their old values.
    void* entry = lib.GetProcAddress(name);
    if (entry == nullptr) return FT_ENTRY_MISSING;
    // The address carries no type, so the compiler cannot check Fn against the real entry. A wrong
    // parameter list in one of the callers below would compile and then pass bad arguments.
    return reinterpret_cast<Fn>(entry)(args...);
}

FT_STATUS Dynamic_Link::Ftstatus_F_IntPtr(const char* name, int a, void* p) {
    return call_entry<FT_STATUS (*)(int, void*)>(*this, name, a, p);
}

FT_STATUS Dynamic_Link::Ftstatus_F_Fthandle(const char* name, FT_HANDLE h) {
    return call_entry<FT_STATUS (*)(FT_HANDLE)>(*this, name, h);
}

FT_STATUS Dynamic_Link::Ftstatus_F_FthandlePtr(const char* name, FT_HANDLE h, void* p) {
    return call_entry<FT_STATUS (*)(FT_HANDLE, void*)>(*this, name, h, p);
}

// The one shape without a handle or device number, as devices are listed before any is open.
FT_STATUS Dynamic_Link::Ftstatus_F_PtrPtrDword(const char* name, void* p1, void* p2, uint32_t d) {
    return call_entry<FT_STATUS (*)(void*, void*, uint32_t)>(*this, name, p1, p2, d);
}

// D2XX's ULONG and DWORD are 32 bits wide, while unsigned long is 64 bits on 64-bit Linux, hence
// the fixed-width type.
FT_STATUS Dynamic_Link::Ftstatus_F_FthandleUlong(const char* name, FT_HANDLE h, uint32_t u) {
    return call_entry<FT_STATUS (*)(FT_HANDLE, uint32_t)>(*this, name, h, u);
}

FT_STATUS Dynamic_Link::Ftstatus_F_FthandleUlongUlong(const char* name, FT_HANDLE h, uint32_t u1, uint32_t u2) {
    return call_entry<FT_STATUS (*)(FT_HANDLE, uint32_t, uint32_t)>(*this, name, h, u1, u2);
}

FT_STATUS Dynamic_Link::Ftstatus_F_FthandlePtrPtrPtr(const char* name, FT_HANDLE h, void* p1, void* p2, void* p3) {
    return call_entry<FT_STATUS (*)(FT_HANDLE, void*, void*, void*)>(*this, name, h, p1, p2, p3);
}

// Shared by FT_Read and FT_Write, whose parameters have the same order: buffer, byte count, then
// where to put the count really moved.
FT_STATUS Dynamic_Link::Ftstatus_F_FthandlePtrDwordPtr(const char* name, FT_HANDLE h, void* p1, uint32_t d,
                                                       void* p2) {
    return call_entry<FT_STATUS (*)(FT_HANDLE, void*, uint32_t, void*)>(*this, name, h, p1, d, p2);
}

FT_STATUS Dynamic_Link::Ftstatus_F_FthandlePtrPtrPtrPtrPtr(const char* name, FT_HANDLE h, void* p1, void* p2,
                                                           void* p3, void* p4, void* p5) {
    return call_entry<FT_STATUS (*)(FT_HANDLE, void*, void*, void*, void*, void*)>(*this, name, h, p1, p2, p3, p4,
                                                                                    p5);
}

FT_STATUS Dynamic_Link::Ftstatus_F_FthandleUcharUcharUchar(const char* name, FT_HANDLE h, uint8_t c1, uint8_t c2,
                                                           uint8_t c3) {
    return call_entry<FT_STATUS (*)(FT_HANDLE, uint8_t, uint8_t, uint8_t)>(*this, name, h, c1, c2, c3);
}

FT_STATUS Dynamic_Link::Ftstatus_F_FthandleUshortUcharUchar(const char* name, FT_HANDLE h, uint16_t s, uint8_t c1,
                                                            uint8_t c2) {
    return call_entry<FT_STATUS (*)(FT_HANDLE, uint16_t, uint8_t, uint8_t)>(*this, name, h, s, c1, c2);
}

// The temporary string lives until the base constructor returns, and the base keeps its own copy
// in Library_Name, so the pointer does not dangle.
FTDI_DLL::FTDI_DLL() : Dynamic_Link(d2xx_library_name().c_str()) {}

FT_STATUS FTDI_DLL::FT_ListDevices(void* pArg1, void* pArg2, uint32_t Flags) {
    return Ftstatus_F_PtrPtrDword("FT_ListDevices", pArg1, pArg2, Flags);
}

// The handle arrives through pHandle, so the status must be checked before it is used. Nothing
// here records open handles; the caller must pass each one to FT_Close.
FT_STATUS FTDI_DLL::FT_Open(int deviceNumber, FT_HANDLE* pHandle) {
    return Ftstatus_F_IntPtr("FT_Open", deviceNumber, pHandle);
}

FT_STATUS FTDI_DLL::FT_GetDeviceInfo(FT_HANDLE h, FT_DEVICE* lpftDevice, uint32_t* lpdwID, char* SerialNumber,
                                     char* Description, void* Dummy) {
    return Ftstatus_F_FthandlePtrPtrPtrPtrPtr("FT_GetDeviceInfo", h, lpftDevice, lpdwID, SerialNumber, Description,
                                              Dummy);
}

FT_STATUS FTDI_DLL::FT_SetBaudRate(FT_HANDLE h, uint32_t BaudRate) {
    return Ftstatus_F_FthandleUlong("FT_SetBaudRate", h, BaudRate);
}

// Three arguments of one type: a swapped pair would compile, so the order here must stay that of
// the library's entry.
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
    return Ftstatus_F_FthandlePtr("FT_GetModemStatus", h, pModemStatus);
}

// The status alone does not show that everything went out. After a write timeout the count in
// lpdwBytesWritten can be below dwBytesToWrite.
FT_STATUS FTDI_DLL::FT_Write(FT_HANDLE h, void* lpBuffer, uint32_t dwBytesToWrite, uint32_t* lpdwBytesWritten) {
    return Ftstatus_F_FthandlePtrDwordPtr("FT_Write", h, lpBuffer, dwBytesToWrite, lpdwBytesWritten);
}

FT_STATUS FTDI_DLL::FT_GetStatus(FT_HANDLE h, uint32_t* dwRxBytes, uint32_t* dwTxBytes, uint32_t* dwEventDWord) {
    return Ftstatus_F_FthandlePtrPtrPtr("FT_GetStatus", h, dwRxBytes, dwTxBytes, dwEventDWord);
}

// A read timeout can return a success status with fewer bytes than asked for, so lpdwBytesReturned
// says how much of the buffer is valid.
FT_STATUS FTDI_DLL::FT_Read(FT_HANDLE h, void* lpBuffer, uint32_t dwBytesToRead, uint32_t* lpdwBytesReturned) {
    return Ftstatus_F_FthandlePtrDwordPtr("FT_Read", h, lpBuffer, dwBytesToRead, lpdwBytesReturned);
}

FT_STATUS FTDI_DLL::FT_Close(FT_HANDLE h) { return Ftstatus_F_Fthandle("FT_Close", h); }
