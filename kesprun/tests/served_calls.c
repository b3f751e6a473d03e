/* The C library calls on the served files, run under kesp-run on the
 * simulated board. Every ioctl with bad arguments: each must fail with the
 * errno the kernel's i2c-dev and spidev give, and a failed call must leave
 * the caller's buffers alone. stat and access: character devices of the
 * kernel's drivers. Files opened with fopen and closed by fclose or dup2:
 * their descriptor numbers, reused for other files, must not stay served.
 * Prints one line per failed case; exit status 1 when any failed. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <linux/spi/spidev.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

/* Both are valid seven-bit addresses, so I2C_SLAVE accepts either; the difference shows only when
   a transfer is tried, where the cases expect no acknowledgement from 0x30. */
#define ABSENT 0x30
#define GENERIC 0x48
/* Never mapped; volatile so that the compiler does not judge the calls. */
static void* volatile bad_address = (void*)8;
/* Not null, so it gets past a plain null check and tests the copy itself: SMBus byte data at NULL
   wants EINVAL, word data at BAD wants EFAULT. */
#define BAD bad_address

static int failures;

/* A want of 0 means success, and a positive result such as a byte count also passes. errno is read
   first, before printf can change it, so the call under test must be the last thing to set it. */
static void expect(const char* what, long result, int want) {
    int got = result < 0 ? errno : 0;
    if (got != want) {
        printf("FAILED %s: %s, want %s\n", what, got ? strerror(got) : "succeeded", strerror(want));
        ++failures;
    }
}

static void expect_true(const char* what, int ok) {
    if (!ok) {
        printf("FAILED %s\n", what);
        ++failures;
    }
}

/* Builds the request without checking it, so that invalid directions, sizes and pointers reach the
   ioctl. The result comes back untouched with errno still set for expect. */
static long smbus(int fd, int rw, int cmd, int size, void* data) {
    struct i2c_smbus_ioctl_data req = {(uint8_t)rw, (uint8_t)cmd, (uint32_t)size, data};
    return ioctl(fd, I2C_SMBUS, &req);
}

static long rdwr(int fd, struct i2c_msg* msgs, unsigned n) {
    struct i2c_rdwr_ioctl_data req = {msgs, n};
    return ioctl(fd, I2C_RDWR, &req);
}

/* The address set by I2C_SLAVE stays with the descriptor and governs the later SMBus, read() and
   write() cases, so their order matters. I2C_RDWR messages carry their own address. */
