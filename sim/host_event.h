// What the stand-in's notifier thread asks of the system: signalling the
// host's receive event (FT_SetEventNotification's Param), and timely wake-ups.
#ifndef SIM_HOST_EVENT_H
#define SIM_HOST_EVENT_H

namespace kespsim::standin {

// Signals it: on Linux Param is an EventHandle (d2xx_standin.h), whose
// condition is signalled under its mutex; on Windows an event HANDLE, set.
void signal_host_event(void* param);

// Wakes this thread at the time it asked for, not up to the system's timer
// slack later (Linux: 50 us by default).
void precise_wakeups_for_this_thread();

// Whether the process is ending with its other threads already gone
// (Windows ends them before it unloads the DLLs): the notifier may have been
// stopped holding the state lock or with a signal under way, so nothing may
// wait for it.
bool process_ending();

}  // namespace kespsim::standin

#endif
