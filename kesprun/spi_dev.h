// One open /dev/spidevB.C file, as the kernel's spidev driver serves it: the
// ioctls of linux/spi/spidev.h and plain read/write. Mode, word size and
// clock belong to the device (the board's one SPI master), not to the file.
#ifndef KESPRUN_SPI_DEV_H
#define KESPRUN_SPI_DEV_H

#include <sys/types.h>

#include <cstddef>

namespace kesprun {

class SpiFile {
public:
    // Called when the file is opened: learns the clock the board runs and the
    // mode the library holds for it (so settings made earlier stay in force).
    static void opened();
    // request and arg as passed to ioctl(2). Result >= 0 or a negative errno.
    long ioctl(unsigned long request, unsigned long arg);
    // Half-duplex transfers of count bytes (at most 4096) with chip select.
    ssize_t read(void* buf, size_t count);
    ssize_t write(const void* buf, size_t count);

private:
    long message(unsigned long request, unsigned long arg);
};

}  // namespace kesprun

#endif
