// The library's state object and its settings, initialisation and exit.
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>
#include <vector>

#include "library.h"

LibraryState library_state;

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
unsigned int gnUSB_LATENCY_TIMER_msec = 2;
}

namespace {

// Every setting global of the public header, by address and size, so their
// initial values can be kept and put back without a second list of defaults.
struct SettingSlot {
    void* address;
    size_t size;
};
#define KESPCOMM_SETTING(name) \
    SettingSlot { static_cast<void*>(&name), sizeof name }
const SettingSlot kSettingSlots[] = {
    KESPCOMM_SETTING(opt_KespComm_LogConsole),
    KESPCOMM_SETTING(opt_KespComm_Log),
    KESPCOMM_SETTING(bAutoPortFlag),
    KESPCOMM_SETTING(gnDELAY_HOLDING_RESET_msec),
    KESPCOMM_SETTING(gnDELAY_VERSION_STRING_msec),
    KESPCOMM_SETTING(gnREAD_IDLE_TIMEOUT_msec),
    KESPCOMM_SETTING(gnGROSS_READSTRING_TIMEOUT_msec),
    KESPCOMM_SETTING(gAutoBaudFlag),
    KESPCOMM_SETTING(gForcedBaudRate),
    KESPCOMM_SETTING(szRequiredBannerPrefix),
    KESPCOMM_SETTING(SPI_cs_pin),
    KESPCOMM_SETTING(SPI_clock_pin),
    KESPCOMM_SETTING(SPI_miso_data_pin),
    KESPCOMM_SETTING(SPI_mosi_data_pin),
    KESPCOMM_SETTING(using_high_speed_SPI),
    KESPCOMM_SETTING(gSPI_cpol),
    KESPCOMM_SETTING(gSPI_cpha),
    KESPCOMM_SETTING(gSPI_msb_first),
    KESPCOMM_SETTING(SPI_invert_mosi),
    KESPCOMM_SETTING(SPI_invert_miso),
    KESPCOMM_SETTING(SPI_cs_pin_active_high),
    KESPCOMM_SETTING(nKespNativeSMBusCommandsBitmask),
    KESPCOMM_SETTING(bKespSupportsNativeSMBusCommands),
    KESPCOMM_SETTING(bKespUseNativeSMBusCommands),
    KESPCOMM_SETTING(gnUSB_LATENCY_TIMER_msec),
    KESPCOMM_SETTING(bKespBatchesOn),
    KESPCOMM_SETTING(gnKespBatchMaxCommandBytes),
};
#undef KESPCOMM_SETTING

// The settings are constant-initialised, so this copy, made during dynamic
// initialisation, holds their initial values whatever order the files load in.
std::vector<std::vector<unsigned char>> copy_settings() {
    std::vector<std::vector<unsigned char>> values;
    for (const SettingSlot& slot : kSettingSlots) {
        const auto* bytes = static_cast<const unsigned char*>(slot.address);
        values.emplace_back(bytes, bytes + slot.size);
    }
    return values;
}
const std::vector<std::vector<unsigned char>> initial_settings = copy_settings();

// _Exit_KespComm is registered once a process: a registration cannot be
// undone, so this outlives restore_initial_state.
std::once_flag exit_routine_registered;

// _Init_KespComm and _Exit_KespComm, run with the lifecycle lock held.
void initialise() {
    debug_printf("\nkespcomm.dll.DllEntryPoint(DLL_PROCESS_ATTACH)");
    debug_printf("\ncompile-time options:");
    debug_printf("\n\tKESPCOMM_REVISION = 0x%x", static_cast<unsigned>(KESPCOMM_REVISION));
    debug_printf("\n\t__FILE__ = \"kespcomm\"");
    debug_printf("\n\t__DATE__ = \"%s\"", __DATE__);
    debug_printf("\n\t__TIME__ = \"%s\"", __TIME__);
    debug_printf("\n\tDEBUG = undefined");
    debug_printf("\n\tDEBUG_TO_CONSOLE = %d", 1);

    ++reference_count;
    debug_printf("\nkespcomm.dll.DllEntryPoint(DLL_PROCESS_ATTACH) reference_count increased to %d",
                 static_cast<int>(reference_count));

    debug_printf("\nconstructing new FTDI_DLL():");
    delete replace_d2xx_binding(nullptr);
    replace_d2xx_binding(new FTDI_DLL());  // a throwing constructor frees the object itself
    debug_printf("\nconstructed FTDI_DLL().");
    // Published last: a thread that sees the flag without the lock finds the
    // binding made.
    library_state.initialised.store(true, std::memory_order_release);
}

void exit_one_reference() {
    debug_printf("\nkespcomm.dll.DllEntryPoint(DLL_PROCESS_DETACH)");
    if (reference_count != 0) --reference_count;
    if (reference_count == 0) library_state.initialised.store(false, std::memory_order_release);
    debug_printf("\nkespcomm.dll.DllEntryPoint(DLL_PROCESS_DETACH) reference_count decreased to %d",
                 static_cast<int>(reference_count));
    debug_printf("\nkespcomm.dll.DllEntryPoint(DLL_PROCESS_DETACH) done.");
    UserLogFile.Close();
    CommLogListingFile.Close();
    DebugLogFile.Close();
}

}  // namespace

FTDI_DLL* replace_d2xx_binding(FTDI_DLL* binding) {
    FTDI_DLL* const previous = TheFTDIdll;
    TheFTDIdll = binding;
    The_USB_Connection.Use_Binding(binding);
    return previous;
}

void restore_initial_state() {
    FTDI_DLL* binding = library_state.ftdi_binding;
    library_state.~LibraryState();  // an open link closes itself, through the binding
    delete binding;
    new (&library_state) LibraryState();
    for (size_t i = 0; i < std::size(kSettingSlots); ++i)
        std::memcpy(kSettingSlots[i].address, initial_settings[i].data(), kSettingSlots[i].size);
}

void kespcomm_lazy_init() {
    if (library_state.initialised.load(std::memory_order_acquire)) return;
    const std::lock_guard<std::mutex> lock(library_state.lifecycle);
    if (reference_count != 0) return;
    initialise();
    std::call_once(exit_routine_registered, [] { std::atexit(_Exit_KespComm); });
}

extern "C" const char* KespLibraryVersion(void) { return KESPCOMM_VERSION_TEXT; }

extern "C" void _Init_KespComm(void) {
    const std::lock_guard<std::mutex> lock(library_state.lifecycle);
    initialise();
}

extern "C" void _Exit_KespComm(void) {
    const std::lock_guard<std::mutex> lock(library_state.lifecycle);
    exit_one_reference();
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
