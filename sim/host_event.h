// The host's receive event, as FT_SetEventNotification's Param names it.
#ifndef SIM_HOST_EVENT_H
#define SIM_HOST_EVENT_H

namespace kespsim::standin {

// Signals it: on Linux Param is an EventHandle (d2xx_standin.h), whose
// condition is signalled under its mutex; on Windows an event HANDLE, set.
void signal_host_event(void* param);

}  // namespace kespsim::standin

#endif
