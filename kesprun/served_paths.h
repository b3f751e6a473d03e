// Which device paths the preloaded library serves, from the settings kesp-run
// passes in the environment: KESPRUN_I2C_BUS (default 0) gives /dev/i2c-N
// and KESPRUN_SPI "B.C" (default 0.0) gives /dev/spidevB.C.
#ifndef KESPRUN_SERVED_PATHS_H
#define KESPRUN_SERVED_PATHS_H

namespace kesprun {

enum class Served { none, i2c, spi };

// What path (as given to open) names; relative paths are taken from the
// current directory. Paths are compared as written, without following links.
Served served_kind(const char* path);

// The device number stat shows for a served file: the kernel's i2c-dev
// major 89 with the bus number, spidev major 153 with bus * 16 + chip select.
unsigned long served_device_number(Served kind);

}  // namespace kesprun

#endif
