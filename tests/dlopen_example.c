/* Using libkespcomm from outside, with nothing but dlopen and dlsym.
 *
 *   dlopen_example <path of libkespcomm.so> <path of a D2XX library>
 *
 * The program loads the library at run time, looks every function and
 * setting up by name, connects to the board (here the simulated board behind
 * the D2XX stand-in) and talks SMBus to two devices on its I2C bus:
 *   - the QV6204 bias controller at 0x4E: reads its TH1 register, then writes
 *     a word into TL1 and reads it back;
 *   - the block-capable device at 0x90: writes a block and reads it back,
 *     natively with packet error checking (PEC).
 * Each of these runs twice: once in the portable form (I2C primitives) and
 * once in the board's native form, chosen with the library's global
 * bKespUseNativeSMBusCommands. Exit code 0 when everything matched.
 */
#define _POSIX_C_SOURCE 200809L /* setenv */
#include <dlfcn.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The library's functions, as kespcomm.h declares them. */
typedef int (*BoardConnect_fn)(void);
typedef void (*BoardDisconnect_fn)(void);
typedef bool (*SupportsNative_fn)(void);
typedef bool (*ReadWord_fn)(int DeviceAddr8, int cmd, uint16_t* buf);
typedef bool (*WriteWord_fn)(int DeviceAddr8, int cmd, int data);
typedef bool (*WriteBlock_fn)(int DeviceAddr8, int cmd, unsigned count, const uint8_t* databuf);
typedef bool (*ReadBlock_fn)(int DeviceAddr8, int cmd, uint8_t* countptr, uint8_t* databuf, unsigned bufsize);

enum {
    QV6204_ADDR8 = 0x4E,
    RD_TH1 = 0xA0, /* TH1 reads 0xF7FF, high byte first: SMBus assembles 0xFFF7 */
    WR_TL1 = 0x22,
    RD_TL1 = 0xA2,
    BLOCK_DEVICE_ADDR8 = 0x90,
    BLOCK_CMD = 0x20,
};

static void* library;

/* Looks a name up and stops the program when it is missing. */
static void* need(const char* name) {
    void* symbol = dlsym(library, name);
    if (!symbol) {
        fprintf(stderr, "missing in the library: %s\n", name);
        exit(2);
    }
    return symbol;
}

static int failures;

static void check(bool ok, const char* what) {
    printf("  %-58s %s\n", what, ok ? "ok" : "FAILED");
    if (!ok) ++failures;
}

static void word_round_trip(bool native, ReadWord_fn read_word, WriteWord_fn write_word) {
    uint16_t th1 = 0;
    bool ok = read_word(QV6204_ADDR8, RD_TH1, &th1);
    printf("  KespSMBusReadWord(0x4E, 0xA0) -> %d, TH1 = 0x%4.4X\n", ok, th1);
    check(ok && th1 == 0xFFF7, "TH1 reads 0xFFF7");

    /* The chip takes the first byte on the wire as its high byte: SMBus word
     * 0x3401 puts 0x0134 into TL1 (12 bits), which reads back as 0xF134 and
     * comes out as the SMBus word 0x34F1. Each form writes its own word. */
    const uint16_t written = native ? 0x5602 : 0x3401;
    const uint16_t expected = native ? 0x56F2 : 0x34F1;
    uint16_t read_back = 0;
    ok = write_word(QV6204_ADDR8, WR_TL1, written) && read_word(QV6204_ADDR8, RD_TL1, &read_back);
    printf("  wrote 0x%4.4X to TL1, read back 0x%4.4X\n", written, read_back);
    check(ok && read_back == expected, "TL1 holds the word written");
}

static void block_round_trip(bool native, WriteBlock_fn write_block, ReadBlock_fn read_block,
                             ReadBlock_fn read_block_pec) {
    uint8_t block[12];
    for (unsigned i = 0; i < sizeof block; ++i) block[i] = (uint8_t)((native ? 0x40 : 0x10) + i);
    bool ok = write_block(BLOCK_DEVICE_ADDR8, BLOCK_CMD, sizeof block, block);
    check(ok, "KespSMBusWriteBlock of 12 bytes");

    uint8_t count = 0;
    uint8_t data[32] = {0};
    ok = read_block(BLOCK_DEVICE_ADDR8, BLOCK_CMD, &count, data, sizeof data);
    check(ok && count == sizeof block && memcmp(data, block, sizeof block) == 0,
          "KespSMBusReadBlock returns the same 12 bytes");

    count = 0;
    memset(data, 0, sizeof data);
    ok = read_block_pec(BLOCK_DEVICE_ADDR8, BLOCK_CMD, &count, data, sizeof data);
    if (native)
        check(ok && count == sizeof block && memcmp(data, block, sizeof block) == 0,
              "KespSMBusReadBlockPEC returns them with a good PEC");
    else
        check(!ok, "KespSMBusReadBlockPEC needs the native form (false)");
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s <libkespcomm.so> <D2XX library>\n", argv[0]);
        return 2;
    }
    /* The library binds the D2XX library named here on its first call. */
    setenv("KESPCOMM_D2XX_LIBRARY", argv[2], 1);

    library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 2;
    }
    printf("loaded %s\n", argv[1]);

    /* Settings are plain globals: shorten the board's reset and read timing. */
    *(unsigned*)need("gnDELAY_HOLDING_RESET_msec") = 5;
    *(unsigned*)need("gnDELAY_VERSION_STRING_msec") = 5;
    *(unsigned*)need("gnREAD_IDLE_TIMEOUT_msec") = 50;
    *(unsigned*)need("gnGROSS_READSTRING_TIMEOUT_msec") = 200;
    bool* use_native = (bool*)need("bKespUseNativeSMBusCommands");

    BoardConnect_fn connect = (BoardConnect_fn)need("KespBoardConnect");
    BoardDisconnect_fn disconnect = (BoardDisconnect_fn)need("KespBoardDisconnect");
    SupportsNative_fn supports_native = (SupportsNative_fn)need("KespSupportsNativeSMBusCommands");
    ReadWord_fn read_word = (ReadWord_fn)need("KespSMBusReadWord");
    WriteWord_fn write_word = (WriteWord_fn)need("KespSMBusWriteWord");
    WriteBlock_fn write_block = (WriteBlock_fn)need("KespSMBusWriteBlock");
    ReadBlock_fn read_block = (ReadBlock_fn)need("KespSMBusReadBlock");
    ReadBlock_fn read_block_pec = (ReadBlock_fn)need("KespSMBusReadBlockPEC");

    if (connect() != 1) {
        fprintf(stderr, "no board answered\n");
        return 1;
    }
    printf("connected\n");
    /* Asks the board which native commands it has; also switches them on. */
    bool native_available = supports_native();
    printf("native SMBus commands: %s\n", native_available ? "yes" : "no");
    check(native_available, "the board has native SMBus commands");

    for (int form = 0; form < 2; ++form) {
        *use_native = form == 1;
        printf("%s form:\n", *use_native ? "native" : "portable");
        word_round_trip(*use_native, read_word, write_word);
        block_round_trip(*use_native, write_block, read_block, read_block_pec);
    }

    disconnect();
    printf("%s\n", failures == 0 ? "all done" : "some steps FAILED");
    return failures == 0 ? 0 : 1;
}
