#include "sim/host_event.h"

#include <windows.h>

void kespsim::standin::signal_host_event(void* param) { SetEvent(static_cast<HANDLE>(param)); }

// Windows has no timer slack to take away.
void kespsim::standin::precise_wakeups_for_this_thread() {}
