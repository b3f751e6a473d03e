// What the D2XX library signals when bytes have been received
// (FT_SetEventNotification with the mask FT_EVENT_RXCHAR).
#ifndef KESPCOMM_PLATFORM_D2XX_EVENT_H
#define KESPCOMM_PLATFORM_D2XX_EVENT_H

class D2xxRxEvent {
public:
    D2xxRxEvent();
    ~D2xxRxEvent();
    D2xxRxEvent(const D2xxRxEvent&) = delete;
    D2xxRxEvent& operator=(const D2xxRxEvent&) = delete;

    // The Param argument of FT_SetEventNotification for this event.
    void* param();
    // Waits until the library signals the event or timeout_us passes; may
    // also return early. A signal given before the call is not seen.
    void wait_us(unsigned timeout_us);

private:
    struct Impl;
    Impl* impl_;
};

#endif
