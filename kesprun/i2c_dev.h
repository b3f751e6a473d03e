// One open /dev/i2c-N file, as the kernel's i2c-dev driver serves it: the
// ioctls of linux/i2c-dev.h and plain read/write of the selected address.
#ifndef KESPRUN_I2C_DEV_H
#define KESPRUN_I2C_DEV_H

#include <sys/types.h>

#include <cstddef>

namespace kesprun {

class I2cFile {
public:
    // request and arg as passed to ioctl(2). Result >= 0 or a negative errno.
    long ioctl(unsigned long request, unsigned long arg);
    // A read or write of count bytes (at most 8192) at the selected address.
    ssize_t read(void* buf, size_t count);
    ssize_t write(const void* buf, size_t count);

private:
    long smbus(unsigned long arg);
    long rdwr(unsigned long arg);

    unsigned addr_ = 0;  // 7-bit
    bool pec_ = false;
    unsigned long retries_ = 0, timeout_ = 0;  // kept; the board has no use for them
};

}  // namespace kesprun

#endif
