"""Every smbus2 method the board supports, against the simulated devices:
the QV6204 at 0x27 and the generic SMBus device at 0x48 (every command code
keeps the bytes last written to it, then answers the PEC of the transfer).
The same checks hold on a board without native commands (the portable forms).
Prints one line per failed check; exit status 1 when any failed."""
import errno
import fcntl
import os
import sys

from smbus2 import SMBus, i2c_msg

GENERIC, QV6204, ABSENT = 0x48, 0x27, 0x30
I2C_FUNCS = 0x0705
I2C_M_RECV_LEN = 0x0400
failures = 0


def crc8(data):
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = ((crc << 1) ^ 0x07) & 0xFF if crc & 0x80 else (crc << 1) & 0xFF
    return crc


def check(what, got, want):
    global failures
    if got != want:
        failures += 1
        print("FAILED %s: got %r, want %r" % (what, got, want))


def fails_with(what, code, call, *args):
    global failures
    try:
        call(*args)
    except OSError as e:
        if e.errno != code:
            failures += 1
            print("FAILED %s: errno %s, want %s" % (what, errno.errorcode.get(e.errno), errno.errorcode[code]))
        return
    failures += 1
    print("FAILED %s: succeeded, want %s" % (what, errno.errorcode[code]))


def rdwr(bus, *msgs):
    bus.i2c_rdwr(*msgs)
    return [list(m) for m in msgs if m.flags & 1]