static void i2c_cases(int fd) {
    union i2c_smbus_data data;
    uint8_t buf[40] = {0};
    struct i2c_msg msg = {GENERIC, 0, 1, buf};
    /* One more message than a single call may carry, 43 against 42. Each is a valid one-byte
       write, so only the count can be at fault. */
    struct i2c_msg many[I2C_RDWR_IOCTL_MAX_MSGS + 1];
    for (unsigned i = 0; i < I2C_RDWR_IOCTL_MAX_MSGS + 1; ++i) many[i] = msg;

    expect("I2C_FUNCS to a null pointer", ioctl(fd, I2C_FUNCS, NULL), EFAULT);
    expect("I2C_FUNCS to a bad pointer", ioctl(fd, I2C_FUNCS, BAD), EFAULT);
    /* Seven-bit addresses end at 0x7F, so 0x80 is the first out of range. */
    expect("I2C_SLAVE 0x80", ioctl(fd, I2C_SLAVE, 0x80UL), EINVAL);
    expect("I2C_SLAVE_FORCE 0x3FF", ioctl(fd, I2C_SLAVE_FORCE, 0x3FFUL), EINVAL);
    expect("I2C_TENBIT 1", ioctl(fd, I2C_TENBIT, 1UL), EOPNOTSUPP);
    expect("I2C_TENBIT 0", ioctl(fd, I2C_TENBIT, 0UL), 0);
    /* The cast comes before the addition, which would otherwise overflow a signed int. */
    expect("I2C_RETRIES above INT_MAX", ioctl(fd, I2C_RETRIES, (unsigned long)INT_MAX + 1), EINVAL);
    expect("I2C_TIMEOUT above INT_MAX", ioctl(fd, I2C_TIMEOUT, (unsigned long)INT_MAX + 1), EINVAL);
    expect("unknown request", ioctl(fd, 0x0799UL, 0UL), ENOTTY);

    expect("I2C_SLAVE 0x48", ioctl(fd, I2C_SLAVE, (unsigned long)GENERIC), 0);
    expect("I2C_SMBUS null request", ioctl(fd, I2C_SMBUS, NULL), EFAULT);
    expect("I2C_SMBUS read_write 2", smbus(fd, 2, 0, I2C_SMBUS_BYTE_DATA, &data), EINVAL);
    expect("I2C_SMBUS size 99", smbus(fd, I2C_SMBUS_READ, 0, 99, &data), EINVAL);
    expect("I2C_SMBUS byte data, no data", smbus(fd, I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE_DATA, NULL), EINVAL);
    expect("I2C_SMBUS write from a bad pointer", smbus(fd, I2C_SMBUS_WRITE, 0, I2C_SMBUS_WORD_DATA, BAD), EFAULT);
    expect("I2C_SMBUS read to a bad pointer", smbus(fd, I2C_SMBUS_READ, 0, I2C_SMBUS_WORD_DATA, BAD), EFAULT);
    /* The first byte of a block holds its length, at most 32. All three cases below use this same
       33, including the read, which takes the wanted length from the caller. */
    data.block[0] = 33;
    expect("block write of 33", smbus(fd, I2C_SMBUS_WRITE, 0, I2C_SMBUS_BLOCK_DATA, &data), EINVAL);
    expect("I2C block read of 33", smbus(fd, I2C_SMBUS_READ, 0, I2C_SMBUS_I2C_BLOCK_DATA, &data), EINVAL);
    expect("block process call of 33", smbus(fd, I2C_SMBUS_WRITE, 0, I2C_SMBUS_BLOCK_PROC_CALL, &data), EINVAL);

    /* Selecting an address sends nothing on the bus, so this succeeds; ENXIO comes only from the
       transfers that follow. */
    expect("I2C_SLAVE absent", ioctl(fd, I2C_SLAVE, (unsigned long)ABSENT), 0);
    /* A known pattern, so that a partial or stray store by the failing read would show. It shares
       its bytes with the block length above and replaces the 33. */
    data.word = 0xAAAA;
    expect("read word, not acknowledged", smbus(fd, I2C_SMBUS_READ, 0, I2C_SMBUS_WORD_DATA, &data), ENXIO);
    expect_true("a failed read word leaves the data alone", data.word == 0xAAAA);
    /* A quick command carries no data, so the null pointer is valid here and the missing
       acknowledgement is the only error. */
    expect("quick, not acknowledged", smbus(fd, I2C_SMBUS_WRITE, 0, I2C_SMBUS_QUICK, NULL), ENXIO);
    memset(buf, 0x5A, sizeof buf);
    expect("read(), not acknowledged", read(fd, buf, 4), ENXIO);
    expect_true("a failed read() leaves the buffer alone", buf[0] == 0x5A && buf[3] == 0x5A);
    struct i2c_msg absent = {ABSENT, I2C_M_RD, 4, buf};
    expect("I2C_RDWR read, not acknowledged", rdwr(fd, &absent, 1), ENXIO);
    expect_true("a failed I2C_RDWR leaves the buffer alone", buf[0] == 0x5A && buf[3] == 0x5A);

    /* Back to the other address, so that the next two cases fail for their pointer and not with
       ENXIO. */
    expect("I2C_SLAVE 0x48 again", ioctl(fd, I2C_SLAVE, (unsigned long)GENERIC), 0);
    expect("read() to a bad pointer", read(fd, BAD, 2), EFAULT);
    expect("write() from a bad pointer", write(fd, BAD, 2), EFAULT);

    expect("I2C_RDWR null request", ioctl(fd, I2C_RDWR, NULL), EFAULT);
    expect("I2C_RDWR no messages", rdwr(fd, &msg, 0), EINVAL);
    expect("I2C_RDWR null messages", rdwr(fd, NULL, 1), EINVAL);
    expect("I2C_RDWR 43 messages", rdwr(fd, many, I2C_RDWR_IOCTL_MAX_MSGS + 1), EINVAL);
    expect("I2C_RDWR messages at a bad pointer", rdwr(fd, BAD, 1), EFAULT);
    /* Starting again from the valid message keeps one thing wrong per case. The flag cases below
       change only the flags and leave the rest valid. */
    struct i2c_msg m = msg;
    m.len = 8193;
    expect("I2C_RDWR message of 8193 bytes", rdwr(fd, &m, 1), EINVAL);
    m = msg;
    m.buf = BAD;
    expect("I2C_RDWR message buffer at a bad pointer", rdwr(fd, &m, 1), EFAULT);
    m = msg;
    m.flags = I2C_M_TEN;
    expect("I2C_RDWR ten-bit address", rdwr(fd, &m, 1), EOPNOTSUPP);
    m.flags = I2C_M_NOSTART;
    expect("I2C_RDWR no start", rdwr(fd, &m, 1), EOPNOTSUPP);
    m.flags = I2C_M_RECV_LEN;
    expect("I2C_RDWR counted write", rdwr(fd, &m, 1), EINVAL);
    m.flags = I2C_M_RD | I2C_M_RECV_LEN;
    /* A counted read needs room for the extra bytes given in buf[0] plus a block of 32, here 1 +
       32 = 33, but the message length is 1. */
    buf[0] = 1;
    expect("I2C_RDWR counted read with too small a buffer", rdwr(fd, &m, 1), EINVAL);
    m = msg;
    m.addr = 0x80;
    expect("I2C_RDWR address 0x80", rdwr(fd, &m, 1), EINVAL);
}

