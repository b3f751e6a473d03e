// On Linux the D2XX library takes the address of a condition variable with
// its mutex and an int, and signals the condition under the mutex.
#include "platform/d2xx_event.h"

#include <pthread.h>
#include <time.h>

struct D2xxRxEvent::Impl {
    // The layout the library expects.
    struct {
        pthread_cond_t eCondVar;
        pthread_mutex_t eMutex;
        int iVar;
    } handle;
};

D2xxRxEvent::D2xxRxEvent() : impl_(new Impl) {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&impl_->handle.eCondVar, &attr);
    pthread_condattr_destroy(&attr);
    pthread_mutex_init(&impl_->handle.eMutex, nullptr);
    impl_->handle.iVar = 0;
}

D2xxRxEvent::~D2xxRxEvent() {
    pthread_cond_destroy(&impl_->handle.eCondVar);
    pthread_mutex_destroy(&impl_->handle.eMutex);
    delete impl_;
}

void* D2xxRxEvent::param() { return &impl_->handle; }

void D2xxRxEvent::wait_us(unsigned timeout_us) {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += timeout_us / 1000000u;
    deadline.tv_nsec += static_cast<long>(timeout_us % 1000000u) * 1000;
    if (deadline.tv_nsec >= 1000000000) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000;
    }
    pthread_mutex_lock(&impl_->handle.eMutex);
    pthread_cond_timedwait(&impl_->handle.eCondVar, &impl_->handle.eMutex, &deadline);
    pthread_mutex_unlock(&impl_->handle.eMutex);
}
