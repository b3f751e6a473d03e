// What a program built with this project (the console, the chip support) uses
// beside the API of kespcomm.h: the platform pieces of kespcomm_host and
// kespcomm_clock (the terminal's input, the serial ports, the D2XX library's
// usual name, the clock). A program reaches the platform layer only here.
#ifndef KESPCOMM_HOST_H
#define KESPCOMM_HOST_H

#include "kespcomm/platform/clock.h"
#include "kespcomm/platform/console.h"
#include "kespcomm/platform/dynlib.h"  // kD2xxDefaultLibraryName
#include "kespcomm/platform/serial_port_list.h"

#endif
