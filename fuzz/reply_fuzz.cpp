// Plays arbitrary reply bytes to every API function that reads a reply.
//
// Input: a sequence of steps. Each step is an operation byte, the operation's
// argument bytes, then whatever reply script (fuzz_link.h) the operation's
// reads consume. Output buffers are allocated at exactly the size the API is
// told, so a byte stored past them is caught by AddressSanitizer.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_link.h"

namespace {

// Every step sends its traffic through this one link, installed as Active_Connection for the whole
// run. The link takes its replies from the same ByteReader the steps take their arguments from, so
// a step must read all its arguments before it calls the API: a byte taken later would come out of
// the middle of the reply script.
FuzzLink the_link;

// Exactly n bytes on the heap (n may be 0), filled from the input.
std::unique_ptr<uint8_t[]> filled(ByteReader& in, unsigned n) {
    std::unique_ptr<uint8_t[]> buf(new uint8_t[n]);
    // Once the input has run out byte() yields 0, so the tail of a long buffer is zeros: n = 5
    // with two bytes left gives those two and then three zeros.
    for (unsigned i = 0; i < n; ++i) buf[i] = in.byte();
    return buf;
}

// The bytes are left uninitialised, and n = 0 still gives a non-null pointer, one that no byte may
// be stored through.
std::unique_ptr<uint8_t[]> room(unsigned n) { return std::unique_ptr<uint8_t[]>(new uint8_t[n]); }

// Each form of one SMBus transaction: dispatcher, portable, native.
template <typename F>
F pick_form(ByteReader& in, F dispatch, F portable, F native) {
    // Takes one input byte whichever form wins: 0, 3, 6 and so on pick the dispatcher. F is
    // deduced from all three arguments, so the forms must share one signature.
    switch (in.byte() % 3) {
    case 0: return dispatch;
    case 1: return portable;
    default: return native;
    }
}

// What is set here stays in force for the later steps of the same input, until reset_settings runs
// before the next one. The step takes three bytes, or four when bit 0x10 asks for a chip-select
// pin as well.
void settings(ByteReader& in) {
    const uint8_t flags = in.byte();
    bKespUseNativeSMBusCommands = flags & 0x01;
    SPI_invert_mosi = flags & 0x02;
    SPI_invert_miso = flags & 0x04;
    opt_KespComm_Log = flags & 0x08;  // formats every debug message (no file is open)
    nKespNativeSMBusCommandsBitmask = in.word();
    // The remainder keeps the pin number in 0..16.
    if (flags & 0x10) KespSpiConfigCSPin(in.byte() % 17);  // 9 keeps the board's SPI engine
}

void pins_and_p8bus(ByteReader& in) {
    const uint8_t which = in.byte();
    // Taken before the switch, so each of the four cases costs the same two bytes.
    const uint8_t arg = in.byte();
    switch (which % 4) {
    case 0: KespPinRead(arg); break;
    case 1: KespP8BusRead(arg); break;
    case 2: KespP8BusConfigure(arg); break;
    default: KespSpiByte(arg); break;
    }
}

void spi(ByteReader& in) {
    const uint8_t which = in.byte();
    switch (which % 5) {
    case 0: {
        // The limit is above 255, so upto reads two bytes, low one first: 2C 01 is 300 and stays
        // 300, while 2D 01 is 301 and wraps to 0.
        const unsigned n = in.upto(300);
        auto mosi = filled(in, n);
        auto miso = room(n);
        KespSpiTransfer(n, mosi.get(), miso.get());
        break;
    }
    case 1: KespSpiConfigCpolCpha(in.byte() & 1, in.byte() & 1); break;
    case 2: KespSpiConfigMSBFirst(in.byte() & 1); break;
    // The cast lets negative speeds through: the word 0xFFFF arrives as -1.
    case 3: KespSpiConfigSCKSpeedKhz(static_cast<int16_t>(in.word())); break;
    default:
        KespSpiCsAssert();
        KespSpiCsNegate();
        break;
    }
}

void i2c_write_and_read(ByteReader& in) {
    auto form =
        pick_form(in, KespI2CWriteAndReadBytes, KespI2CWriteAndReadBytes_portable, KespI2CWriteAndReadBytes_native);
    const uint8_t addr = in.byte();
    const unsigned n_write = in.upto(300);
    const unsigned n_read = in.upto(300);
    // Half of the flag values pass a null count pointer, so the call is also tried without
    // anywhere to put the count.
    const bool want_count = in.byte() & 1;
    auto tx = filled(in, n_write);
    // Exactly n_read bytes, however many the scripted replies deliver: one stored beyond them
    // lands outside the allocation.
    auto rx = room(n_read);
    unsigned got = 0;
    form(addr, n_write, n_read, tx.get(), rx.get(), want_count ? &got : nullptr);
}

void smbus_byte_and_word(ByteReader& in) {
    const uint8_t which = in.byte();
    const uint8_t addr = in.byte();
    const uint8_t cmd = in.byte();
    // Both data bytes are consumed even for transactions that carry no data, so the five bytes up
    // to here mean the same in each case. Cases 0 to 7 then take a sixth byte to pick the form.
    const uint16_t data = in.word();
    uint8_t b = 0;
    uint16_t w = 0;
    switch (which % 10) {
    case 0: pick_form(in, KespSMBusQuick, KespSMBusQuick_portable, KespSMBusQuick_native)(addr); break;
    case 1: pick_form(in, KespSMBusSendByte, KespSMBusSendByte_portable, KespSMBusSendByte_native)(addr, cmd); break;
    case 2:
        pick_form(in, KespSMBusReceiveByte, KespSMBusReceiveByte_portable, KespSMBusReceiveByte_native)(addr, &b);
        break;
    case 3:
        pick_form(in, KespSMBusWriteByte, KespSMBusWriteByte_portable, KespSMBusWriteByte_native)(addr, cmd, data);
        break;
    case 4:
        pick_form(in, KespSMBusWriteWord, KespSMBusWriteWord_portable, KespSMBusWriteWord_native)(addr, cmd, data);
        break;
    case 5:
        pick_form(in, KespSMBusReadByte, KespSMBusReadByte_portable, KespSMBusReadByte_native)(addr, cmd, &b);
        break;
    case 6:
        pick_form(in, KespSMBusReadWord, KespSMBusReadWord_portable, KespSMBusReadWord_native)(addr, cmd, &w);
        break;
    case 7:
        pick_form(in, KespSMBusProcessCall, KespSMBusProcessCall_portable, KespSMBusProcessCall_native)(addr, cmd, data,
                                                                                                        &w);
        break;
    case 8: KespSMBusAlertResponse(&b); break;
    default: KespSMBusWriteToHost(addr, data); break;
    }
}

void smbus_blocks(ByteReader& in) {
    const uint8_t which = in.byte();
    const uint8_t addr = in.byte();
    const uint8_t cmd = in.byte();
    uint8_t count_byte = 0;
    switch (which % 4) {
    case 0: {
        const unsigned n = in.upto(300);
        // A count of 0 stands for a block of 256 bytes on the native block write.
        auto data = filled(in, n == 0 ? 256 : n);
        pick_form(in, KespSMBusWriteBlock, KespSMBusWriteBlock_portable, KespSMBusWriteBlock_native)(addr, cmd, n,
                                                                                                     data.get());
        break;
    }
    case 1: {
        const unsigned size = in.upto(300);
        // The buffer is as large as the size passed along with it, which may be 0, while the
        // block's count goes to a separate variable.
        auto buf = room(size);
        pick_form(in, KespSMBusReadBlock, KespSMBusReadBlock_portable, KespSMBusReadBlock_native)(
            addr, cmd, &count_byte, buf.get(), size);
        break;
    }
    case 2: {
        const unsigned size = in.upto(300);
        auto buf = room(size);
        pick_form(in, KespSMBusReadBlockPEC, KespSMBusReadBlockPEC_portable, KespSMBusReadBlockPEC_native)(
            addr, cmd, &count_byte, buf.get(), size);
        break;
    }
    default: KespSupportsNativeSMBusCommands(); break;
    }
}

void channel(ByteReader& in) {
    const uint8_t which = in.byte();
    switch (which % 3) {
    case 0: {
        const unsigned n_tx = in.upto(300);
        const unsigned n_rx = in.upto(300);
        auto tx = filled(in, n_tx);
        KespCommStringWrite(tx.get(), n_tx, n_rx);
        break;
    }
    case 1: {
        // Words from 0x8000 up turn into negative read counts, so these are tried too.
        const char* text = KespCommStringRead(static_cast<int16_t>(in.word()), 200);
        // Building the string walks the text up to its terminator, and the volatile store keeps
        // the compiler from dropping that walk.
        volatile size_t length = std::string(text).size();  // the reply buffer must stay terminated
        (void)length;
        break;
    }
    default: KespScriptExecEx(in.byte(), in.byte(), in.word()); break;
    }
    const unsigned count = KespCommResultCharCount();
    // The bound is deliberately inclusive: with 3 characters the indices 0 to 3 are asked for, the
    // last being one past the end. An empty reply still gets one call, with index 0.
    for (unsigned i = 0; i <= count; ++i) KespCommResultChar(static_cast<int>(i));
}

void handshake(ByteReader& in) {
    const uint8_t which = in.byte();
    // Read ahead of the switch, because the resets and opens below consume the script.
    const unsigned size = in.upto(300);
    switch (which % 3) {
    case 0:
        the_link.Reset();
        the_link.Valid_Firmware_Banner();
        break;
    case 1: KespBoardReset(); break;
    default: {
        char prefix[40] = {};
        // One byte picks a length of 0..39, so at least the last of the 40 zeroed bytes stays 0
        // and the prefix is terminated.
        for (unsigned i = 0, n = in.upto(sizeof prefix - 1); i < n; ++i) prefix[i] = static_cast<char>(in.byte());
        KespBoardBannerRequiresPrefix(prefix);
        the_link.Try_Open_Port(0);
        break;
    }
    }
    // Whatever came back, the banner and the port name must be terminated
    // within their fields and copy into the caller's buffer within its size.
    volatile size_t length = strnlen(the_link.getFirmwareBanner(), kBannerSize);
    (void)length;
    // One buffer of exactly the stated size, possibly 0, serves all three getters in turn.
    std::unique_ptr<char[]> buf(new char[size]);
    KespBoardGetBanner(buf.get(), size);
    KespBoardGetPortName(buf.get(), size);
    KespBoardBanner_GetRequiredPrefix(buf.get(), size);
}

using Step = void (*)(ByteReader&);
// The operation byte modulo the 8 entries picks the step: 0x0A is 10, and 10 % 8 = 2 runs spi.
// Adding or reordering entries changes what inputs already collected do.
constexpr Step kSteps[] = {settings,     pins_and_p8bus, spi,      i2c_write_and_read, smbus_byte_and_word,
                           smbus_blocks, channel,        handshake};

// The settings are globals that outlive an input. Without this a run would depend on the inputs
// before it, and a crash might not repeat from its own input alone. It runs while the link has no
// script, so nothing it exchanges uses up input.
void reset_settings() {
    bKespUseNativeSMBusCommands = false;
    bKespSupportsNativeSMBusCommands = false;
    nKespNativeSMBusCommandsBitmask = 0;
    SPI_invert_mosi = SPI_invert_miso = false;
    KespSpiConfigCSPin(9);
    opt_KespComm_Log = false;
    opt_KespComm_LogConsole = false;
    KespBoardBannerRequiresPrefix("Tavro");
}

}  // namespace

// libFuzzer calls this once, before the first input. The link is static, so the pointer stored in
// Active_Connection stays good for the whole run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kespcomm_lazy_init();
    gnDELAY_HOLDING_RESET_msec = 0;
    gnDELAY_VERSION_STRING_msec = 0;
    Active_Connection = &the_link;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteReader in(data, size);
    reset_settings();
    the_link.start(&in, ~0u);
    // At most 16 steps bound the time spent on one input. The input is tested for being empty only
    // between steps; one that runs dry midway goes on with zero arguments and a silent board. The
    // write budget of ~0u leaves refusals to the script's 0xFF bytes.
    for (int steps = 0; steps < 16 && !in.empty(); ++steps) kSteps[in.byte() % std::size(kSteps)](in);
    // The reader is a local of this function, so the link must let go of it before returning;
    // otherwise reset_settings for the next input could read through a dangling pointer.
    the_link.stop();
    return 0;
}
