// The benchmarks' modelled USB board: device 0 of the D2XX stand-in plugged
// in afresh (the chip's timer at 16 ms), with the realistic link, answering
// only at `rate`.
#ifndef BENCH_MODELLED_USB_H
#define BENCH_MODELLED_USB_H

#include <cstdint>

#include "kespcomm/kespcomm.h"
#include "sim/d2xx_standin.h"

inline void plug_modelled_device(uint32_t rate) {
    KespBoardDisconnect();
    kespsim::standin::set_device_count(1);
    kespsim::standin::unplug(0);
    kespsim::standin::replug(0);
    kespsim::BoardSettings& s = kespsim::standin::board(0).settings();
    kespsim::apply_realistic_link(s, true);
    s.answer_rates = {rate};
}

#endif