static long message(int fd, unsigned long request, struct spi_ioc_transfer* t) { return ioctl(fd, request, t); }

static void spi_cases(int fd) {
    uint8_t tx[8] = {1, 2, 3, 4}, rx[8];
    /* One byte more than spidev's default buffer of 4096. */
    uint8_t big[4097] = {0};
    uint8_t u8 = SPI_CS_HIGH;
    uint32_t u32 = 1u << 20, speed = 0;
    struct spi_ioc_transfer t;

    expect("RD_MODE to a null pointer", ioctl(fd, SPI_IOC_RD_MODE, NULL), EFAULT);
    expect("RD_MAX_SPEED_HZ to a bad pointer", ioctl(fd, SPI_IOC_RD_MAX_SPEED_HZ, BAD), EFAULT);
    expect("WR_MODE from a bad pointer", ioctl(fd, SPI_IOC_WR_MODE, BAD), EFAULT);
    expect("WR_MODE chip select active high", ioctl(fd, SPI_IOC_WR_MODE, &u8), EINVAL);
    u8 = SPI_LOOP;
    expect("WR_MODE loop", ioctl(fd, SPI_IOC_WR_MODE, &u8), EINVAL);
    expect("WR_MODE32 bit 20", ioctl(fd, SPI_IOC_WR_MODE32, &u32), EINVAL);
    u8 = 16;
    expect("WR_BITS_PER_WORD 16", ioctl(fd, SPI_IOC_WR_BITS_PER_WORD, &u8), EINVAL);
    expect("WR_MAX_SPEED_HZ 0", ioctl(fd, SPI_IOC_WR_MAX_SPEED_HZ, &speed), EINVAL);
    /* Same number, direction and size as SPI_IOC_WR_MODE; only the type letter differs. */
    expect("other ioctl type", ioctl(fd, _IOW('j', 1, uint8_t), &u8), ENOTTY);
    /* A transfer structure is 32 bytes, so 33 is no whole number of them. The next case has the
       right size but the wrong direction. */
    expect("message size not whole transfers", ioctl(fd, _IOC(_IOC_WRITE, SPI_IOC_MAGIC, 0, 33), &t), EINVAL);
    expect("message read direction", ioctl(fd, _IOC(_IOC_READ, SPI_IOC_MAGIC, 0, 32), &t), ENOTTY);
    /* The request encodes a size of 0, so there is nothing to copy and the null pointer does not
       matter. */
    expect("message of no transfers", ioctl(fd, SPI_IOC_MESSAGE(0), NULL), 0);
    expect("message at a null pointer", message(fd, SPI_IOC_MESSAGE(1), NULL), EFAULT);

    /* Zero means no receive buffer and the device's own settings. The structure is then carried
       from case to case, each one mending the previous fault before adding its own. */
    memset(&t, 0, sizeof t);
    t.tx_buf = (uintptr_t)BAD;
    t.len = 4;
    expect("transfer from a bad pointer", message(fd, SPI_IOC_MESSAGE(1), &t), EFAULT);
    t.tx_buf = (uintptr_t)big;
    t.len = sizeof big;
    expect("transfer of 4097 bytes", message(fd, SPI_IOC_MESSAGE(1), &t), EMSGSIZE);
    t.tx_buf = (uintptr_t)tx;
    t.len = 4;
    t.bits_per_word = 16;
    expect("transfer of 16-bit words", message(fd, SPI_IOC_MESSAGE(1), &t), EINVAL);
    t.bits_per_word = 0;
    t.tx_nbits = 2;
    expect("dual transfer", message(fd, SPI_IOC_MESSAGE(1), &t), EINVAL);
    t.tx_nbits = 0;
    t.rx_buf = (uintptr_t)BAD;
    expect("transfer to a bad pointer", message(fd, SPI_IOC_MESSAGE(1), &t), EFAULT);
    t.rx_buf = (uintptr_t)rx;
    /* Differs from the case before only in the receive pointer, which shows that the rest of the
       structure was valid. The ioctl returns the byte count, 4, which expect takes as success. */
    expect("good transfer", message(fd, SPI_IOC_MESSAGE(1), &t), 0);
    expect("read() of 4097 bytes", read(fd, big, sizeof big), EMSGSIZE);
    expect("write() of 4097 bytes", write(fd, big, sizeof big), EMSGSIZE);
    expect("read() to a bad pointer", read(fd, BAD, 4), EFAULT);
}

