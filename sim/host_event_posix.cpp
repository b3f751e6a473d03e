#include "sim/host_event.h"

#include "sim/d2xx_standin.h"

void kespsim::standin::signal_host_event(void* param) {
    auto* e = static_cast<EventHandle*>(param);
    pthread_mutex_lock(&e->eMutex);
    pthread_cond_signal(&e->eCondVar);
    pthread_mutex_unlock(&e->eMutex);
}
