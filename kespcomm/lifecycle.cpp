// Library-wide objects and settings, the reference count, initialisation and exit.
#include <cstdlib>
#include <exception>

#include "library.h"

// Constructed in this order, destroyed in the reverse order.
LogFile UserLogFile;
LogFile CommLogListingFile;
LogFile DebugLogFile;
Null_Connection The_Null_Connection;
RS232_Connection The_RS232_Connection;
USB_Connection The_USB_Connection;

FTDI_DLL* TheFTDIdll = nullptr;
Connection* Active_Connection = &The_Null_Connection;
unsigned reference_count = 0;

extern "C" {
bool opt_KespComm_LogConsole = false;
bool opt_KespComm_Log = false;
bool bAutoPortFlag = true;
unsigned int gnDELAY_HOLDING_RESET_msec = 100;
unsigned int gnDELAY_VERSION_STRING_msec = 50;
unsigned int gnREAD_IDLE_TIMEOUT_msec = 200;
unsigned int gnGROSS_READSTRING_TIMEOUT_msec = 500;
bool gAutoBaudFlag = true;
int gForcedBaudRate = 19200;
char szRequiredBannerPrefix[32] = "Tavro";
}

void kespcomm_lazy_init() {
    if (reference_count == 0) {
        _Init_KespComm();
        std::atexit(_Exit_KespComm);
    }
}

extern "C" void _Init_KespComm(void) {
    debug_printf("\nkespcomm.dll.DllEntryPoint(DLL_PROCESS_ATTACH)");
    debug_printf("\ncompile-time options:");
    debug_printf("\n\tKESPCOMM_REVISION = 0x%x", KESPCOMM_REVISION);
    debug_printf("\n\t__FILE__ = \"kespcomm\"");
    debug_printf("\n\t__DATE__ = \"%s\"", __DATE__);
    debug_printf("\n\t__TIME__ = \"%s\"", __TIME__);
    debug_printf("\n\tDEBUG = undefined");
    debug_printf("\n\tDEBUG_TO_CONSOLE = %d", 1);

    ++reference_count;
    debug_printf("\nkespcomm.dll.DllEntryPoint(DLL_PROCESS_ATTACH) reference_count increased to %d", reference_count);

    debug_printf("\nconstructing new FTDI_DLL():");
    TheFTDIdll = new FTDI_DLL();  // a throwing constructor frees the object itself
    debug_printf("\nconstructed FTDI_DLL().");
}

extern "C" void _Exit_KespComm(void) {
    debug_printf("\nkespcomm.dll.DllEntryPoint(DLL_PROCESS_DETACH)");
    if (reference_count != 0) --reference_count;
    debug_printf("\nkespcomm.dll.DllEntryPoint(DLL_PROCESS_DETACH) reference_count decreased to %d", reference_count);
    debug_printf("\nkespcomm.dll.DllEntryPoint(DLL_PROCESS_DETACH) done.");
    UserLogFile.Close();
    CommLogListingFile.Close();
    DebugLogFile.Close();
}

// DllMain's work for the calls a program makes itself. The platform layer
// names it DllMain, except in a Windows DLL, whose loader must not run it
// (see platform/win32/entry/dll.cpp).
extern "C" int kespcomm_DllMain(void*, uint32_t reason, void*) {
    switch (reason) {
    case 1: _Init_KespComm(); break;
    case 0: _Exit_KespComm(); break;
    case 2: debug_printf("\nkespcomm.dll.DllEntryPoint(DLL_THREAD_ATTACH)"); break;
    case 3: debug_printf("\nkespcomm.dll.DllEntryPoint(DLL_THREAD_DETACH)"); break;
    default: break;
    }
    return 1;
}

extern "C" {
bool KespGUIShow(void) { return false; }
bool KespGUIHide(void) { return false; }
bool KespGUIVisible(void) { return false; }
bool KespGUIShowCom(uint32_t) { return false; }
bool KespGUIShowGPIO(uint32_t) { return false; }
bool KespGUIShow2wire(uint32_t) { return false; }
bool KespGUIShowSPI(uint32_t) { return false; }
bool KespGUIShowP8Bus(uint32_t) { return false; }
bool KespGUIShowLog(uint32_t) { return false; }
bool KespGUIShowScript(uint32_t) { return false; }
}
