// On Windows the D2XX library takes an event handle and sets it.
#include "platform/d2xx_event.h"

#include <windows.h>

struct D2xxRxEvent::Impl {
    HANDLE event;
};

// Auto-reset: each wait sees only signals given after the last one it saw.
D2xxRxEvent::D2xxRxEvent() : impl_(new Impl{CreateEventA(nullptr, FALSE, FALSE, nullptr)}) {}

D2xxRxEvent::~D2xxRxEvent() {
    if (impl_->event) CloseHandle(impl_->event);
    delete impl_;
}

void* D2xxRxEvent::param() { return impl_->event; }

void D2xxRxEvent::wait_us(unsigned timeout_us) {
    if (!impl_->event) return;
    WaitForSingleObject(impl_->event, (timeout_us + 999u) / 1000u);
}
