"""spidev against the simulated board, whose SPI slave is a one-byte shift
register: each byte received is the byte sent before it. Prints one line per
failed check; exit status 1 when any failed."""
import array
import errno
import fcntl
import sys

import spidev

SPI_IOC_RD_MODE, SPI_IOC_RD_LSB_FIRST, SPI_IOC_RD_MAX_SPEED_HZ = 0x80016B01, 0x80016B02, 0x80046B04
failures = 0
last_sent = 0  # what the shift register holds


def check(what, got, want):
    global failures
    if got != want:
        failures += 1
        print("FAILED %s: got %r, want %r" % (what, got, want))


def shifted(tx):
    global last_sent
    want = [last_sent] + tx[:-1]
    last_sent = tx[-1]
    return want


def read_ioctl(spi, request, typecode):
    value = array.array(typecode, [0])
    fcntl.ioctl(spi.fileno(), request, value, True)
    return value[0]


spi = spidev.SpiDev()
spi.open(0, 0)
check("mode", spi.mode, 0)
check("bits per word", spi.bits_per_word, 8)
check("speed (the board's default clock)", spi.max_speed_hz, 1000000)

for n in (1, 99, 100, 500, 1000):
    tx = [(i * 7 + n) & 0xFF for i in range(n)]
    check("xfer2 of %d bytes" % n, spi.xfer2(list(tx)), shifted(tx))
tx = [0x11, 0x22, 0x33]
check("xfer, chip select between the bytes", spi.xfer(list(tx)), shifted(tx))
check("readbytes", spi.readbytes(3), shifted([0, 0, 0]))
spi.writebytes([9, 8])
shifted([9, 8])
check("readbytes after writebytes", spi.readbytes(1), shifted([0]))

spi.max_speed_hz = 390000
check("speed the board really runs (the fastest not above)", read_ioctl(spi, SPI_IOC_RD_MAX_SPEED_HZ, "I"), 312500)
tx = [1, 2, 3, 4]
check("xfer2 at that speed", spi.xfer2(list(tx), 100000), shifted(tx))
spi.mode = 3
spi.lsbfirst = True
check("mode 3", read_ioctl(spi, SPI_IOC_RD_MODE, "B") & 3, 3)
check("LSB first", read_ioctl(spi, SPI_IOC_RD_LSB_FIRST, "B"), 1)
spi.lsbfirst = False
spi.mode = 0
try:
    spi.bits_per_word = 16
    check("16-bit words refused", "accepted", "EINVAL")
except OSError as e:
    check("16-bit words refused", e.errno, errno.EINVAL)
spi.close()

print("spidev: %d failed" % failures)
sys.exit(1 if failures else 0)
