#include "sim/host_event.h"

#include <sys/prctl.h>

#include "sim/d2xx_standin.h"

void kespsim::standin::signal_host_event(void* param) {
    auto* e = static_cast<EventHandle*>(param);
    pthread_mutex_lock(&e->eMutex);
    pthread_cond_signal(&e->eCondVar);
    pthread_mutex_unlock(&e->eMutex);
}

void kespsim::standin::precise_wakeups_for_this_thread() { prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0); }

// Threads end after the exit handlers and static destructors here.
bool kespsim::standin::process_ending() { return false; }
