#include "sim/host_event.h"

#include <windows.h>

void kespsim::standin::signal_host_event(void* param) { SetEvent(static_cast<HANDLE>(param)); }

// Windows has no timer slack to take away.
void kespsim::standin::precise_wakeups_for_this_thread() {}

namespace {
bool ending = false;
}

bool kespsim::standin::process_ending() { return ending; }

// A DLL unloaded because the process ends is told so by a reserved argument
// that is not null; by then every other thread has been ended.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH && reserved != nullptr) ending = true;
    return TRUE;
}