static void stat_cases(int i2c) {
    struct stat st;
    expect("stat of /dev/i2c-0", stat("/dev/i2c-0", &st), 0);
    expect_true("/dev/i2c-0 is i2c-dev's character device 89, 0",
                S_ISCHR(st.st_mode) && major(st.st_rdev) == 89 && minor(st.st_rdev) == 0);
    expect("fstat of the open /dev/i2c-0", fstat(i2c, &st), 0);
    expect_true("fstat shows the same device", S_ISCHR(st.st_mode) && major(st.st_rdev) == 89);
    expect("stat of /dev/spidev0.0", stat("/dev/spidev0.0", &st), 0);
    expect_true("/dev/spidev0.0 is spidev's character device 153", S_ISCHR(st.st_mode) && major(st.st_rdev) == 153);
    expect("stat into a bad pointer", stat("/dev/i2c-0", BAD), EFAULT);
    expect("access for reading and writing", access("/dev/spidev0.0", R_OK | W_OK), 0);
    /* Permission to execute needs an execute bit even for root, so the result does not depend on
       the user. */
    expect("access for executing", access("/dev/i2c-0", X_OK), EACCES);
    expect("a device not served", stat("/dev/spidev0.1", &st), ENOENT);
}

/* After a served descriptor is closed, the next open gets its number for
 * /dev/null, whose ioctls belong to the kernel (ENOTTY). */
static void closed_file_cases(void) {
    unsigned long funcs = 0;
    FILE* f = fopen("/dev/i2c-0", "r+");
    expect_true("fopen of /dev/i2c-0", f != NULL);
    if (!f) return;
    /* Taken before fclose, after which the stream may no longer be used. */
    int fd = fileno(f);
    expect("I2C_FUNCS through fopen", ioctl(fd, I2C_FUNCS, &funcs), 0);
    expect_true("quick write is offered", (funcs & I2C_FUNC_SMBUS_QUICK) != 0);
    fclose(f);
    /* open returns the lowest free number, which is the one fclose has just released. */
    int other = open("/dev/null", O_RDWR);
    expect_true("the number is reused", other == fd);
    expect("I2C_FUNCS on /dev/null after fclose", ioctl(other, I2C_FUNCS, &funcs), ENOTTY);
    close(other);

    int i2c = open("/dev/i2c-0", O_RDWR);
    int null = open("/dev/null", O_RDWR);
    /* dup2 closes the served file itself, with no call to close, and returns the number it was
       given. */
    expect("dup2 onto the served file", dup2(null, i2c), 0);
    expect("I2C_FUNCS after dup2 onto it", ioctl(i2c, I2C_FUNCS, &funcs), ENOTTY);
    close(i2c);
    close(null);
}

int main(void) {
    int i2c = open("/dev/i2c-0", O_RDWR);
    int spi = open("/dev/spidev0.0", O_RDWR);
    if (i2c < 0 || spi < 0) {
        printf("FAILED to open the served files: %s\n", strerror(errno));
        return 1;
    }
    i2c_cases(i2c);
    spi_cases(spi);
    stat_cases(i2c);
    close(spi);
    close(i2c);
    closed_file_cases();
    printf("served calls: %d failed\n", failures);
    /* Not the count itself: an exit status keeps only eight bits, so 256 failures would read as 0. */
    return failures ? 1 : 0;
}