with SMBus(0) as bus:
    # I2C, PEC and every SMBus transaction but host notify, native or not.
    check("I2C_FUNCS as smbus2 read it on opening", int(bus.funcs), 0x0FFF8009)
    bus.write_quick(GENERIC)
    bus.write_quick(QV6204, force=True)
    fails_with("quick to an absent address", errno.ENXIO, bus.write_quick, ABSENT)

    bus.write_byte(GENERIC, 0x33)  # selects command 0x33 without storing
    check("receive byte after send byte", bus.read_byte(GENERIC), 0x01)
    bus.write_byte_data(GENERIC, 0x33, 0x77)
    check("receive byte after write byte", bus.read_byte(GENERIC), 0x77)
    check("read byte, initial contents", bus.read_byte_data(GENERIC, 0x40), 0x01)
    bus.write_byte_data(GENERIC, 0x40, 0x5A)
    check("read byte", bus.read_byte_data(GENERIC, 0x40), 0x5A)
    bus.write_word_data(GENERIC, 0x41, 0xBEEF)
    check("read word", bus.read_word_data(GENERIC, 0x41), 0xBEEF)
    check("QV6204 TH1 (high byte first on the wire)", bus.read_word_data(QV6204, 0xA0), 0xFFF7)
    check("process call", bus.process_call(GENERIC, 0x42, 0x1234), 0x1234)
    # The QV6204 ignores the word written to a read code and answers its register (TH1).
    check("process call answered by another word", bus.process_call(QV6204, 0xA0, 0x1234), 0xFFF7)

    block = list(range(1, 33))
    bus.write_block_data(GENERIC, 0x43, block)
    check("block of 32", bus.read_block_data(GENERIC, 0x43), block)
    bus.write_i2c_block_data(GENERIC, 0x44, [9, 8, 7])
    check("I2C block", bus.read_i2c_block_data(GENERIC, 0x44, 3), [9, 8, 7])
    check("I2C block past the data", bus.read_i2c_block_data(GENERIC, 0x44, 5),
          [9, 8, 7, crc8([0x90, 0x44, 0x91, 9, 8, 7]), 0xFF])

    bus.i2c_rdwr(i2c_msg.write(GENERIC, [0x45, 1, 2, 3]))
    check("write then read", rdwr(bus, i2c_msg.write(GENERIC, [0x45]), i2c_msg.read(GENERIC, 3)), [[1, 2, 3]])
    check("three messages with repeated starts",
          rdwr(bus, i2c_msg.write(GENERIC, [0x46, 5]), i2c_msg.write(GENERIC, [0x45]), i2c_msg.read(GENERIC, 3)),
          [[1, 2, 3]])
    check("the first of them stored", bus.read_byte_data(GENERIC, 0x46), 5)
    check("read, then read again", rdwr(bus, i2c_msg.write(QV6204, [0xA0]), i2c_msg.read(QV6204, 2),
                                        i2c_msg.read(GENERIC, 1)), [[0xF7, 0xFF], [5]])
    fails_with("transfer to an absent address", errno.ENXIO, bus.i2c_rdwr, i2c_msg.read(ABSENT, 1))
    # A counted read (I2C_M_RECV_LEN) in the smallest buffer i2c-dev takes:
    # buf[0] = 1 (the count byte only), len = buf[0] + 32. One byte less is refused.
    for room, want in ((33, None), (32, errno.EINVAL)):
        counted = i2c_msg.read(GENERIC, room)
        counted.flags |= I2C_M_RECV_LEN
        counted.buf[0] = b"\x01"
        msgs = (i2c_msg.write(GENERIC, [0x46, 9]), i2c_msg.write(GENERIC, [0x43]), counted)
        if want:
            fails_with("counted read in %d bytes" % room, want, bus.i2c_rdwr, *msgs)
        else:
            bus.i2c_rdwr(*msgs)
            check("counted read in %d bytes, after two writes" % room, list(counted)[:33], [32] + block)

    bus.write_i2c_block_data(GENERIC, 0x49, [0])
    fails_with("block count 0", errno.EPROTO, bus.read_block_data, GENERIC, 0x49)
    bus.write_i2c_block_data(GENERIC, 0x4A, [40] + [0] * 20)
    fails_with("block count 40", errno.EPROTO, bus.read_block_data, GENERIC, 0x4A)
    check("block process call", bus.block_process_call(GENERIC, 0x4B, [7, 6]), [7, 6])
    fails_with("read byte from an absent address", errno.ENXIO, bus.read_byte_data, ABSENT, 0)
    fails_with("write word to an absent address", errno.ENXIO, bus.write_word_data, ABSENT, 0, 1)

    # A forked child does not share the parent's board: its copy of the file
    # is no longer served, it may not open one, and closing it changes nothing.
    pid = os.fork()
    if pid == 0:
        code = 0
        try:
            SMBus(0)
            code |= 1
        except OSError as e:
            code |= 0 if e.errno == errno.EBUSY else 2
        try:
            fcntl.ioctl(bus.fd, I2C_FUNCS, bytearray(8))
            code |= 4
        except OSError as e:
            code |= 0 if e.errno == errno.ENOTTY else 8
        bus.close()
        os._exit(code)
    check("forked child (1: opened, 2: not EBUSY, 4, 8: the copy still served)",
          os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]), 0)
    check("the board after the child", bus.read_byte_data(GENERIC, 0x40), 0x5A)

    bus.enable_pec(True)
    check("read byte with PEC", bus.read_byte_data(GENERIC, 0x40), 0x5A)
    check("read word with PEC", bus.read_word_data(GENERIC, 0x41), 0xBEEF)
    check("process call with PEC", bus.process_call(GENERIC, 0x42, 0x4321), 0x4321)
    check("block with PEC", bus.read_block_data(GENERIC, 0x43), block)
    fails_with("PEC mismatch", errno.EBADMSG, bus.read_byte_data, GENERIC, 0x41)
    fails_with("block count 40 with PEC", errno.EPROTO, bus.read_block_data, GENERIC, 0x4A)
    check("the bus is free after it", bus.read_byte_data(GENERIC, 0x40), 0x5A)
    bus.write_byte_data(GENERIC, 0x47, 0x11)
    bus.write_block_data(GENERIC, 0x48, [1, 2])
    bus.write_byte(GENERIC, 0x4C)
    bus.enable_pec(False)
    check("write byte sent its PEC", bus.read_word_data(GENERIC, 0x47), 0x11 | crc8([0x90, 0x47, 0x11]) << 8)
    check("block write sent its PEC", bus.read_i2c_block_data(GENERIC, 0x48, 4),
          [2, 1, 2, crc8([0x90, 0x48, 2, 1, 2])])
    check("send byte sent its PEC", bus.read_byte_data(GENERIC, 0x4C), crc8([0x90, 0x4C]))

print("smbus2: %d failed" % failures)
sys.exit(1 if failures else 0)
